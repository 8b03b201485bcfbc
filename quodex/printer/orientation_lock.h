// One job at a time on a printer's orientation.
//
// Every job holds an exclusive lock on its printer's lock file from reading
// the printer's orientation until it has put it back, so that no job takes
// another job's switched orientation for the original. The lock file lies
// where the printer's settings live, as its driver tells (DEVICELOCKFILE in
// platform/driver.h): for a CUPS queue beside the user's lpoptions, one per
// queue; for the PDF printer beside its state file in the user's state folder.
// So two program folders whose jobs change the same printer's settings take
// the same lock. A driver that does not tell keeps its settings beside the
// program's, and its lock file lies beside the program's settings. The
// kernel lets the lock go when a job ends, also when it is killed.
//
// A job waits at most OrientationLockWait() for the lock; the file is mode
// 0660 (only the service and its group may open, and so lock, it).
//
// While a job holds the orientation switched, the lock file records the
// original orientation and the printer it belongs to:
//   switched original=<orientation> device=<device>,<driver>,<port>
// A job that takes the lock and finds such a record knows that a job was
// killed with the printer switched, and puts it back first.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/file_lock.h"

// The original orientation of a printer that a job holds switched.
struct SwitchRecord {
  std::int16_t original = 0;
  std::string device;  // the printer's device line
};

// The record a lock file's text holds: nothing for an empty, torn or
// foreign text.
std::optional<SwitchRecord> ParseSwitchRecord(std::string_view text);
std::string SwitchRecordText(const SwitchRecord& record);

// The lock file beside the profile at `iniPath`: "<program>.lock" in the
// folder that holds the profile once its links are resolved. The place of
// the lock of a printer whose driver does not name one.
std::string OrientationLockPath(const std::string& iniPath);

// The lock file of the printer `deviceLine` names, as its driver tells;
// OrientationLockPath(IniPath) for a driver that does not tell. Nothing
// when the driver cannot be loaded or answers an error; `failure` then says
// why, naming the printer.
std::optional<std::string> PrinterLockPath(const std::string& deviceLine, std::string& failure);

// The record a killed job left in the lock file at `path`, read without
// taking the lock (for a look from outside a job).
std::optional<SwitchRecord> ReadSwitchRecord(const std::string& path);

// How long a job waits for the lock: QUODEX_LOCK_WAIT seconds (0 to 3600)
// when it is set, else 60 seconds.
std::chrono::milliseconds OrientationLockWait();

// The orientation lock, held while the object lives.
class OrientationLock {
 public:
  // Opens the lock file and waits at most `wait` until this job holds the
  // lock.
  OrientationLock(const std::string& path, std::chrono::milliseconds wait) : lock_(path, wait) {}

  bool held() const { return lock_.held(); }
  // Another job held the lock for the whole wait.
  bool timedOut() const { return lock_.outcome() == platform::FileLock::Outcome::TimedOut; }
  // Why the lock is not held: the lock file and what failed.
  const std::string& failure() const { return lock_.failure(); }
  const std::string& path() const { return lock_.path(); }

  // The record a killed job left, if the file holds one.
  std::optional<SwitchRecord> Record() const;
  // Records (before the switch) or clears (once it is put back) the
  // original orientation. False when the file cannot be written.
  bool WriteRecord(const SwitchRecord& record) { return lock_.Replace(SwitchRecordText(record)); }
  bool ClearRecord() { return lock_.Replace({}); }

 private:
  platform::FileLock lock_;
};
