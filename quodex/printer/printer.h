// The default printer and its orientation, through its driver's
// device-mode entry.
#pragma once

#include <cstdint>
#include <string>

#include "platform/modules.h"

// Device, driver and port of the default printer from WIN.INI's
// [windows] device=<device>,<driver>,<port> (or the system's default printer
// when WIN.INI has no such line: platform/default_printer.h). VB_TRUE or
// VB_FALSE; after VB_FALSE the three may hold partial values.
std::int16_t GetDefaultPrinter(std::string& device, std::string& driver, std::string& port);

// The default printer's dmOrientation (1 or 2 for any normal driver), or -1
// when the printer, its driver or its device-mode entry cannot be reached.
std::int16_t GetPrinterOrientation();

// Stores `orientation` as the default printer's orientation. VB_TRUE when
// every step was carried out and the driver stored it (its modify-and-update
// request answered a status of 1 or more); VB_FALSE when a step failed or
// the driver could not store it (a WIN.INI or lpoptions it cannot write).
std::int16_t SetPrinterOrientation(std::int16_t orientation);

// What one call on a printer's orientation answered: the value
// (GetPrinterOrientation's or SetPrinterOrientation's) and, when the call
// gave no orientation or could not store one, why, naming the printer and
// its driver (for the system log); "" after a call that succeeded.
struct OrientationAnswer {
  std::int16_t value = -1;
  std::string failure;
  // The failure says the printer is not there at all: its device line does
  // not split, its driver name is refused or names no file, or its print
  // server has no such printer. (A server that does not answer may come
  // back; that printer is not gone.)
  bool printerGone = false;
};

// GetPrinterOrientation and SetPrinterOrientation with the reason of a
// failure.
OrientationAnswer ReadPrinterOrientation();
OrientationAnswer StorePrinterOrientation(std::int16_t orientation);

// SetPrinterOrientation for the printer of `deviceLine`
// ("<device>,<driver>,<port>"), whether or not it is the default printer
// now: a printer a job left switched is put back even after the default
// printer has changed.
OrientationAnswer StoreOrientationOf(const std::string& deviceLine, std::int16_t orientation);

// The default printer's device line, "<device>,<driver>,<port>", or "" when
// WIN.INI names none.
std::string DefaultPrinterLine();

// The driver of the printer `deviceLine` names (the default printer's, as
// DefaultPrinterLine gives it), loaded once more and held while the module
// lives: a job keeps it for as long as it reads, switches, prints and puts
// back, so that the loads of GetPrinterOrientation, SetPrinterOrientation and
// the print device (each of which still looks the printer up, loads the
// driver and releases it) find it loaded and its libraries mapped. Taking
// the line the job already has spares another look-up of the default printer
// (with no device line in WIN.INI, a request to the CUPS server). Nothing is
// held when the line names no driver or the driver cannot be loaded, and
// nothing is reported: the procedures report that themselves.
platform::Module HoldDriverOf(const std::string& deviceLine);
