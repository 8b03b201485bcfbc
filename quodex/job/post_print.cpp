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
    // The input file's folder: "" for a bare name, which lies in the
    // current folder.
    const std::size_t sep = platform::LastSeparator(name);
    const std::string folder = sep == std::string::npos ? std::string() : name.substr(0, sep + 1);
    std::string target = RenamedFileName;
    // Already under the target name ("\" and "/" both separate).
    const std::string full = IsRooted(target) ? target : folder + target;
    if (UpperCase(platform::SystemPath(full)) == UpperCase(platform::SystemPath(name))) return true;
    // The target is a path below that folder, as a relative one is. A
    // rooted one is taken as such a path when it begins with the folder;
    // any other stays as it is, and the rename refuses it: a printed file
    // never leaves its folder.
    if (IsRooted(target) && IsRooted(folder)) {
      const std::string inside = platform::SystemPath(folder);
      if (platform::SystemPath(target).starts_with(inside)) target.erase(0, inside.size());
    }
    // One rename that replaces an older file of the target name: if it fails,
    // that older file is still there.
    platform::RenameFile(name, target);
    return true;
  } catch (const RuntimeError& e) {
    return Report("The following error occurred while renaming", name, e.number(), e.text());
  }
}
