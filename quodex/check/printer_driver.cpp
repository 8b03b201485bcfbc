// The default printer and its driver: the driver loads, has its entries and
// answers its orientation (the driver opened as a job opens it: size query
// and DM_COPY only, so nothing is stored).
#include <optional>

#include "platform/driver.h"
#include "platform/errors.h"
#include "platform/printer_driver.h"
#include "platform/profile.h"
#include "platform/progdir.h"
#include "quodex/check/checks.h"
#include "quodex/check/report.h"
#include "quodex/printer/braxutl_binding.h"
#include "quodex/printer/printer.h"

namespace check {
namespace {

using platform::DriverFault;

// CheckDriver wants all of these, but only the device-mode entry is needed to ask for the
// orientation, so it looks that one up again by itself.
constexpr const char* DRIVER_ENTRIES[] = {QDX_ENTRY_EXTDEVICEMODE, QDX_ENTRY_DEVICEGEOMETRY,
                                          QDX_ENTRY_DEVICESTARTDOC, QDX_ENTRY_DEVICEENDDOC};

// The device-mode entry through the utility library's bridge, as a job
// calls it.
std::int32_t ThroughBridge(EXTDEVICEMODEPROC entry, std::uint16_t module, DEVMODE* output, const char* device,
                           const char* port, const DEVMODE* input, const char* profile, std::uint16_t mode) {
  // Handed to PrinterDriver as its way to call the driver, so the check takes the same route
  // through the library as a job; CheckOrientation catches what is thrown on the way.
  return CallProcExt(entry, 0, module, output, device, port, input, profile, mode);
}

// Why the driver does not load, and what to do.
std::string WhyNotLoaded(DriverFault fault, const std::string& file) {
  const std::string folder = platform::ProgramDirectory();
  const std::string other = " or name another driver in WIN.INI [windows] device";
  switch (fault) {
    case DriverFault::RefusedName:
      return "is refused: a driver is a file name in the program folder " + folder + ";" + other;
    case DriverFault::Missing:
      return "cannot be loaded; put " + file + " into the program folder " + folder + other;
    // Every fault without a case of its own ends here, so a new DriverFault value would be
    // reported as a module that does not load.
    default:
      return "cannot be loaded (not a module that loads); put the " + file +
             " that came with the program into the program folder " + folder + other;
  }
}

// The orientation the driver gives, as its ok or FAIL line.
std::optional<std::int16_t> CheckOrientation(const Printer& printer) {
  const std::string orientation = "orientation of printer " + Q(printer.device);
  // The block covers opening the driver as well as reading its answer, so an exception becomes a
  // FAIL line and does not end the whole run.
  try {
    const platform::PrinterDriver open(printer.device, printer.driver, printer.port, ThroughBridge,
                                       platform::WIN_INI);
    if (!open.ok()) {
      // The failure text starts with the printer's name in the form Named gives it. Cutting off
      // that length keeps the name from appearing twice in the line, which begins with it already.
      Fail(orientation, open.failure().substr(open.Named("").size()) +
                            "; check that the printer exists and its print server answers");
      return std::nullopt;
    }
    // A status below 1 means there are no settings to copy, so this test must come before
    // CopyPublicPart.
    if (open.copyStatus() < 1) {
      Fail(orientation, "the driver cannot give its settings (status " + std::to_string(open.copyStatus()) +
                            "); check that the printer exists and its print server answers");
      return std::nullopt;
    }
    DEVMODE record;
    open.CopyPublicPart(record);
    if (record.dmOrientation == DMORIENT_PORTRAIT || record.dmOrientation == DMORIENT_LANDSCAPE) {
      Ok(orientation + " is " + (record.dmOrientation == DMORIENT_PORTRAIT ? "portrait" : "landscape"));
      return record.dmOrientation;
    }
    Fail(orientation, "the driver gives orientation " + std::to_string(record.dmOrientation) +
                          "; check the printer's settings");
  } catch (...) {
    // CaughtError takes no argument and works on the exception being handled, so the call must
    // stay inside this handler.
    const RuntimeError e = CaughtError();
    Fail(orientation, "cannot be checked: error " + std::to_string(e.number()) + " " + Q(e.text()) +
                          " calling the driver through the utility library");
  }
  // Reached after an orientation that is neither value and after an exception; both have written
  // their FAIL line by then.
  return std::nullopt;
}

}  // namespace

bool CheckDevice(Printer& printer) {
  bool inWinIni = false;
  // Read only for the report: the value is quoted on failure and the flag tells which source to
  // name. The printer itself comes from GetDefaultPrinter, which fills the caller's `printer`.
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

// Goes from loading to entries to orientation. Each early return writes an orientation FAIL line
// first, so the report never drops that check without a reason. `unanswered`, when not empty, is
// the reason the printer is not to be asked.
std::optional<std::int16_t> CheckDriver(const Printer& printer, const std::string& unanswered) {
  const std::string file = printer.DriverFile();
  const std::string what = "driver " + file;
  const std::string orientation = "orientation of printer " + Q(printer.device);
  {
    // The inner block ends the life of this Module before CheckOrientation opens the driver on its
    // own.
    DriverFault fault = DriverFault::None;
    const platform::Module driver = platform::LoadDriver(printer.driver, &fault);
    if (!driver.loaded()) {
      Fail(what, WhyNotLoaded(fault, file));
      Fail(orientation, "cannot be checked, since its driver does not load");
      return std::nullopt;
    }
    const std::string missing = MissingEntries(driver, DRIVER_ENTRIES, std::size(DRIVER_ENTRIES));
    if (missing.empty()) {
      Ok(what + " loads, with its entries");
    } else {
      Fail(what, "lacks " + missing + "; it is not a printer driver of this program");
      // With only another entry missing, the driver's FAIL line stands and the orientation is
      // still asked for.
      if (driver.entry<EXTDEVICEMODEPROC>(QDX_ENTRY_EXTDEVICEMODE) == nullptr) {
        Fail(orientation,
             "cannot be checked, since its driver has no " + std::string(QDX_ENTRY_EXTDEVICEMODE) + " entry");
        return std::nullopt;
      }
    }
  }
  // Tested only after the driver file, so a driver that is missing or incomplete is reported even
  // when the printer cannot be asked.
  if (!unanswered.empty()) {
    Fail(orientation, "cannot be checked, since " + unanswered);
    return std::nullopt;
  }
  return CheckOrientation(printer);
}

}  // namespace check
