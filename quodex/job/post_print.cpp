#include "quodex/job/post_print.h"

#include "platform/errors.h"
#include "platform/files.h"
#include "platform/msgbox.h"
#include "quodex/settings/helpers.h"
#include "quodex/settings/settings.h"

namespace {

void Report(const std::string& what, const std::string& name, int number, const std::string& text) {
  try {
    MsgBox(what + NL + "   the file " + QUOTE + name + QUOTE + NL + NL + "Error number : " +
               std::to_string(number) + NL + QUOTE + text + QUOTE,
           MB_OK | MB_ICONEXCLAMATION, APP_TITLE);
  } catch (...) {
  }
}

bool HasDirectory(const std::string& name) { return name.find_first_of("/\\") != std::string::npos; }

}  // namespace

void ApplyPostPrintAction(const std::string& name) {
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
    if (!HasDirectory(target)) target = DirectoryOf(name) + target;
    if (UpperCase(target) == UpperCase(name)) return;  // already under the target name
    // One rename that replaces an older file of the target name: if it fails,
    // that older file is still there.
    platform::RenameFile(name, target);
  } catch (const RuntimeError& e) {
    Report("The following error occurred while renaming", name, e.number(), e.text());
  }
}
