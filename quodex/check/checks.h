// The checks of quodex --check, by what they check. Each writes its lines
// through Ok and Fail (report.h), as the invoking user, changing nothing.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/cups_server.h"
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

// A queue whose device is the quodex backend: "quodex:<folder>[?program=..]".
struct SpoolQueue {
  std::string queue, folder, program;
};

// The program folder, the utility library and the settings files
// (program_folder.cpp). CheckProgramFolder is false when the program folder
// is not known: nothing else can be checked then.
bool CheckProgramFolder();
// The names of `names` that `module` does not export, joined by ", ".
std::string MissingEntries(const platform::Module& module, const char* const* names, std::size_t count);
void CheckUtilityLibrary();
void CheckSettingsFiles();

// The orientation lock: its file, a record a killed job left in it, and the
// file system it is on (lock.cpp).
void CheckLock();

// The default printer and its driver (printer_driver.cpp). CheckDevice is
// false when there is no printer to check further. CheckDriver gives the
// orientation the driver answers, and does not ask for it when `unanswered`
// says why it cannot answer.
bool CheckDevice(Printer& printer);
std::optional<std::int16_t> CheckDriver(const Printer& printer, const std::string& unanswered = {});

// The CUPS server as `survey` found it, the default printer's queue on it,
// the orientation this user's jobs print in there against `read`, what the
// driver reads, and this user's lpoptions (cups_queues.cpp).
// CheckCupsServer is false when the server does not answer.
bool CheckCupsServer(const platform::cups::Survey& survey, const Printer* printer);
void CheckCupsQueue(const platform::cups::Survey& survey, const Printer& printer);
void CheckQueueOrientation(const platform::cups::Survey& survey, const Printer& printer, std::int16_t read);
void CheckLpoptions();

// Where the PDF printer keeps its orientation and puts its documents, the
// spool folders of the queues that hand files to quodex, and the folder a
// printed file is renamed into (folders.cpp).
void CheckPdfPrinterFolders(const Printer& printer);
std::vector<SpoolQueue> CheckSpoolFolders(const platform::cups::Survey& survey);
void CheckRenamedFile(const std::vector<SpoolQueue>& spools);

// The layouts and the other settings a job reads (layouts.cpp).
void CheckFonts();
void CheckOrientations();
void CheckLineWidths();
void CheckFileProcessing();
void CheckDebugSwitch();

}  // namespace check
