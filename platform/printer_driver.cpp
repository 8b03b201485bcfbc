/*
 * Loads a printer's driver module by name and runs the device-mode exchange with it: first the
 * size query, then a copy of the settings into a block of that size. The constructor does all of
 * this through Open, which leaves through Fail at the first step that does not succeed, so ok() is
 * settled once construction ends. After an early stop the entry or the block may still be null,
 * and Call uses the entry without testing it, so callers need ok() first.
 */
#include "platform/printer_driver.h"

#include <algorithm>
#include <cstring>

#include "platform/default_printer.h"
#include "platform/progdir.h"

namespace platform {
namespace {

// Why the driver file name `file` is not a plain file name; "" when it is.
std::string Refused(const std::string& file) {
  if (file.find_first_of("/\\") != std::string::npos) return "it names a folder";
  if (file.find("..") != std::string::npos) return "it holds \"..\"";
  return {};
}

}  // namespace

Module LoadDriver(const std::string& driver, DriverFault* fault) {
  DriverFault unused = DriverFault::None;
  DriverFault& why = fault != nullptr ? *fault : unused;
  const std::string file = DriverFileName(driver);
  // The raw name is tested for emptiness separately, because Refused finds nothing wrong with an
  // empty string.
  if (driver.empty() || !Refused(file).empty()) {
    why = DriverFault::RefusedName;
    return {};
  }
  const std::string path = ProgramFolderFile(file);
  if (path.empty()) {
    why = DriverFault::Missing;
    return {};
  }
  Module module(path);
  why = module.loaded() ? DriverFault::None : DriverFault::NotLoadable;
  return module;
}

std::int32_t CallDeviceModeDirectly(EXTDEVICEMODEPROC entry, std::uint16_t module, DEVMODE* output,
                                    const char* device, const char* port, const DEVMODE* input,
                                    const char* profile, std::uint16_t mode) {
  return entry(0, module, output, device, port, input, profile, mode);
}

PrinterDriver::PrinterDriver(std::string device, const std::string& driver, std::string port,
                             DeviceModeCaller call, const char* profile)
    : device_(std::move(device)), file_(DriverFileName(driver)), port_(std::move(port)), call_(call) {
  // Runs after every member has its initial value, since Fail builds its message from the device,
  // file and port.
  Open(driver, profile);
}

void PrinterDriver::Open(const std::string& driver, const char* profile) {
  DriverFault fault = DriverFault::None;
  module_ = LoadDriver(driver, &fault);
  switch (fault) {
    case DriverFault::RefusedName:
      return Fail(fault, "the driver name is refused (" + (driver.empty() ? "it is empty" : Refused(file_)) +
                             "): a driver is a file name in the program folder " + ProgramDirectory());
    case DriverFault::Missing:
      return Fail(fault, "the program folder " + ProgramDirectory() + " holds no driver file " + file_);
    case DriverFault::NotLoadable:
      return Fail(fault, "the driver cannot be loaded (not a module that loads)");
    default: break;
  }

  entry_ = module_.entry<EXTDEVICEMODEPROC>(QDX_ENTRY_EXTDEVICEMODE);
  if (entry_ == nullptr) return Fail(DriverFault::NoEntry, "the driver has no EXTDEVICEMODE entry");

  size_ = call_(entry_, module_.handle(), nullptr, device_.c_str(), port_.c_str(), nullptr, nullptr, 0);
  // The size widened to 32 bits with its sign: a negative size asks for a
  // block that cannot be had, a size of 0 for one that cannot be locked.
  block_ = std::make_unique<LockedBlock>(GHND, static_cast<std::uint32_t>(size_));
  // Size errors show up only here: an answer of -1, for instance, was widened to a request for
  // 4294967295 bytes. FailSize then reads the signed answer to tell the cases apart.
  if (block_->pointer() == nullptr) return FailSize();
  // Needs the locked block, which Call passes as the output. The status is only stored: a copy the
  // driver reports as failed still leaves ok() true, so callers check copyStatus() themselves.
  copyStatus_ = Call(nullptr, profile, DM_COPY);
}

void PrinterDriver::FailSize() {
  const std::string answer = "the driver answers the size query with " + std::to_string(size_);
  if (size_ == DM_ERR_NO_PRINTER)
    return Fail(DriverFault::NoPrinter, "the print server has no such printer (" + answer + ")");
  if (size_ == DM_ERR_NO_SERVER)
    return Fail(DriverFault::NoServer,
                "no print server answers: is the CUPS scheduler running? (" + answer + ")");
  Fail(DriverFault::NoDeviceMode, answer);
}

std::int32_t PrinterDriver::Call(const DEVMODE* input, const char* profile, std::uint16_t mode) const {
  return call_(entry_, module_.handle(), devmode(), device_.c_str(), port_.c_str(), input, profile, mode);
}

void PrinterDriver::CopyPublicPart(DEVMODE& record) const {
  std::memset(&record, 0, sizeof record);
  // When blockSize() is 40, 40 bytes are copied and bytes 40 to 67 stay 0; without a block the
  // whole record stays 0.
  const long available = std::min<long>(DEVMODE_PUBLIC_SIZE, static_cast<long>(blockSize()));
  if (devmode() != nullptr) hmemcpy(&record, devmode(), available);
}

std::string PrinterDriver::Named(const std::string& what) const {
  return "printer \"" + device_ + "\" driver \"" + file_ + "\" port \"" + port_ + "\": " + what;
}

// Only records the fault; a module already loaded stays in module_ until the object goes.
void PrinterDriver::Fail(DriverFault fault, const std::string& what) {
  fault_ = fault;
  failure_ = Named(what);
}

}  // namespace platform
