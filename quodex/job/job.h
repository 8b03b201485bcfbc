// The program's start-up procedure and the order of one job.
#pragma once

#include <cstdint>
#include <string>

// Runs the whole program: the setup dialog for an empty command line,
// --help, --version or --check when the first word is exactly one of them,
// otherwise one print job. Never returns: the program exits with the job's
// status (quodex/job/exit_status.h).
[[noreturn]] void RunJob();

// The job's steps up to the post-printing action; returns instead of ending
// the program (RunJob ends it). JobExitStatus() then tells how it ended.
void RunJobFlow();

// The status the program exits with: EXIT_PRINTED or the code of the way the
// job ended without printing.
int JobExitStatus();

// The first run of characters above the blank in `text`.
void GetFirstWord(const std::string& text, std::string& word);

// Shows the layout setup dialog modally, on the layout of index `layout`
// (SetupSaved tells whether it was saved); true once it has closed. Where
// no window can show it says why on standard error and in the system log
// and returns false.
bool ShowSetupDialog(std::int16_t layout = 0);

// Closes every file, ends a document still open, puts the pointer back,
// writes the job's line to the system log and ends the program with the
// job's status.
[[noreturn]] void EndProgram();
