// What happens to the input file after printing: left, renamed or deleted.
#pragma once

#include <string>

// Never raises: every failure is reported in a warning box. True when the
// action was carried out (or there was none), false after a failure report.
bool ApplyPostPrintAction(const std::string& name);
void RenamePrintedFile(std::string name);
void DeletePrintedFile(std::string name);
