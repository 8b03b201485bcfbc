#include "quodex/check/check.h"

#include <cstdio>

#include "quodex/check/checks.h"
#include "quodex/check/report.h"

namespace check {
namespace {

// The default printer, its driver and where it keeps and puts things. The
// CUPS server is asked first: when it does not answer, neither does the
// driver.
void CheckPrinter(const Printer& printer, const platform::cups::Survey& survey) {
  if (!printer.Is("CUPS.DRV")) {
    CheckDriver(printer);
    if (printer.Is("PDFPRINT.DRV")) CheckPdfPrinterFolders(printer);
    return;
  }
  const bool answers = CheckCupsServer(survey, &printer);
  if (answers) CheckCupsQueue(survey, printer);
  const auto read = CheckDriver(printer, answers ? "" : "the CUPS server does not answer");
  if (read) CheckQueueOrientation(survey, printer, *read);
  CheckLpoptions();
}

}  // namespace
}  // namespace check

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
  const bool known = CheckDevice(printer);
  const platform::cups::Survey survey = platform::cups::SurveyServer();
  if (known) CheckPrinter(printer, survey);
  // The queues that hand their files to quodex.
  if (!known || !printer.Is("CUPS.DRV")) CheckCupsServer(survey, nullptr);
  const std::vector<SpoolQueue> spools = CheckSpoolFolders(survey);
  CheckRenamedFile(spools);

  CheckFonts();
  CheckOrientations();
  CheckLineWidths();
  CheckFileProcessing();
  CheckDebugSwitch();
  std::fflush(stdout);
  return Failures() == 0;
}
