#include "quodex/check/writing.h"

#include "platform/file_probe.h"
#include "platform/profile.h"
#include "quodex/check/report.h"

namespace check {

using platform::PathKind;

std::string FolderOf(const std::string& path) {
  const auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string WrittenFile(const std::string& file, Writing writing) {
  return writing == Writing::Replaced ? platform::ProfileWriteTarget(file).value_or(file) : file;
}

std::string WhyNotWritable(const std::string& file, Writing writing) {
  const std::string target = WrittenFile(file, writing);
  const std::string folder = FolderOf(target);
  const std::string user = platform::UserName();
  std::string error;
  switch (platform::OwnKindOf(target, &error)) {
    case PathKind::Folder:
    case PathKind::Other: return target + " is not a regular file";
    case PathKind::Unreachable: return target + ": " + error;
    case PathKind::File:
      // The profile writer leaves a file alone that nobody may write, whoever
      // runs the job.
      if (writing == Writing::Replaced && platform::NobodyMayWrite(target)) return target + " is read-only";
      if (!platform::CanWrite(target)) return target + " cannot be written by user " + user;
      if (writing == Writing::InPlace) return {};
      break;
    case PathKind::Missing: break;
  }
  if (platform::KindOf(folder) != PathKind::Folder) return "its folder " + folder + " is not there";
  if (!platform::CanWriteIn(folder)) return "its folder " + folder + " cannot be written by user " + user;
  return {};
}

void CheckReadable(const std::string& what, const std::string& file, const std::string& whenMissing) {
  std::string error;
  const PathKind kind = platform::KindOf(file, &error);
  if (kind == PathKind::Missing) {
    Ok(what + " " + file + " is not there: " + whenMissing);
  } else if (kind == PathKind::Unreachable) {
    Fail(what + " " + file, error + "; give user " + platform::UserName() + " access to its folder");
  } else if (kind != PathKind::File || !platform::CanRead(file)) {
    Fail(what + " " + file,
         "cannot be read by user " + platform::UserName() + "; give that user read access to it");
  } else {
    Ok(what + " " + file + " can be read");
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
    Fail(what + " " + file,
         whyNot + "; " + why + ": give user " + platform::UserName() + " write access to it and its folder");
  }
}

}  // namespace check
