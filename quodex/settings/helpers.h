// Small procedures and texts that the print job and the dialogs share.
#pragma once

#include <cstdint>
#include <string>

inline constexpr const char* APP_TITLE = "Velk Print Formatter - Quodex";

// Set by InitGlobals.
extern std::string NL;        // line feed, carriage return
extern std::string QUOTE;     // one double quote
extern std::string FORMFEED;  // one form feed
extern std::string HelpFilePath;

// Sets the texts, IniPath and the help file path (beside the program).
void InitGlobals();

// The directory part of `path`, ending in a separator ("/" or "\"): the
// text up to and including the last separator; a path without one gets a
// "/" appended; empty text stays empty.
std::string DirectoryOf(const std::string& path);

// 1 = busy pointer, 0 = normal; any other value changes nothing.
void SetBusyPointer(std::int16_t busy);

// Asks whether edits may be dropped; returns VB_TRUE to keep the dialog open.
std::int16_t ConfirmDiscardChanges(std::int16_t changed);
