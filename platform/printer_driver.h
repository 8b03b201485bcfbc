// The one way the program opens a printer driver.
//
// A driver is a file name in the program folder and nothing else: a name
// with "/" or "\", with "..", or one the program folder does not hold as a
// regular file is refused before anything is loaded, so that no setting can
// make a job load a module from elsewhere (a name is never looked up along
// the system's library path either).
//
// Opening a printer's driver loads it, binds its entries, asks the size of
// its device mode, allocates and locks a zero-filled movable block (GHND) of
// that size and has the driver copy its current settings into it (DM_COPY).
// It stops at the first step that fails and tells which one, naming the
// printer and the driver. Everything is released when the object goes: an
// opened driver lives for one call, as the printer access prescribes; a job
// that wants the module mapped for longer holds it itself (LoadDriver).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/driver.h"
#include "platform/memory.h"
#include "platform/modules.h"

namespace platform {

// The step at which opening a driver stopped.
enum class DriverFault {
  None,
  RefusedName,   // not a plain file name: "/", "\" or ".." in it, or empty
  Missing,       // the program folder holds no regular file of that name
  NotLoadable,   // the file is not a module that loads
  NoEntry,       // the module has no EXTDEVICEMODE entry
  NoPrinter,     // the size query: the print server has no such printer
  NoServer,      // the size query: no print server answers
  NoDeviceMode,  // the size query answers a size no block can be had or locked for
};

// The driver file of `driver` in the program folder, loaded; nothing loaded
// (and `*fault` set, when given) when the name is refused, the file is not
// there or does not load. `driver` is the device line's driver name; ".DRV"
// is added as DriverFileName does.
Module LoadDriver(const std::string& driver, DriverFault* fault = nullptr);

// How the device-mode entry is called: the program goes through the
// utility library's bridge (CALLPROCEXT), the print device calls it
// directly (CallDeviceModeDirectly). Its result as the caller carries it.
using DeviceModeCaller = std::int32_t (*)(EXTDEVICEMODEPROC entry, std::uint16_t module, DEVMODE* output,
                                          const char* device, const char* port, const DEVMODE* input,
                                          const char* profile, std::uint16_t mode);
std::int32_t CallDeviceModeDirectly(EXTDEVICEMODEPROC entry, std::uint16_t module, DEVMODE* output,
                                    const char* device, const char* port, const DEVMODE* input,
                                    const char* profile, std::uint16_t mode);

// A printer's driver opened for one call.
class PrinterDriver {
 public:
  // Opens the driver of the printer `device`, `driver`, `port` (as the
  // device line names them) and takes DM_COPY with `profile` (null: the
  // driver's own default place). ok() tells whether every step was done.
  PrinterDriver(std::string device, const std::string& driver, std::string port, DeviceModeCaller call,
                const char* profile);
  PrinterDriver(const PrinterDriver&) = delete;
  PrinterDriver& operator=(const PrinterDriver&) = delete;

  bool ok() const { return fault_ == DriverFault::None; }
  DriverFault fault() const { return fault_; }
  // What failed, after the printer and the driver:
  //   printer "<device>" driver "<file>" port "<port>": <what>
  // "" when the driver is open.
  const std::string& failure() const { return failure_; }
  // `what` after the printer and the driver, as failure() names them.
  std::string Named(const std::string& what) const;

  const std::string& device() const { return device_; }
  const std::string& port() const { return port_; }
  // The driver's file name (the device line's name with ".DRV").
  const std::string& file() const { return file_; }

  // The module, loaded while the object holds it; a caller that keeps it
  // past the call takes it (std::move).
  Module& module() { return module_; }
  const Module& module() const { return module_; }
  // One of the module's own entries (null when it has none).
  template <typename Proc>
  Proc entry(const char* name) const {
    return module_.entry<Proc>(name);
  }

  // What the size query answered, the block of that size with the
  // settings DM_COPY wrote, and the status DM_COPY answered.
  std::int32_t size() const { return size_; }
  DEVMODE* devmode() const { return static_cast<DEVMODE*>(block_ ? block_->pointer() : nullptr); }
  std::uint32_t blockSize() const { return block_ ? GlobalSize(block_->handle()) : 0; }
  std::int32_t copyStatus() const { return copyStatus_; }

  // Calls the device-mode entry on the open block with `input`, `profile`
  // and `mode`, through the caller the driver was opened with.
  std::int32_t Call(const DEVMODE* input, const char* profile, std::uint16_t mode) const;

  // Copies the first 68 bytes of the block into `record`, only as many as
  // the block holds when the driver asked for fewer (the rest reads 0).
  void CopyPublicPart(DEVMODE& record) const;

 private:
  void Open(const std::string& driver, const char* profile);
  void FailSize();
  void Fail(DriverFault fault, const std::string& what);

  std::string device_, file_, port_;
  DeviceModeCaller call_;
  Module module_;
  EXTDEVICEMODEPROC entry_ = nullptr;
  std::int32_t size_ = 0;
  std::unique_ptr<LockedBlock> block_;
  std::int32_t copyStatus_ = 0;
  DriverFault fault_ = DriverFault::None;
  std::string failure_;
};

}  // namespace platform
