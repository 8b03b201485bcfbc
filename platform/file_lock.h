// An exclusive lock on a small lock file, and the few bytes the file holds.
//
// The lock file is opened for reading and writing (never through a link)
// and created with mode 0660 when missing, so that only its owner and its
// group may open it, and so lock it. A file that every user may write is
// refused; one that every user may read is made 0660 when this user owns
// it. The kernel lets the lock go when the holder ends, also when it is
// killed.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "platform/filesys.h"

namespace platform {

class FileLock {
 public:
  enum class Outcome {
    Held,      // the lock is this process's
    TimedOut,  // another holder kept it for the whole wait
    Failed,    // the file cannot be opened or locked, or is refused
  };

  // Opens `path` and waits at most `wait` until the lock is this process's.
  FileLock(const std::string& path, std::chrono::milliseconds wait);
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

  Outcome outcome() const { return outcome_; }
  bool held() const { return outcome_ == Outcome::Held; }
  // Why the lock is not held, naming the file: "lock file "<path>" ...".
  const std::string& failure() const { return failure_; }
  const std::string& path() const { return path_; }

  // What the file holds (at most 4 KiB); nothing when it cannot be read.
  std::optional<std::string> Read() const;
  // Makes `text` the file's whole content in place: one write, then the
  // file cut to its length. False when the file cannot be written.
  bool Replace(const std::string& text);

 private:
  std::string path_;
  std::string failure_;
  Outcome outcome_ = Outcome::Failed;
  Fd fd_;  // closing it lets the lock go
};

// What the lock file `path` holds (at most 4 KiB), read without taking the
// lock; nothing when it is not there, not a regular file, or cannot be read.
std::optional<std::string> ReadLockFile(const std::string& path);

// Makes `text` the whole content of the small file `path` in place, as a
// lock file's record is written: opened for writing (never through a link;
// created with mode 0660 when missing), one write, then the file cut to its
// length. No temporary file, no new file once it is there, no fsync: a
// crash leaves at worst a torn last line. False when it cannot be written.
bool WriteInPlace(const std::string& path, const std::string& text);

}  // namespace platform
