// Page output arrives with the print device; until then printing reports
// that no printer could be reached.
#include "quodex/job/page_output.h"

#include "platform/errors.h"
#include "platform/msgbox.h"
#include "quodex/settings/helpers.h"
#include "quodex/settings/settings.h"

std::int16_t PrintFile(const std::string&, const std::int16_t&) {
  MsgBox("Error number " + std::to_string(ERR_PRINTER) + " encountered during printing" + NL + NL + QUOTE +
             ErrorText(ERR_PRINTER) + QUOTE,
         MB_OK | MB_ICONEXCLAMATION, APP_TITLE);
  return VB_FALSE;
}

std::int16_t SetPrinterFont(const std::int16_t&) { return VB_FALSE; }
std::int16_t StartNewPage(const std::int16_t&) { return VB_FALSE; }
void PrintLine(const std::string&, const std::int16_t&) {}
