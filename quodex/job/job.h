// The program's start-up procedure and the order of one job.
#pragma once

#include <string>

// Runs the whole program: the setup dialog for an empty command line,
// otherwise one print job. Never returns.
[[noreturn]] void RunJob();

// The job's steps up to the post-printing action; returns instead of ending
// the program (RunJob ends it).
void RunJobFlow();

// The first run of characters above the blank in `text`.
void GetFirstWord(const std::string& text, std::string& word);

// Shows the layout setup dialog modally (SetupSaved tells whether it was
// saved). Without a display it says so on standard error and returns.
void ShowSetupDialog();

// Closes every file, puts the pointer back and ends the program.
[[noreturn]] void EndProgram();
