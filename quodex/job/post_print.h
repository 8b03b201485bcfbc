// What happens to the input file after printing: left, renamed or deleted.
#pragma once

#include <string>

// Never raises: every failure is reported in a warning box.
void ApplyPostPrintAction(const std::string& name);
void RenamePrintedFile(std::string name);
void DeletePrintedFile(std::string name);
