#include "quodex/printer/orientation_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/profile.h"
#include "platform/progdir.h"

namespace {

constexpr mode_t LOCK_MODE = 0664;
constexpr const char* RECORD_HEAD = "switched original=";
constexpr const char* DEVICE_KEY = " device=";

std::string FolderOf(const std::string& path) {
  const auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string Why(const std::string& path, const char* what, int error) {
  return "lock file \"" + path + "\" " + what + ": " + std::strerror(error);
}

// The record at the start of the open lock file `fd`.
std::optional<SwitchRecord> RecordIn(int fd) {
  char buffer[1024];
  const ssize_t n = ::pread(fd, buffer, sizeof buffer - 1, 0);
  if (n <= 0) return std::nullopt;
  std::string text(buffer, static_cast<std::size_t>(n));
  if (text.rfind(RECORD_HEAD, 0) != 0) return std::nullopt;
  const auto end = text.find('\n');
  if (end == std::string::npos) return std::nullopt;  // torn: never fully written
  text.resize(end);
  const auto key = text.find(DEVICE_KEY);
  if (key == std::string::npos) return std::nullopt;
  const std::string number = text.substr(std::strlen(RECORD_HEAD), key - std::strlen(RECORD_HEAD));
  if (number != "1" && number != "2") return std::nullopt;
  SwitchRecord record;
  record.original = static_cast<std::int16_t>(number[0] - '0');
  record.device = text.substr(key + std::strlen(DEVICE_KEY));
  return record;
}

}  // namespace

std::string OrientationLockPath(const std::string& iniPath) {
  // The folder the settings are written in, also when the profile's link
  // leads to a file that is not there yet.
  std::string folder = FolderOf(platform::ProfileWriteTarget(iniPath).value_or(iniPath));
  if (char* real = ::realpath(folder.c_str(), nullptr)) {
    folder = real;
    std::free(real);
  }
  return (folder == "/" ? std::string() : folder) + "/" + platform::ProgramBaseName() + ".lock";
}

OrientationLock::OrientationLock(const std::string& path) : path_(path) {
  constexpr int FLAGS = O_RDWR | O_CLOEXEC | O_NOFOLLOW;
  int fd = ::open(path.c_str(), FLAGS | O_CREAT | O_EXCL, LOCK_MODE);
  if (fd >= 0) {
    // Whoever runs the next job must be able to open it too: the group's
    // write bit is not left to this job's umask.
    ::fchmod(fd, LOCK_MODE);
  } else if (errno == EEXIST) {
    fd = ::open(path.c_str(), FLAGS);
  }
  if (fd < 0) {
    failure_ = Why(path, "cannot be opened for writing", errno);
    return;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    failure_ = "lock file \"" + path + "\" is not a regular file";
    ::close(fd);
    return;
  }
  while (::flock(fd, LOCK_EX) != 0) {
    if (errno != EINTR) {
      failure_ = Why(path, "cannot be locked", errno);
      ::close(fd);
      return;
    }
  }
  fd_ = fd;
}

OrientationLock::~OrientationLock() {
  if (fd_ >= 0) ::close(fd_);  // closing lets the lock go
}

std::optional<SwitchRecord> OrientationLock::Record() const {
  if (fd_ < 0) return std::nullopt;
  return RecordIn(fd_);
}

std::optional<SwitchRecord> ReadSwitchRecord(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  struct stat st {};
  std::optional<SwitchRecord> record;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) record = RecordIn(fd);
  ::close(fd);
  return record;
}

bool OrientationLock::Replace(const std::string& text) {
  if (fd_ < 0) return false;
  if (!text.empty() && ::pwrite(fd_, text.data(), text.size(), 0) != static_cast<ssize_t>(text.size()))
    return false;
  return ::ftruncate(fd_, static_cast<off_t>(text.size())) == 0;
}

bool OrientationLock::WriteRecord(const SwitchRecord& record) {
  return Replace(RECORD_HEAD + std::to_string(record.original) + DEVICE_KEY + record.device + "\n");
}

bool OrientationLock::ClearRecord() { return Replace({}); }
