// The default printer and its orientation, through its driver's
// device-mode entry.
#pragma once

#include <cstdint>
#include <string>

// Device, driver and port of the default printer from WIN.INI's
// [windows] device=<device>,<driver>,<port>. VB_TRUE or VB_FALSE.
std::int16_t GetDefaultPrinter(std::string& device, std::string& driver, std::string& port);

// The file name of a driver: `driver` with ".DRV" appended unless its last
// four characters are ".DRV" in any letter case.
std::string DriverFileName(const std::string& driver);

// The default printer's dmOrientation (1 or 2 for any normal driver), or -1
// when the printer, its driver or its device-mode entry cannot be reached.
std::int16_t GetPrinterOrientation();

// Stores `orientation` as the default printer's orientation. VB_TRUE when
// every step was carried out.
std::int16_t SetPrinterOrientation(std::int16_t orientation);
