// The orientation lock every job takes: its file, the record a job that was
// killed with the printer switched leaves in it, and the file system it is
// on.
#include "platform/default_printer.h"
#include "platform/file_probe.h"
#include "quodex/check/checks.h"
#include "quodex/check/report.h"
#include "quodex/check/writing.h"
#include "quodex/printer/orientation_lock.h"
#include "quodex/printer/printer.h"

namespace check {
namespace {

std::string OrientationText(std::int16_t orientation) {
  return orientation == DMORIENT_LANDSCAPE ? "landscape" : "portrait";
}

// A lock works only where every job that takes it sees the others' locks:
// not on a file system that another machine shares. The settings folder
// counts as well: servers that share it share one printer's settings.
void CheckLockFileSystem(const std::string& what, const std::string& folder) {
  const std::string kind = platform::NetworkFileSystemOf(folder);
  if (kind.empty()) {
    Ok(what + " " + folder + " is on a local file system, where the orientation lock holds");
  } else {
    Fail(what + " " + folder + " is on a network file system (" + kind + ")",
         "the orientation lock cannot be trusted there (another machine's jobs may not see it, and its "
         "switches then race this machine's): give each server a settings folder and a home folder of its "
         "own on a local disk");
  }
}

void CheckSwitchRecord(const std::string& path) {
  const std::optional<SwitchRecord> record = ReadSwitchRecord(path);
  if (!record) return;
  const std::string what = "orientation lock record in " + path;
  const std::string switched = Q(record->device) + " switched away from " + OrientationText(record->original);
  std::string device, driver, port;
  if (!platform::SplitDeviceLine(record->device, device, driver, port)) {
    Fail(what, "names printer " + switched +
                   ", a device line without device, driver and port, so no job can "
                   "put it back: empty the record (truncate -s 0 " +
                   path + ") when no job runs");
    return;
  }
  const std::string file = platform::DriverFileName(driver);
  if (!platform::Module(file).loaded()) {
    Fail(what, "names printer " + switched + ", whose driver " + file +
                   " cannot be loaded, so no job can put it back: put the driver back into the program "
                   "folder, or set that printer's orientation by hand and empty the record (truncate -s 0 " +
                   path + ") when no job runs");
    return;
  }
  Ok(what + ": printer " + switched +
     " by a job that has not put it back (one printing now, or one that was killed); the next job "
     "puts it back first");
}

}  // namespace

// The lock of the default printer lies where its driver keeps the printer's
// settings (beside the user's lpoptions, in the user's state folder), not
// beside the program's settings: the check looks where the jobs look.
void CheckLock() {
  CheckLockFileSystem("settings folder", FolderOf(platform::WriteTarget(IniPath).value_or(IniPath)));
  std::string failure;
  const std::optional<std::string> path = PrinterLockPath(DefaultPrinterLine(), failure);
  if (!path) {
    Fail("orientation lock file", "its place is not known: " + failure);
    return;
  }
  CheckWritable("orientation lock file", *path, "every job takes the printer's orientation through it",
                Writing::InPlace);
  if (FolderOf(*path) != FolderOf(platform::WriteTarget(IniPath).value_or(IniPath)))
    CheckLockFileSystem("orientation lock folder", FolderOf(*path));
  CheckSwitchRecord(*path);
}

}  // namespace check
