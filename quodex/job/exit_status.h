// The program's exit status: what a print server reads of a job's outcome.
// 0 means the file was printed; every other code names the way the job ended
// without printing it. The message texts stay as they are; the status is
// told besides them.
#pragma once

constexpr int EXIT_PRINTED = 0;            // printed; also after the Debug question answered No,
                                           // a run of the setup dialog, --help and --version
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
