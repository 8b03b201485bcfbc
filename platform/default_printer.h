// The default printer: WIN.INI's [windows] device line, split into device,
// driver and port, and the driver module's file name.
//
// When WIN.INI has no device key, the system's default printer answers for
// it: the CUPS default destination as "<queue>,CUPS,CUPS:", else (no default
// destination, or no CUPS at all) the built-in PDF printer as
// "PDF Printer,PDFPRINT,PDF:". libcups is loaded only when that question is
// asked, so a job whose WIN.INI names its printer never maps it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace platform {

// The longest device line taken from WIN.INI: a 200-character read buffer
// of which 199 are offered to the profile read, so 198 characters arrive.
constexpr std::size_t DEVICE_LINE_MAX = 198;

// The device line: the value of [windows] device in WIN.INI (cut to
// DEVICE_LINE_MAX characters); the system's default printer when WIN.INI or
// the key is missing. Nothing when WIN.INI exists but cannot be read: that
// is not a missing line, and no other printer may take the job.
std::optional<std::string> DefaultDeviceLine();

// Splits a device line at its first two commas into device, driver and port
// (the exact text between them, no blanks trimmed). False without a first or
// a second comma; further commas stay in the port. The out-parameters are
// written in the order device, driver, port, and may hold partial values
// after false.
bool SplitDeviceLine(std::string_view line, std::string& device, std::string& driver, std::string& port);

// DefaultDeviceLine() split by SplitDeviceLine(); false when either fails or
// the line is empty.
bool DefaultPrinter(std::string& device, std::string& driver, std::string& port);

// The file name of a driver module: `driver` with ".DRV" appended unless its
// last four characters are ".DRV" in any letter case.
std::string DriverFileName(const std::string& driver);

// The system's default printer as a device line (see above).
std::string SystemDefaultDevice();

}  // namespace platform
