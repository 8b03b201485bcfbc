#include "platform/file_probe.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace platform {
namespace {

PathKind Kind(int status, const struct stat& st, std::string* error) {
  if (status != 0) {
    if (errno == ENOENT) return PathKind::Missing;
    if (error) *error = std::strerror(errno);
    return PathKind::Unreachable;
  }
  if (S_ISDIR(st.st_mode)) return PathKind::Folder;
  if (S_ISREG(st.st_mode)) return PathKind::File;
  return PathKind::Other;
}

}  // namespace

PathKind KindOf(const std::string& path, std::string* error) {
  struct stat st {};
  const int status = stat(path.c_str(), &st);
  return Kind(status, st, error);
}

PathKind OwnKindOf(const std::string& path, std::string* error) {
  struct stat st {};
  const int status = lstat(path.c_str(), &st);
  return Kind(status, st, error);
}

bool CanRead(const std::string& file) { return access(file.c_str(), R_OK) == 0; }
bool CanWrite(const std::string& file) { return access(file.c_str(), R_OK | W_OK) == 0; }
bool CanWriteIn(const std::string& folder) { return access(folder.c_str(), W_OK | X_OK) == 0; }

bool NobodyMayWrite(const std::string& file) {
  struct stat st {};
  return stat(file.c_str(), &st) == 0 && (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0;
}

std::string UserName() {
  if (const passwd* pw = getpwuid(geteuid()); pw && pw->pw_name) return pw->pw_name;
  return "uid " + std::to_string(geteuid());
}

}  // namespace platform
