// One job at a time on the default printer's orientation.
//
// Every job holds an exclusive lock on one lock file per program folder from
// reading the printer's orientation until it has put it back, so that no job
// takes another job's switched orientation for the original. The lock file
// lives beside the settings: in the folder of the profile file with its
// links resolved (a program folder that reaches its settings by a symbolic
// link shares the lock with every other way to those settings). The kernel
// lets the lock go when a job ends, also when it is killed.
//
// While a job holds the orientation switched, the lock file records the
// original orientation and the printer it belongs to:
//   switched original=<orientation> device=<device>,<driver>,<port>
// A job that takes the lock and finds such a record knows that a job was
// killed with the printer switched, and puts it back first.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

// The original orientation of a printer that a job holds switched.
struct SwitchRecord {
  std::int16_t original = 0;
  std::string device;  // the printer's device line
};

// The lock file beside the profile at `iniPath`: "<program>.lock" in the
// folder that holds the profile once its links are resolved.
std::string OrientationLockPath(const std::string& iniPath);

// The record in the lock file at `path`, read without taking the lock (a
// job may be holding it and its record now); nothing when the file holds
// none or cannot be read.
std::optional<SwitchRecord> ReadSwitchRecord(const std::string& path);

// The orientation lock, held while the object lives.
class OrientationLock {
 public:
  // Opens the lock file (created with mode 0664 when missing; never through
  // a link) and waits until this job holds the lock.
  explicit OrientationLock(const std::string& path);
  ~OrientationLock();
  OrientationLock(const OrientationLock&) = delete;
  OrientationLock& operator=(const OrientationLock&) = delete;

  bool held() const { return fd_ >= 0; }
  // Why the lock is not held: the lock file and what failed.
  const std::string& failure() const { return failure_; }
  const std::string& path() const { return path_; }

  // The record a killed job left, if the file holds one.
  std::optional<SwitchRecord> Record() const;
  // Records (before the switch) or clears (once it is put back) the
  // original orientation. False when the file cannot be written.
  bool WriteRecord(const SwitchRecord& record);
  bool ClearRecord();

 private:
  bool Replace(const std::string& text);

  std::string path_;
  std::string failure_;
  int fd_ = -1;
};
