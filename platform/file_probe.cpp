#include "platform/file_probe.h"

#include "platform/filesys.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace platform {
namespace {

PathKind Kind(int status, const struct stat& st, std::string* error) {
  if (status != 0) {
    // Nothing stands there either when a part of the path is a file.
    if (errno == ENOENT || errno == ENOTDIR) return PathKind::Missing;
    if (error) *error = std::strerror(errno);
    return PathKind::Unreachable;
  }
  if (S_ISDIR(st.st_mode)) return PathKind::Folder;
  if (S_ISREG(st.st_mode)) return PathKind::File;
  return PathKind::Other;
}

std::string Opened(int fd) {
  if (fd < 0) return std::strerror(errno);
  ::close(fd);
  return {};
}

// The hidden name of a try in `folder`, for mkstemp and mkdtemp: a
// temporary file's name (platform/filesys.h), so that a file a killed check
// left is swept as any dead writer's.
std::string TryPattern(const std::string& folder) { return TemporaryPattern(folder, "check"); }

// Network file systems by their statfs magic number (linux/magic.h and the
// file systems' own headers).
constexpr std::pair<unsigned long, const char*> NETWORK_FILE_SYSTEMS[] = {
    {0x6969, "NFS"},        {0xFF534D42, "CIFS"}, {0xFE534D42, "SMB2"},  {0x517B, "SMB"},
    {0x65735546, "FUSE"},   {0x564C, "NCP"},      {0x5346414F, "AFS"},   {0x6B414653, "AFS"},
    {0x00C36400, "Ceph"},   {0x01021997, "9P"},   {0x73757245, "Coda"},  {0x0BD00BD0, "Lustre"},
    {0x47504653, "GPFS"},   {0x01161970, "GFS2"}, {0x7461636F, "OCFS2"}, {0x013111A8, "IBRIX"},
    {0x19830326, "BeeGFS"}, {0x61636673, "ACFS"},
};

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

std::string TryReading(const std::string& file) { return Opened(::open(file.c_str(), O_RDONLY | O_CLOEXEC)); }

std::string TryWriting(const std::string& file) {
  return Opened(::open(file.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
}

std::string TryMakingFileIn(const std::string& folder) {
  std::string path = TryPattern(folder);
  const int fd = ::mkstemp(path.data());
  if (fd < 0) return std::strerror(errno);
  ::close(fd);
  if (::unlink(path.c_str()) != 0) return std::strerror(errno);
  return {};
}

std::string TryMakingFolderIn(const std::string& folder) {
  std::string path = TryPattern(folder);
  if (::mkdtemp(path.data()) == nullptr) return std::strerror(errno);
  if (::rmdir(path.c_str()) != 0) return std::strerror(errno);
  return {};
}

bool NobodyMayWrite(const std::string& file) {
  struct stat st {};
  return stat(file.c_str(), &st) == 0 && (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0;
}

std::string NetworkFileSystemOf(const std::string& path) {
  struct statfs fs {};
  if (::statfs(path.c_str(), &fs) != 0) return {};
  const auto type = static_cast<unsigned long>(fs.f_type) & 0xFFFFFFFFUL;
  for (const auto& [magic, name] : NETWORK_FILE_SYSTEMS)
    if (type == magic) return name;
  return {};
}

std::string UserName() {
  if (const passwd* pw = getpwuid(geteuid()); pw && pw->pw_name) return pw->pw_name;
  return "uid " + std::to_string(geteuid());
}

}  // namespace platform
