// The program folder, the utility library beside it and the settings files.
#include "platform/modules.h"
#include "platform/profile.h"
#include "platform/progdir.h"
#include "quodex/check/checks.h"
#include "quodex/check/report.h"
#include "quodex/check/writing.h"

namespace check {
namespace {

// The name given to platform::Module; the messages speak of libbraxutl.so, the file a user has to
// put in place.
constexpr const char* UTILITY_LIBRARY = "BRAXUTL.DLL";
// The ok line takes its count from this array, now 13, so a name added here is both checked and
// counted.
constexpr const char* UTILITY_ENTRIES[] = {"WEP",
                                           "ASKVERSION",
                                           "GETDOSVAR",
                                           "GETFILESIZE",
                                           "CHANGEFILEDATE",
                                           "CALLPROCEXT",
                                           "CALLPROCSTD",
                                           "CONTROLHWND",
                                           "SETDBERRPROC",
                                           "DBERRORPROC",
                                           "FLUSHCACHE",
                                           "ISSMARTDRIVEINSTALLED",
                                           "___EXPORTEDSTUB"};

}  // namespace

// Returns the absent names in list order, such as "WEP, GETDOSVAR", or an empty string when all
// are there. The entries are looked up and never called, so the plain function type does not have
// to match their real ones. Both callers make sure the module is loaded first, since otherwise the
// answer would say nothing about its entries.
std::string MissingEntries(const platform::Module& module, const char* const* names, std::size_t count) {
  std::string missing;
  for (std::size_t i = 0; i < count; ++i)
    if (module.entry<void (*)()>(names[i]) == nullptr)
      missing += (missing.empty() ? "" : ", ") + std::string(names[i]);
  return missing;
}

bool CheckProgramFolder() {
  // The folder is where the library and the driver are looked for, so false tells the caller that
  // those checks have no place to look.
  if (!platform::ProgramDirectoryFound()) {
    Fail("program folder",
         "the running program cannot be found (/proc/self/exe does not resolve), so nothing "
         "beside it can be checked; run quodex from its installed folder or through a link to it");
    return false;
  }
  Ok("program folder " + platform::ProgramDirectory());
  return true;
}

void CheckUtilityLibrary() {
  const std::string what = "utility library libbraxutl.so";
  const platform::Module library(UTILITY_LIBRARY);
  const std::string todo =
      "put the libbraxutl.so that came with the program into " + platform::ProgramDirectory();
  // Stops here so that a library that does not load gives one FAIL line, not a second one listing
  // every entry as missing.
  if (!library.loaded()) {
    Fail(what, "cannot be loaded; " + todo);
    return;
  }
  const std::string missing = MissingEntries(library, UTILITY_ENTRIES, std::size(UTILITY_ENTRIES));
  if (!missing.empty()) {
    Fail(what + " " + library.file(), "lacks " + missing + "; " + todo);
    return;
  }
  Ok(what + " " + library.file() + " with its " + std::to_string(std::size(UTILITY_ENTRIES)) + " entries");
}

void CheckSettingsFiles() {
  CheckReadable("settings", IniPath, "the defaults apply");
  CheckReadable("WIN.INI", platform::WinIniPath(), "the system's default printer answers");
}

}  // namespace check
