/*
 * Finds out whether the user running this can read or write a given file, and reports the answer
 * as an ok or a FAIL line. The Check functions report; the Why functions return a reason as text,
 * and an empty string means that nothing stands in the way. CheckWritable asks WhyNotWritable,
 * which settles the real target with WrittenFile, tries it, and goes on to WhyNoFileIn when a file
 * would have to be made in the folder.
 */
#include "quodex/check/writing.h"

#include "platform/file_probe.h"
#include "platform/profile.h"
#include "quodex/check/report.h"

namespace check {

using platform::PathKind;

std::string WrittenFile(const std::string& file, Writing writing) {
  // When no write target can be had, the name is taken as given.
  return writing == Writing::Replaced ? platform::ProfileWriteTarget(file).value_or(file) : file;
}

std::string WhyNoFileIn(const std::string& folder) {
  std::string error;
  switch (platform::KindOf(folder, &error)) {
    case PathKind::Missing: return folder + " is not there";
    case PathKind::Unreachable: return folder + " cannot be reached (" + error + ")";
    case PathKind::File:
    case PathKind::Other: return folder + " is not a folder";
    case PathKind::Folder: break;
  }
  // Being a folder says nothing about rights, so making a file is really tried; `error` now holds
  // the result of that attempt.
  error = platform::TryMakingFileIn(folder);
  if (error.empty()) return {};
  return "user " + platform::UserName() + " cannot make a file in " + folder + " (" + error + ")";
}

std::string WhyNotWritable(const std::string& file, Writing writing) {
  const std::string target = WrittenFile(file, writing);
  std::string error;
  switch (platform::OwnKindOf(target, &error)) {
    case PathKind::Folder:
    case PathKind::Other: return target + " is not a regular file";
    case PathKind::Unreachable: return target + " cannot be reached (" + error + ")";
    case PathKind::File:
      // The profile writer leaves a file alone that nobody may write, whoever
      // runs the job.
      if (writing == Writing::Replaced && platform::NobodyMayWrite(target)) return target + " is read-only";
      error = platform::TryWriting(target);
      if (!error.empty())
        return "user " + platform::UserName() + " cannot write " + target + " (" + error + ")";
      // Writing in place makes no new file, so the folder does not matter. A replaced file goes on
      // to the folder check: being writable itself is not enough if its folder takes no new file.
      if (writing == Writing::InPlace) return {};
      break;
    case PathKind::Missing: break;
  }
  return WhyNoFileIn(FolderOf(target));
}

void CheckReadable(const std::string& what, const std::string& file, const std::string& whenMissing) {
  std::string error;
  const PathKind kind = platform::KindOf(file, &error);
  if (kind == PathKind::Missing) {
    Ok(what + " " + file + " is not there: " + whenMissing);
    return;
  }
  if (kind == PathKind::Folder || kind == PathKind::Other) {
    Fail(what + " " + file, "is not a regular file; put the file there or remove what stands in its place");
    return;
  }
  // An unreachable file is not opened: `error` still holds the reason from KindOf and leads to the
  // FAIL line.
  if (kind == PathKind::File) error = platform::TryReading(file);
  if (error.empty()) {
    Ok(what + " " + file + " can be read");
  } else {
    Fail(what + " " + file, "cannot be read by user " + platform::UserName() + " (" + error +
                                "); give that user read access to it and its folder");
  }
}

void CheckWritable(const std::string& what, const std::string& file, const std::string& why,
                   Writing writing) {
  const std::string whyNot = WhyNotWritable(file, writing);
  if (whyNot.empty()) {
    const std::string target = WrittenFile(file, writing);
    Ok(what + " " + target +
       (platform::KindOf(target) == PathKind::Missing ? " is not there and can be made" : " can be written"));
  } else {
    // The heading names the file that was asked about; `whyNot` names the target or folder that
    // was really tried.
    Fail(what + " " + file,
         whyNot + "; " + why + ": give user " + platform::UserName() + " write access to it and its folder");
  }
}

}  // namespace check
