// The folders a job writes in: the PDF printer's WIN.INI and output folder.
#include "platform/file_probe.h"
#include "platform/profile.h"
#include "platform/progdir.h"
#include "quodex/check/checks.h"
#include "quodex/check/report.h"
#include "quodex/check/writing.h"

namespace check {
namespace {

using platform::PathKind;

// Where the PDF printer puts its documents, as the driver finds it: WIN.INI
// [<device>,<port>] "Output Folder"; "~" and a relative path start at the
// home folder; default ~/PDF.
std::string PdfOutputFolder(const Printer& printer) {
  const std::string value = platform::ReadProfileValue(printer.device + "," + printer.port, "Output Folder",
                                                       platform::WinIniPath());
  return platform::FolderInHome(value.empty() ? std::string("~/PDF") : value);
}

void CheckPdfOutputFolder(const Printer& printer) {
  const std::string folder = PdfOutputFolder(printer);
  const std::string what = "PDF output folder " + folder;
  const std::string user = platform::UserName();
  const std::string todo = "; make it and give user " + user + " write access, or set Output Folder in [" +
                           printer.device + "," + printer.port +
                           "] of WIN.INI to a folder that user may write";
  if (platform::KindOf(folder) == PathKind::Folder) {
    if (platform::CanWriteIn(folder)) {
      Ok(what + " can be written");
    } else {
      Fail(what, "cannot be written by user " + user + todo);
    }
    return;
  }
  // The nearest folder that is there must let this user make the rest.
  std::string parent = folder;
  for (;;) {
    parent = FolderOf(parent);
    const PathKind kind = platform::KindOf(parent);
    if (kind != PathKind::Missing) {
      if (kind != PathKind::Folder) {
        Fail(what, "cannot be made, since " + parent + " is not a folder" + todo);
      } else if (!platform::CanWriteIn(parent)) {
        Fail(what, "cannot be made, since " + parent + " cannot be written by user " + user + todo);
      } else {
        Ok(what + " is not there and can be made");
      }
      return;
    }
    if (parent == "/" || parent == ".") {
      Fail(what, "cannot be made" + todo);
      return;
    }
  }
}

}  // namespace

void CheckPdfPrinterFolders(const Printer& printer) {
  CheckWritable("WIN.INI", platform::WinIniPath(), "the PDF printer stores its orientation there",
                Writing::Replaced);
  CheckPdfOutputFolder(printer);
}

}  // namespace check
