// The program's exit status: what a print server reads of a job's outcome.
// 0 means the file was printed; every other code names the way the job ended
// without printing it. The message texts stay as they are; the status is
// told besides them.
//
// This table is the one home of the codes: the usage text is made from it,
// the CUPS backend decides by its kinds, and the tests check README.md and
// quodex(1) against it.
#pragma once

#include <array>
#include <string_view>

constexpr int EXIT_PRINTED = 0;            // printed; also a run of the setup dialog, --help and --version
constexpr int EXIT_NO_PROGRAM_FOLDER = 1;  // the program folder could not be found
constexpr int EXIT_NOT_FOUND = 2;          // "Couldn't find the input file"
constexpr int EXIT_READ_ERROR = 3;         // "Error reading input file" (also an empty file)
constexpr int EXIT_WIDE_DECLINED = 4;      // the wide-file question answered No
constexpr int EXIT_ORIENTATION = 5;        // the orientation report: not read, or not stored
constexpr int EXIT_PRINT_ERROR = 6;        // "Error number ... encountered during printing"
constexpr int EXIT_FONT_REFUSED = 7;       // the font refused and not put right in the setup dialog
constexpr int EXIT_GENERAL_ERROR = 8;      // the general error report
constexpr int EXIT_POST_PRINT_FAILED = 9;  // printed, but the post-printing action failed
constexpr int EXIT_CHECK_FAILED = 10;      // quodex --check found at least one fault
constexpr int EXIT_DEBUG_DECLINED = 11;    // the Debug question answered No: not printed, file kept
constexpr int EXIT_NO_WINDOW = 12;         // no file given and the setup window cannot be shown
constexpr int EXIT_LOCK_TIMEOUT = 13;      // the orientation lock was not had in time
constexpr int EXIT_USAGE = 14;             // an option the program does not know

// What a code tells a print server about the file.
enum class ExitKind {
  Printed,      // the file was printed (also when its post-printing action failed)
  FileFault,    // the file cannot be printed as it is, or a person declined it: the job ends, the file stays
  ServerFault,  // the server could not print it now: the job is kept and tried again, the file stays
  NoJob,        // not a print job's outcome (--check, the setup window, usage)
};

struct ExitStatusRow {
  int code;
  ExitKind kind;
  std::string_view reason;  // a few words, as the backend's report and the usage text use them
};

inline constexpr std::array<ExitStatusRow, 15> EXIT_STATUSES = {{
    {EXIT_PRINTED, ExitKind::Printed, "printed"},
    {EXIT_NO_PROGRAM_FOLDER, ExitKind::ServerFault, "the program folder could not be found"},
    {EXIT_NOT_FOUND, ExitKind::FileFault, "the input file was not found"},
    {EXIT_READ_ERROR, ExitKind::FileFault, "the input file could not be read, or is empty"},
    {EXIT_WIDE_DECLINED, ExitKind::FileFault, "the wide-file question was answered No"},
    {EXIT_ORIENTATION, ExitKind::ServerFault, "the printer's orientation could not be read or stored"},
    {EXIT_PRINT_ERROR, ExitKind::ServerFault, "printing failed"},
    {EXIT_FONT_REFUSED, ExitKind::ServerFault, "the font was refused and not put right"},
    {EXIT_GENERAL_ERROR, ExitKind::ServerFault, "another error (the general error report)"},
    {EXIT_POST_PRINT_FAILED, ExitKind::Printed, "printed, but the post-printing action failed"},
    {EXIT_CHECK_FAILED, ExitKind::NoJob, "--check found a fault"},
    {EXIT_DEBUG_DECLINED, ExitKind::FileFault, "not printed: the Debug question was answered No"},
    {EXIT_NO_WINDOW, ExitKind::NoJob, "no file was given and the setup window cannot be shown"},
    {EXIT_LOCK_TIMEOUT, ExitKind::ServerFault, "the orientation lock was not had in time"},
    {EXIT_USAGE, ExitKind::NoJob, "an unknown option (see --help)"},
}};

// The row of `code`, or nullptr for a code the program never exits with.
constexpr const ExitStatusRow* FindExitStatus(int code) {
  for (const ExitStatusRow& row : EXIT_STATUSES)
    if (row.code == code) return &row;
  return nullptr;
}
