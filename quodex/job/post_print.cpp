#include "quodex/job/post_print.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "platform/errors.h"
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
    MsgBox(what + NL + "   the file " + QUOTE + name + QUOTE + NL + NL + "Error number : " +
               std::to_string(number) + NL + QUOTE + text + QUOTE,
           MB_OK | MB_ICONEXCLAMATION, APP_TITLE);
  } catch (...) {
  }
}

bool HasDirectory(const std::string& name) { return name.find_first_of("/\\") != std::string::npos; }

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
    struct stat st{};
    if (lstat(name.c_str(), &st) != 0) RaiseErrno(errno);
    if (S_ISDIR(st.st_mode)) RaiseError(ERR_PATH_ACCESS);
    // A file that nobody may write is read-only, and a read-only file is not
    // deleted, whoever runs the job.
    if (S_ISREG(st.st_mode) && (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0)
      RaiseError(ERR_PERMISSION);
    if (::unlink(name.c_str()) != 0) RaiseErrno(errno);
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
    struct stat st{};
    if (stat(name.c_str(), &st) != 0) RaiseErrno(errno);
    if (S_ISDIR(st.st_mode)) RaiseError(ERR_PATH_ACCESS);
    if (std::rename(name.c_str(), target.c_str()) != 0) RaiseErrno(errno);
  } catch (const RuntimeError& e) {
    Report("The following error occurred while renaming", name, e.number(), e.text());
  }
}
