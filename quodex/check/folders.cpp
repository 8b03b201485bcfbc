// The folders a job writes in: the PDF printer's WIN.INI and output folder,
// the spool folders of the queues that hand files to quodex, and the folder
// a printed file is renamed into.
#include <cstring>
#include <optional>

#include "platform/dirsearch.h"
#include "platform/file_probe.h"
#include "platform/profile.h"
#include "platform/progdir.h"
#include "quodex/check/checks.h"
#include "quodex/check/report.h"
#include "quodex/check/writing.h"
#include "quodex/settings/helpers.h"

namespace check {
namespace {

using platform::PathKind;

constexpr const char* BACKEND_SCHEME = "quodex:";
constexpr const char* PROGRAM_OPTION = "program=";

// Where the PDF printer puts its documents, as the driver finds it.
std::string PdfOutputFolder(const Printer& printer) {
  return platform::PdfOutputFolder(printer.device + "," + printer.port, platform::WinIniPath());
}

// Why the driver cannot make the missing `folder` (and the folders above it
// that are missing too) as it makes it for its first document; "" when it
// can.
std::string WhyNotMade(const std::string& folder) {
  std::string parent = folder;
  for (;;) {
    parent = FolderOf(parent);
    std::string error;
    switch (platform::KindOf(parent, &error)) {
      case PathKind::Missing:
        if (parent == "/" || parent == ".") return "no folder above it is there";
        continue;
      case PathKind::Unreachable: return parent + " cannot be reached (" + error + ")";
      case PathKind::File:
      case PathKind::Other: return parent + " is not a folder";
      case PathKind::Folder: break;
    }
    error = platform::TryMakingFolderIn(parent);
    if (error.empty()) return {};
    return "user " + platform::UserName() + " cannot make a folder in " + parent + " (" + error + ")";
  }
}

void CheckPdfOutputFolder(const Printer& printer) {
  const std::string folder = PdfOutputFolder(printer);
  const std::string what = "PDF output folder " + folder;
  const std::string todo = "; every job on the PDF printer fails: make it and give user " +
                           platform::UserName() + " write access, or set Output Folder in [" +
                           printer.device + "," + printer.port +
                           "] of WIN.INI to a folder that user may write";
  std::string error;
  switch (platform::KindOf(folder, &error)) {
    case PathKind::Folder:
      if (const std::string why = WhyNoFileIn(folder); !why.empty()) {
        Fail(what, why + todo);
      } else {
        Ok(what + " can be written");
      }
      return;
    case PathKind::File:
    case PathKind::Other: Fail(what, "is a file, not a folder" + todo); return;
    case PathKind::Unreachable: Fail(what, "cannot be reached (" + error + ")" + todo); return;
    case PathKind::Missing:
      if (const std::string why = WhyNotMade(folder); !why.empty()) {
        Fail(what, "is not there and cannot be made: " + why + todo);
      } else {
        Ok(what + " is not there and can be made");
      }
      return;
  }
}

// The spool folder and program of a quodex: device URI
// ("quodex:<spool folder>[?program=<program>]"); nothing for another URI.
std::optional<SpoolQueue> SpoolOf(const platform::cups::Queue& queue) {
  if (queue.deviceUri.rfind(BACKEND_SCHEME, 0) != 0) return std::nullopt;
  SpoolQueue spool;
  spool.queue = queue.name;
  const std::string rest = queue.deviceUri.substr(std::strlen(BACKEND_SCHEME));
  const auto query = rest.find('?');
  spool.folder = rest.substr(0, query);
  if (query != std::string::npos && rest.compare(query + 1, std::strlen(PROGRAM_OPTION), PROGRAM_OPTION) == 0)
    spool.program = rest.substr(query + 1 + std::strlen(PROGRAM_OPTION));
  return spool;
}

void CheckSpoolFolder(const SpoolQueue& spool) {
  const std::string what = "spool folder " + spool.folder + " of queue " + Q(spool.queue);
  const std::string program = platform::ProgramDirectory() + "/" + platform::ProgramBaseName();
  const std::string other =
      spool.program.empty() || spool.program == program
          ? ""
          : " (its jobs run " + spool.program + "; check it with " + spool.program + " --check)";
  if (spool.folder.empty() || spool.folder.front() != '/') {
    Fail(what,
         "is not an absolute path, so the backend refuses every job; set the queue's device to "
         "quodex:/<spool folder> with lpadmin -v");
    return;
  }
  if (const std::string why = WhyNoFileIn(spool.folder); !why.empty()) {
    Fail(what, why + "; every job of the queue stops before it is spooled: make it and give user " +
                   platform::UserName() + " write access" + other);
  } else {
    Ok(what + " can be written" + other);
  }
}

}  // namespace

// The PDF printer keeps a switched orientation in its state file beside its
// lock (the lock's check covers that folder), never in WIN.INI.
void CheckPdfPrinterFolders(const Printer& printer) { CheckPdfOutputFolder(printer); }

std::vector<SpoolQueue> CheckSpoolFolders(const platform::cups::Survey& survey) {
  std::vector<SpoolQueue> spools;
  if (survey.reach != platform::cups::Reach::Answers) return spools;
  for (const platform::cups::Queue& queue : survey.queues)
    if (auto spool = SpoolOf(queue)) spools.push_back(*spool);
  if (spools.empty())
    Ok("no queue of CUPS server " + survey.server + " hands its jobs to quodex (device quodex:)");
  for (const SpoolQueue& spool : spools) CheckSpoolFolder(spool);
  return spools;
}

// A printed file is renamed into its own folder unless the name starts at
// the root: the folder the name gives must be there, below each spool
// folder for a relative name.
void CheckRenamedFile(const std::vector<SpoolQueue>& spools) {
  if (PostPrintAction != ACTION_RENAME) return;
  const std::string name = RenamedFileName;
  const std::string what = "Renamed File Name " + Q(name);
  const std::string todo =
      "; every printed file's job then ends with exit status 9 and the file keeps its "
      "name: make the folder, or give another name in the setup dialog (File Processing)";
  if (platform::NamesADrive(name)) {
    Fail(what, "names a drive, which this system does not have" + todo);
    return;
  }
  const std::string path = platform::SystemPath(name);
  const auto slash = path.rfind('/');
  if (slash == std::string::npos) {
    Ok(what + ": a printed file is renamed beside itself");
    return;
  }
  std::vector<std::string> folders;
  if (path.front() == '/') {
    folders.push_back(slash == 0 ? "/" : path.substr(0, slash));
  } else {
    for (const SpoolQueue& spool : spools) folders.push_back(spool.folder + "/" + path.substr(0, slash));
    if (folders.empty()) {
      Ok(what + ": the folder " + path.substr(0, slash) +
         " must be there beside each printed file (no quodex queue to check it in)");
      return;
    }
  }
  for (const std::string& folder : folders) {
    if (const std::string why = WhyNoFileIn(folder); !why.empty()) {
      Fail(what + " (folder " + folder + ")", why + todo);
    } else {
      Ok(what + ": " + folder + " can be written");
    }
  }
}

}  // namespace check
