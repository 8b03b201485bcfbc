// The default printer and its driver: the driver loads, has its entries and
// answers its orientation (the size query and DM_COPY only, so nothing is
// stored).
#include <optional>
#include <vector>

#include "platform/driver.h"
#include "platform/errors.h"
#include "platform/profile.h"
#include "platform/progdir.h"
#include "quodex/check/checks.h"
#include "quodex/check/report.h"
#include "quodex/printer/braxutl_binding.h"
#include "quodex/printer/printer.h"

namespace check {
namespace {

constexpr const char* DRIVER_ENTRIES[] = {QDX_ENTRY_EXTDEVICEMODE, QDX_ENTRY_DEVICEGEOMETRY,
                                          QDX_ENTRY_DEVICESTARTDOC, QDX_ENTRY_DEVICEENDDOC};

// The orientation the driver gives, as its ok or FAIL line.
std::optional<std::int16_t> CheckOrientation(const Printer& printer, const platform::Module& driver) {
  const std::string orientation = "orientation of printer " + Q(printer.device);
  const auto entry = driver.entry<EXTDEVICEMODEPROC>(QDX_ENTRY_EXTDEVICEMODE);
  try {
    const std::int16_t size = CallProcExt(entry, 0, driver.handle(), nullptr, printer.device.c_str(),
                                          printer.port.c_str(), nullptr, nullptr, 0);
    if (size < DEVMODE_PUBLIC_SIZE) {
      Fail(orientation, "the driver answers the size query with " + std::to_string(size) +
                            "; check that the printer exists and its print server answers");
      return std::nullopt;
    }
    std::vector<unsigned char> block(static_cast<std::size_t>(size), 0);
    auto* devmode = reinterpret_cast<DEVMODE*>(block.data());
    const std::int16_t status = CallProcExt(entry, 0, driver.handle(), devmode, printer.device.c_str(),
                                            printer.port.c_str(), nullptr, "WIN.INI", DM_COPY);
    if (status < 1) {
      Fail(orientation, "the driver cannot give its settings (status " + std::to_string(status) +
                            "); check that the printer exists and its print server answers");
      return std::nullopt;
    }
    if (devmode->dmOrientation == DMORIENT_PORTRAIT || devmode->dmOrientation == DMORIENT_LANDSCAPE) {
      Ok(orientation + " is " + (devmode->dmOrientation == DMORIENT_PORTRAIT ? "portrait" : "landscape"));
      return devmode->dmOrientation;
    }
    Fail(orientation, "the driver gives orientation " + std::to_string(devmode->dmOrientation) +
                          "; check the printer's settings");
  } catch (...) {
    const RuntimeError e = CaughtError();
    Fail(orientation, "cannot be checked: error " + std::to_string(e.number()) + " " + Q(e.text()) +
                          " calling the driver through the utility library");
  }
  return std::nullopt;
}

}  // namespace

bool CheckDevice(Printer& printer) {
  bool inWinIni = false;
  const std::string value =
      platform::ReadProfileValue("windows", "device", platform::WinIniPath(), &inWinIni);
  if (GetDefaultPrinter(printer.device, printer.driver, printer.port) != VB_TRUE) {
    Fail("default printer: WIN.INI [windows] device=" + Q(value),
         "does not name device, driver and port; write device=<device>,<driver>,<port> there, for example "
         "device=PDF Printer,PDFPRINT,PDF:");
    return false;
  }
  Ok("default printer " + Q(printer.Line()) +
     (inWinIni ? " (WIN.INI [windows] device)" : " (the system's default printer; WIN.INI names none)"));
  return true;
}

std::optional<std::int16_t> CheckDriver(const Printer& printer, const std::string& unanswered) {
  const std::string file = printer.DriverFile();
  const std::string what = "driver " + file;
  const platform::Module driver(file);
  if (!driver.loaded()) {
    Fail(what, "cannot be loaded; put " + file + " into the program folder " + platform::ProgramDirectory() +
                   " or name another driver in WIN.INI [windows] device");
    Fail("orientation of printer " + Q(printer.device), "cannot be checked, since its driver does not load");
    return std::nullopt;
  }
  const std::string missing = MissingEntries(driver, DRIVER_ENTRIES, std::size(DRIVER_ENTRIES));
  if (missing.empty()) {
    Ok(what + " loads, with its entries");
  } else {
    Fail(what, "lacks " + missing + "; it is not a printer driver of this program");
    if (driver.entry<EXTDEVICEMODEPROC>(QDX_ENTRY_EXTDEVICEMODE) == nullptr) {
      Fail("orientation of printer " + Q(printer.device),
           "cannot be checked, since its driver has no " + std::string(QDX_ENTRY_EXTDEVICEMODE) + " entry");
      return std::nullopt;
    }
  }
  if (!unanswered.empty()) {
    Fail("orientation of printer " + Q(printer.device), "cannot be checked, since " + unanswered);
    return std::nullopt;
  }
  return CheckOrientation(printer, driver);
}

}  // namespace check
