// The checks of quodex --check, by what they check. Each writes its lines
// through Ok and Fail (report.h), as the invoking user, changing nothing.
#pragma once

#include <string>

#include "platform/default_printer.h"
#include "platform/modules.h"
#include "quodex/settings/settings.h"

namespace check {

// The default printer as the job finds it.
struct Printer {
  std::string device, driver, port;
  std::string Line() const { return device + "," + driver + "," + port; }
  std::string DriverFile() const { return platform::DriverFileName(driver); }
  bool Is(const char* file) const { return UpperCase(DriverFile()) == file; }
};

// The program folder, the utility library and the settings files
// (program_folder.cpp). CheckProgramFolder is false when the program folder
// is not known: nothing else can be checked then.
bool CheckProgramFolder();
// The names of `names` that `module` does not export, joined by ", ".
std::string MissingEntries(const platform::Module& module, const char* const* names, std::size_t count);
void CheckUtilityLibrary();
void CheckSettingsFiles();

// The default printer and its driver (printer_driver.cpp). CheckDevice is
// false when there is no printer to check further. The driver's orientation
// is not asked for when `unanswered` says why it cannot answer.
bool CheckDevice(Printer& printer);
void CheckDriver(const Printer& printer, const std::string& unanswered = {});

// The CUPS server, the default printer's queue and this user's lpoptions
// (cups_queues.cpp). CheckCupsQueue is false when the server does not
// answer.
bool CheckCupsQueue(const Printer& printer);
void CheckLpoptions();

// Where the PDF printer keeps its orientation and puts its documents
// (folders.cpp).
void CheckPdfPrinterFolders(const Printer& printer);

// The orientation lock (lock.cpp).
void CheckLock();

// The layouts and the other settings a job reads (layouts.cpp).
void CheckFonts();
void CheckLineWidths();
void CheckDebugSwitch();

}  // namespace check
