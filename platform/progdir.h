// The program directory and the command line.
#pragma once

#include <string>

namespace platform {

// The directory of the running executable (links resolved), without a
// trailing separator. Everything the program finds "beside the program" is
// here. Empty when it cannot be found (see RequireProgramDirectory).
std::string ProgramDirectory();

// Whether the program directory is known: the running executable's path
// (/proc/self/exe) resolved, or a directory set by a test.
bool ProgramDirectoryFound();

// When the program directory cannot be found, says so on standard error and
// in the system log and ends the program with `status`: nothing beside the
// program could be read, and the current folder is no stand-in for it.
void RequireProgramDirectory(int status);

// The user's home folder: HOME, else the password file's; empty when there
// is none (a service user may have none).
std::string HomeFolder();

// A folder named in a setting: "~" and "~/..." and a relative name start at
// the home folder (/tmp when there is none), an absolute name stands as it is.
std::string FolderInHome(const std::string& value);

// The program's cache folder ($XDG_CACHE_HOME/quodex, else ~/.cache/quodex),
// where answers kept from one job to the next go. It is only ever below a
// folder the user already has: a home folder that is not there (a service
// user's) is never made for it. Empty when there is none; the folder itself
// may not exist yet.
std::string CacheFolder();

// The cache folder, or its folder `sub`, as this user's own: made (0700)
// when missing, closed to others when it is this user's and open to them;
// empty when it is not a folder of this user's (the system log says so,
// once per process and folder).
std::string OwnCacheFolder(const std::string& sub = {});

// The program's state folder ($XDG_STATE_HOME/quodex, else
// ~/.local/state/quodex), where what a printer holds between jobs lives
// (the PDF printer's changed settings and their lock). The same rule as the
// cache folder: only ever below a folder the user already has; empty when
// there is none; the folder itself may not exist yet.
std::string StateFolder();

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
