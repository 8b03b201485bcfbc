// The job's hold on the default printer, from reading its orientation until
// that orientation is back.
//
// Taking it holds the printer's driver loaded, takes the printer's
// orientation lock (orientation_lock.h), puts back what a killed job left
// switched (or drops the record of a printer that is gone), reads the printer's
// orientation and, when the layout wants the other one, records the
// original in the lock file and switches. Letting it go (Release, or the
// object going on any way out of the job, a run-time error included) puts
// the orientation back, clears the record once that worked, and lets the
// driver and the lock go, in that order. A put-back that fails keeps the
// record, so that the next job puts it back; it is told in the system log.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/modules.h"
#include "quodex/printer/orientation_lock.h"

// Why the job cannot have the printer in its orientation: the detail of the
// orientation report, for the system log, and whether it is only that
// another job held the printer's lock for the whole wait.
struct PrinterFault {
  std::string detail;
  bool lockTimedOut = false;
};

class OrientationSwitch {
 public:
  OrientationSwitch() = default;
  ~OrientationSwitch();
  OrientationSwitch(const OrientationSwitch&) = delete;
  OrientationSwitch& operator=(const OrientationSwitch&) = delete;

  // Takes the printer of `deviceLine` (the default printer's line, as the
  // job has it) for a layout that wants `wanted`, passed on as the layout
  // stores it. Nothing when the printer is the job's now, in `wanted`;
  // otherwise why not, with the printer as it was (nothing switched).
  std::optional<PrinterFault> Take(const std::string& deviceLine, std::int16_t wanted);

  // The printer's orientation was switched for the job.
  bool switched() const { return switched_; }

  // Puts the orientation back (when it was switched) and lets the driver and
  // the lock go. Never raises.
  void Release() noexcept;

 private:
  std::optional<PrinterFault> RestoreLeftOrientation();
  void PutBack();

  std::optional<OrientationLock> lock_;
  // Declared after the lock, so that it goes before it.
  platform::Module driver_;
  std::int16_t original_ = 0;
  bool switched_ = false;
};
