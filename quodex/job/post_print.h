// What happens to the input file after printing: left, renamed or deleted.
#pragma once

#include <string>

// Never raises: every failure is reported in a warning box. True when the
// action was carried out (or there was none), false after a failure report.
bool ApplyPostPrintAction(const std::string& name);
// Each reports its own failure; true when the file was renamed (or already
// bears the name) or deleted, false after the report.
bool RenamePrintedFile(std::string name);
bool DeletePrintedFile(std::string name);
