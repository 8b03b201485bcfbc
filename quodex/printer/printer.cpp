// The default printer and its orientation, through its driver's
// device-mode entry. Every call looks the printer up again, loads its driver
// and releases driver, lock and block before it returns, on every way out.
#include "quodex/printer/printer.h"

#include <optional>

#include "platform/default_printer.h"
#include "platform/driver.h"
#include "platform/modules.h"
#include "platform/printer_driver.h"
#include "platform/profile.h"
#include "quodex/printer/braxutl_binding.h"
#include "quodex/settings/settings.h"

namespace {

// The device-mode entry through the utility library's bridge, as every
// call of the printer access makes it.
std::int32_t ThroughBridge(EXTDEVICEMODEPROC entry, std::uint16_t module, DEVMODE* output, const char* device,
                           const char* port, const DEVMODE* input, const char* profile, std::uint16_t mode) {
  return CallProcExt(entry, 0, module, output, device, port, input, profile, mode);
}

// Why the default printer cannot be had from the device line.
std::string NoDefaultPrinter() {
  const std::optional<std::string> line = platform::DefaultDeviceLine();
  return line ? "no default printer: WIN.INI [windows] device=\"" + *line +
                    "\" does not name device, driver and port"
              : "no default printer: WIN.INI " + platform::WinIniPath() + " cannot be read";
}

// The answer of a driver that could not be opened.
OrientationAnswer NotOpened(std::int16_t value, const platform::PrinterDriver& open) {
  using platform::DriverFault;
  const DriverFault fault = open.fault();
  return {
      value, open.failure(),
      fault == DriverFault::RefusedName || fault == DriverFault::Missing || fault == DriverFault::NoPrinter};
}

}  // namespace

std::int16_t GetDefaultPrinter(std::string& device, std::string& driver, std::string& port) {
  return platform::DefaultPrinter(device, driver, port) ? VB_TRUE : VB_FALSE;
}

std::int16_t GetPrinterOrientation() { return ReadPrinterOrientation().value; }

OrientationAnswer ReadPrinterOrientation() {
  std::string device, driver, port;
  if (GetDefaultPrinter(device, driver, port) != VB_TRUE) return {-1, NoDefaultPrinter()};
  const platform::PrinterDriver open(device, driver, port, ThroughBridge, platform::WIN_INI);
  if (!open.ok()) return NotOpened(-1, open);

  DEVMODE record;
  open.CopyPublicPart(record);
  if (record.dmOrientation != DMORIENT_PORTRAIT && record.dmOrientation != DMORIENT_LANDSCAPE)
    return {record.dmOrientation,
            open.Named("the driver gives orientation " + std::to_string(record.dmOrientation))};
  return {record.dmOrientation, {}};
}

namespace {

// Merges `orientation` into the settings the open driver copied and has the
// driver store them as its defaults.
OrientationAnswer StoreOrientation(const std::string& device, const std::string& driver,
                                   const std::string& port, std::int16_t orientation) {
  const platform::PrinterDriver open(device, driver, port, ThroughBridge, nullptr);
  if (!open.ok()) return NotOpened(VB_FALSE, open);

  DEVMODE record;
  open.CopyPublicPart(record);
  record.dmDriverExtra = 0;
  record.dmFields = DM_ORIENTATION;
  record.dmOrientation = orientation;

  // A driver that cannot store the settings (a WIN.INI or lpoptions it may
  // not write) answers below 1: the orientation did not change.
  const std::int32_t status = open.Call(&record, nullptr, DM_UPDATE | DM_MODIFY);
  if (status < 1)
    return {VB_FALSE, open.Named("the driver did not store orientation " + std::to_string(orientation) +
                                 " (status " + std::to_string(status) + ")")};
  return {VB_TRUE, {}};
}

}  // namespace

std::int16_t SetPrinterOrientation(std::int16_t orientation) {
  return StorePrinterOrientation(orientation).value;
}

OrientationAnswer StorePrinterOrientation(std::int16_t orientation) {
  std::string device, driver, port;
  if (GetDefaultPrinter(device, driver, port) != VB_TRUE) return {VB_FALSE, NoDefaultPrinter()};
  return StoreOrientation(device, driver, port, orientation);
}

OrientationAnswer StoreOrientationOf(const std::string& deviceLine, std::int16_t orientation) {
  std::string device, driver, port;
  if (!platform::SplitDeviceLine(deviceLine, device, driver, port))
    return {VB_FALSE, "device line \"" + deviceLine + "\" does not name device, driver and port", true};
  return StoreOrientation(device, driver, port, orientation);
}

std::string DefaultPrinterLine() {
  std::string device, driver, port;
  if (GetDefaultPrinter(device, driver, port) != VB_TRUE) return {};
  return device + "," + driver + "," + port;
}

platform::Module HoldDriverOf(const std::string& deviceLine) {
  std::string device, driver, port;
  if (!platform::SplitDeviceLine(deviceLine, device, driver, port)) return {};
  return platform::LoadDriver(driver);
}
