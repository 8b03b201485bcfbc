// The program directory and the command line.
#pragma once

#include <string>

namespace platform {

// The directory of the running executable (links resolved), without a
// trailing separator. Everything the program finds "beside the program" is here.
std::string ProgramDirectory();

// The executable's file name without its extension ("quodex").
std::string ProgramBaseName();

// Tests run the program's code inside a test executable: they point the
// program directory and base name at a folder of their own.
void OverrideProgramDirectory(const std::string& dir, const std::string& baseName);

// The program's command line: its arguments joined by single blanks, as
// Windows hands a program its command line.
void SetCommandLine(int argc, char** argv);
void SetCommandLine(const std::string& line);
const std::string& CommandLine();

}  // namespace platform
