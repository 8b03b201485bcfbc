// Printer driver access arrives with the driver modules; until then no
// driver answers.
#include "quodex/printer/printer.h"

#include "quodex/settings/settings.h"

std::int16_t GetDefaultPrinter(std::string&, std::string&, std::string&) { return VB_FALSE; }
std::int16_t GetPrinterOrientation() { return -1; }
std::int16_t SetPrinterOrientation(std::int16_t) { return VB_FALSE; }
