#include "quodex/printer/orientation_switch.h"

#include "platform/system_log.h"
#include "quodex/printer/printer.h"
#include "quodex/settings/settings.h"

namespace {

std::optional<PrinterFault> Fault(const std::string& detail) { return PrinterFault{detail}; }

std::string PrinterNamed(const std::string& deviceLine) {
  return "printer " + (deviceLine.empty() ? std::string("(none)") : "\"" + deviceLine + "\"");
}

}  // namespace

OrientationSwitch::~OrientationSwitch() { Release(); }

std::optional<PrinterFault> OrientationSwitch::Take(const std::string& deviceLine, std::int16_t wanted) {
  // Finding the lock, reading, switching, printing and putting back each
  // load the driver, and then find it loaded.
  driver_ = HoldDriverOf(deviceLine);
  std::string failure;
  const std::optional<std::string> lockPath = PrinterLockPath(deviceLine, failure);
  if (!lockPath) return Fault(failure);
  lock_.emplace(*lockPath, OrientationLockWait());
  if (!lock_->held()) return PrinterFault{lock_->failure(), lock_->timedOut()};
  if (auto fault = RestoreLeftOrientation()) return fault;

  const OrientationAnswer read = ReadPrinterOrientation();
  if (read.value != DMORIENT_LANDSCAPE && read.value != DMORIENT_PORTRAIT) return Fault(read.failure);
  original_ = read.value;
  if (wanted == original_) return std::nullopt;

  // The original is on record before the switch, so that a job killed from
  // here on is put right by the next one.
  if (!lock_->WriteRecord({original_, deviceLine}))
    return Fault("lock file \"" + lock_->path() + "\" cannot be written: the original orientation of " +
                 PrinterNamed(deviceLine) + " cannot be recorded");
  // Set before the call, so that a run-time error inside it still puts the
  // orientation back.
  switched_ = true;
  const OrientationAnswer stored = StorePrinterOrientation(wanted);
  if (stored.value != VB_TRUE) {
    switched_ = false;
    lock_->ClearRecord();
    return Fault(stored.failure);
  }
  return std::nullopt;
}

// A job killed while it held the printer switched left the original
// orientation in the lock file: it is put back before this job reads it, on
// the printer on record, also when that is no longer the default printer.
// A fault when it cannot be put back (this job would take the switched
// orientation for the original).
std::optional<PrinterFault> OrientationSwitch::RestoreLeftOrientation() {
  const std::optional<SwitchRecord> left = lock_->Record();
  if (!left) return std::nullopt;
  const std::string fault = "a job left a printer switched and its orientation cannot be put back";
  const OrientationAnswer put = StoreOrientationOf(left->device, left->original);
  if (put.value != VB_TRUE && put.printerGone) {
    // A record no job can ever put back would stop every job after it.
    platform::SystemLog(LOG_WARNING, "a job ended with printer \"" + left->device +
                                         "\" switched, and that printer is gone (" + put.failure +
                                         "); its record in lock file \"" + lock_->path() + "\" is dropped");
    return lock_->ClearRecord() ? std::nullopt : Fault(fault);
  }
  if (put.value != VB_TRUE) {
    platform::SystemLog(LOG_ERR, "orientation: a job ended with printer \"" + left->device +
                                     "\" switched, and its orientation " + std::to_string(left->original) +
                                     " cannot be put back: " + put.failure);
    return Fault(fault);
  }
  platform::SystemLog(LOG_WARNING, "a job ended with printer \"" + left->device +
                                       "\" switched; its orientation " + std::to_string(left->original) +
                                       " is put back");
  if (!lock_->ClearRecord()) return Fault(fault);
  return std::nullopt;
}

// The record of the switch goes only when the put-back worked, so that the
// next job tries again.
void OrientationSwitch::PutBack() {
  switched_ = false;
  const OrientationAnswer put = StorePrinterOrientation(original_);
  if (put.value == VB_TRUE) {
    lock_->ClearRecord();
  } else {
    platform::SystemLog(LOG_ERR, "orientation: the orientation " + std::to_string(original_) +
                                     " cannot be put back; the next job puts it back: " + put.failure);
  }
}

void OrientationSwitch::Release() noexcept {
  try {
    if (switched_) PutBack();
  } catch (...) {
    // A run-time error of the put-back (no utility library) leaves the
    // record for the next job.
  }
  driver_.reset();
  lock_.reset();
}
