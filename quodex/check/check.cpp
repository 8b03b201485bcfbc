#include "quodex/check/check.h"

#include <cstdio>

#include "quodex/check/checks.h"
#include "quodex/check/report.h"

bool RunChecks() {
  using namespace check;
  ResetFailures();
  if (!CheckProgramFolder()) {
    std::fflush(stdout);
    return false;
  }
  CheckUtilityLibrary();
  CheckSettingsFiles();
  CheckLock();

  Printer printer;
  if (CheckDevice(printer)) {
    if (printer.Is("CUPS.DRV")) {
      // The server first: when it does not answer, neither does the driver.
      const bool answers = CheckCupsQueue(printer);
      CheckDriver(printer, answers ? "" : "the CUPS server does not answer");
      CheckLpoptions();
    } else {
      CheckDriver(printer);
    }
    if (printer.Is("PDFPRINT.DRV")) CheckPdfPrinterFolders(printer);
  }
  CheckFonts();
  CheckLineWidths();
  CheckDebugSwitch();
  std::fflush(stdout);
  return Failures() == 0;
}
