#include "platform/file_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <thread>

#include "platform/filesys.h"

namespace platform {
namespace {

constexpr mode_t LOCK_MODE = 0660;
constexpr std::size_t MOST_READ = 4096;

std::string Why(const std::string& path, const std::string& what, int error) {
  return "lock file \"" + path + "\" " + what + ": " + std::strerror(error);
}

std::optional<std::string> ReadFrom(int fd) {
  char buffer[MOST_READ];
  ssize_t n = 0;
  do {
    n = ::pread(fd, buffer, sizeof buffer, 0);
  } while (n < 0 && errno == EINTR);
  if (n < 0) return std::nullopt;
  return std::string(buffer, static_cast<std::size_t>(n));
}

// One write of `text` at the start of the file, then the file cut to its
// length.
bool ReplaceAt(int fd, const std::string& text) {
  if (!text.empty() && ::pwrite(fd, text.data(), text.size(), 0) != static_cast<ssize_t>(text.size()))
    return false;
  return ::ftruncate(fd, static_cast<off_t>(text.size())) == 0;
}

// Opens the lock file for reading and writing, creating it when missing.
Fd OpenLockFile(const std::string& path) {
  constexpr int FLAGS = O_RDWR | O_CLOEXEC | O_NOFOLLOW;
  Fd fd(::open(path.c_str(), FLAGS | O_CREAT | O_EXCL, LOCK_MODE));
  if (fd) {
    // Whoever runs the next job in the group must be able to open it too:
    // the group's bits are not left to this job's umask.
    ::fchmod(fd.get(), LOCK_MODE);
    return fd;
  }
  if (errno == EEXIST) fd = Fd(::open(path.c_str(), FLAGS));
  return fd;
}

}  // namespace

FileLock::FileLock(const std::string& path, std::chrono::milliseconds wait) : path_(path) {
  Fd fd = OpenLockFile(path);
  if (!fd) {
    failure_ = Why(path, "cannot be opened for reading and writing", errno);
    return;
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
    failure_ = "lock file \"" + path + "\" is not a regular file";
    return;
  }
  if ((st.st_mode & (S_IROTH | S_IWOTH)) != 0 && st.st_uid == ::geteuid()) {
    ::fchmod(fd.get(), st.st_mode & LOCK_MODE);
  } else if ((st.st_mode & S_IWOTH) != 0) {
    failure_ = "lock file \"" + path + "\" may be written by every user: make it mode 0660";
    return;
  }

  // flock has no time bound of its own: the lock is tried, and tried again
  // after a pause that grows to a few milliseconds, until the time is up.
  const auto deadline = std::chrono::steady_clock::now() + wait;
  auto pause = std::chrono::microseconds(250);
  while (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno != EWOULDBLOCK && errno != EINTR) {
      failure_ = Why(path, "cannot be locked", errno);
      return;
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      failure_ = "lock file \"" + path + "\" was held by another job for the whole " +
                 std::to_string(std::chrono::duration_cast<std::chrono::seconds>(wait).count()) +
                 " seconds this job may wait";
      outcome_ = Outcome::TimedOut;
      return;
    }
    std::this_thread::sleep_for(pause);
    pause = std::min(pause * 2, std::chrono::microseconds(8000));
  }
  fd_ = std::move(fd);
  outcome_ = Outcome::Held;
}

std::optional<std::string> FileLock::Read() const {
  if (!fd_) return std::nullopt;
  return ReadFrom(fd_.get());
}

bool FileLock::Replace(const std::string& text) { return fd_ && ReplaceAt(fd_.get(), text); }

std::optional<std::string> ReadLockFile(const std::string& path) {
  const Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
  struct stat st {};
  if (!fd || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return ReadFrom(fd.get());
}

bool WriteInPlace(const std::string& path, const std::string& text) {
  Fd fd = OpenLockFile(path);
  struct stat st {};
  const bool ok = fd && ::fstat(fd.get(), &st) == 0 && S_ISREG(st.st_mode) && ReplaceAt(fd.get(), text);
  return fd.Close() && ok;
}

}  // namespace platform
