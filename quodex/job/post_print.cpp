#include "quodex/job/post_print.h"

#include "platform/dirsearch.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/msgbox.h"
#include "quodex/settings/helpers.h"
#include "quodex/settings/settings.h"

namespace {

// Shows the failure report; false, the result of the action that failed.
bool Report(const std::string& what, const std::string& name, int number, const std::string& text) {
  try {
    MsgBox(what + NL + "   the file " + QUOTE + name + QUOTE + NL + NL +
               "Error number : " + std::to_string(number) + NL + QUOTE + text + QUOTE,
           MB_OK | MB_ICONEXCLAMATION, APP_TITLE);
  } catch (...) {
  }
  return false;
}

// A name that starts at the root or on a drive; any other is relative.
bool IsRooted(const std::string& name) {
  return (!name.empty() && (name.front() == '/' || name.front() == '\\')) || platform::NamesADrive(name);
}

}  // namespace

bool ApplyPostPrintAction(const std::string& name) {
  try {
    if (PostPrintAction == ACTION_RENAME) return RenamePrintedFile(name);
    if (PostPrintAction == ACTION_DELETE) return DeletePrintedFile(name);
    return true;
  } catch (...) {
    const RuntimeError e = CaughtError();
    return Report("The following error occurred during post-print processing", name, e.number(), e.text());
  }
}

bool DeletePrintedFile(std::string name) {
  try {
    platform::DeleteFile(name);
    return true;
  } catch (const RuntimeError& e) {
    return Report("The following error occurred while deleting", name, e.number(), e.text());
  }
}

bool RenamePrintedFile(std::string name) {
  try {
    std::string target = RenamedFileName;
    // A target without a directory lies in the input file's directory, and so
    // does any other relative one: a job's current folder means nothing. A
    // target on a drive stays as it is, and its rename fails.
    if (!IsRooted(target)) target = DirectoryOf(name) + target;
    // Already under the target name ("\" and "/" both separate).
    if (UpperCase(platform::SystemPath(target)) == UpperCase(platform::SystemPath(name))) return true;
    // One rename that replaces an older file of the target name: if it fails,
    // that older file is still there.
    platform::RenameFile(name, target);
    return true;
  } catch (const RuntimeError& e) {
    return Report("The following error occurred while renaming", name, e.number(), e.text());
  }
}
