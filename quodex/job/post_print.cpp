#include "quodex/job/post_print.h"

#include "platform/dirsearch.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/msgbox.h"
#include "quodex/settings/helpers.h"
#include "quodex/settings/settings.h"

namespace {

// Set by every failure report, so that the job learns that the action failed.
bool& Reported() {
  static bool reported = false;
  return reported;
}

void Report(const std::string& what, const std::string& name, int number, const std::string& text) {
  Reported() = true;
  try {
    MsgBox(what + NL + "   the file " + QUOTE + name + QUOTE + NL + NL +
               "Error number : " + std::to_string(number) + NL + QUOTE + text + QUOTE,
           MB_OK | MB_ICONEXCLAMATION, APP_TITLE);
  } catch (...) {
  }
}

// A name that starts at the root or on a drive; any other is relative.
bool IsRooted(const std::string& name) {
  return (!name.empty() && (name.front() == '/' || name.front() == '\\')) || platform::NamesADrive(name);
}

}  // namespace

bool ApplyPostPrintAction(const std::string& name) {
  Reported() = false;
  try {
    if (PostPrintAction == ACTION_RENAME) {
      RenamePrintedFile(name);
    } else if (PostPrintAction == ACTION_DELETE) {
      DeletePrintedFile(name);
    }
  } catch (...) {
    const RuntimeError e = CaughtError();
    Report("The following error occurred during post-print processing", name, e.number(), e.text());
  }
  return !Reported();
}

void DeletePrintedFile(std::string name) {
  try {
    platform::DeleteFile(name);
  } catch (const RuntimeError& e) {
    Report("The following error occurred while deleting", name, e.number(), e.text());
  }
}

void RenamePrintedFile(std::string name) {
  try {
    std::string target = RenamedFileName;
    // A target without a directory lies in the input file's directory, and so
    // does any other relative one: a job's current folder means nothing. A
    // target on a drive stays as it is, and its rename fails.
    if (!IsRooted(target)) target = DirectoryOf(name) + target;
    // Already under the target name ("\" and "/" both separate).
    if (UpperCase(platform::SystemPath(target)) == UpperCase(platform::SystemPath(name))) return;
    // One rename that replaces an older file of the target name: if it fails,
    // that older file is still there.
    platform::RenameFile(name, target);
  } catch (const RuntimeError& e) {
    Report("The following error occurred while renaming", name, e.number(), e.text());
  }
}
