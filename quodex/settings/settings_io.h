// Moving the settings model between memory and the profile file.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

// Reads every key once, in a fixed order, with a default for each. Never
// fails and never shows anything: a key that cannot be read or converted is
// skipped and the next one is read.
void LoadSettings();

// How a save went: the writes made, how many of them failed, and why the
// first failed (an errno value, 0 when unknown).
struct SaveOutcome {
  int writes = 0;
  int failed = 0;
  int error = 0;
};

// Writes the whole model back, one key per write (28 writes, 29 when the
// action is Rename, and one more for each of "Carriage Control" and "Code
// Page" that is not at its default or already in the file). Never fails: a
// write that fails is skipped and the next one is still made; the outcome
// tells the caller, which decides what the operator is told.
SaveOutcome SaveSettings();

// The values of [File Processing] "Carriage Control" and "Code Page" that a
// job knows (any letter case); nothing for any other, which LoadSettings
// reads as the default.
std::optional<std::int16_t> CarriageControlFromText(std::string_view text);
std::optional<std::int16_t> CodePageFromText(std::string_view text);
