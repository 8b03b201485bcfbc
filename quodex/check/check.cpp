#include "quodex/check/check.h"

#include <cups/cups.h>
#include <dlfcn.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/default_printer.h"
#include "platform/driver.h"
#include "platform/errors.h"
#include "platform/modules.h"
#include "platform/print/pdf_font.h"
#include "platform/print/printdev.h"
#include "platform/profile.h"
#include "platform/progdir.h"
#include "quodex/job/input_scan.h"
#include "quodex/printer/braxutl_binding.h"
#include "quodex/printer/orientation_lock.h"
#include "quodex/printer/printer.h"
#include "quodex/settings/helpers.h"
#include "quodex/settings/settings.h"

namespace {

constexpr const char* UTILITY_LIBRARY = "BRAXUTL.DLL";
constexpr const char* UTILITY_ENTRIES[] = {"WEP",
                                           "ASKVERSION",
                                           "GETDOSVAR",
                                           "GETFILESIZE",
                                           "CHANGEFILEDATE",
                                           "CALLPROCEXT",
                                           "CALLPROCSTD",
                                           "CONTROLHWND",
                                           "SETDBERRPROC",
                                           "DBERRORPROC",
                                           "FLUSHCACHE",
                                           "ISSMARTDRIVEINSTALLED",
                                           "___EXPORTEDSTUB"};
constexpr const char* DRIVER_ENTRIES[] = {QDX_ENTRY_EXTDEVICEMODE, QDX_ENTRY_DEVICEGEOMETRY,
                                          QDX_ENTRY_DEVICESTARTDOC, QDX_ENTRY_DEVICEENDDOC};
constexpr const char* BACKEND_SCHEME = "quodex:";
constexpr const char* CUPS_LIBRARY = "libcups.so.2";
constexpr std::int16_t LONGEST_LINE = 32767;

int& Failures() {
  static int failures = 0;
  return failures;
}

void Ok(const std::string& what) { std::printf("ok   %s\n", what.c_str()); }

void Fail(const std::string& what, const std::string& todo) {
  ++Failures();
  std::printf("FAIL %s: %s\n", what.c_str(), todo.c_str());
}

std::string Q(const std::string& text) { return "\"" + text + "\""; }

std::string UserName() {
  if (const passwd* pw = getpwuid(geteuid()); pw && pw->pw_name) return pw->pw_name;
  return "uid " + std::to_string(geteuid());
}

std::string FolderOf(const std::string& path) {
  const auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// The file a job writes for the profile `path`: the end of its links.
std::string Resolved(const std::string& path) { return platform::ProfileWriteTarget(path).value_or(path); }

bool IsDirectory(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool CanWriteIn(const std::string& folder) { return access(folder.c_str(), W_OK | X_OK) == 0; }

// How a job writes a file: a profile is replaced by a file written beside
// the target of its links; the lock file is written in place, never through
// a link.
enum class Writing { Replaced, InPlace };

// Whether this user can write `file` as a job writes it: the file itself
// when it is there, and its folder when the file is replaced or missing
// (then made there). "" when it can, else why not.
std::string WhyNotWritable(const std::string& file, Writing writing) {
  const std::string target = writing == Writing::Replaced ? Resolved(file) : file;
  const std::string folder = FolderOf(target);
  struct stat st {};
  if (lstat(target.c_str(), &st) == 0) {
    if (!S_ISREG(st.st_mode)) return target + " is not a regular file";
    // The profile writer leaves a file alone that nobody may write, whoever
    // runs the job.
    if (writing == Writing::Replaced && (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0)
      return target + " is read-only";
    if (access(target.c_str(), R_OK | W_OK) != 0) return target + " cannot be written by user " + UserName();
    if (writing == Writing::InPlace) return {};
  } else if (errno != ENOENT) {
    return target + ": " + std::strerror(errno);
  }
  if (!IsDirectory(folder)) return "its folder " + folder + " is not there";
  if (!CanWriteIn(folder)) return "its folder " + folder + " cannot be written by user " + UserName();
  return {};
}

// The file a module was loaded from, found through one of its entries.
std::string FileOf(const platform::Module& module, const char* entry) {
  Dl_info info{};
  const auto proc = module.entry<void (*)()>(entry);
  if (proc && dladdr(reinterpret_cast<void*>(proc), &info) != 0 && info.dli_fname) return info.dli_fname;
  return {};
}

std::string Missing(const platform::Module& module, const char* const* names, std::size_t count) {
  std::string missing;
  for (std::size_t i = 0; i < count; ++i)
    if (module.entry<void (*)()>(names[i]) == nullptr)
      missing += (missing.empty() ? "" : ", ") + std::string(names[i]);
  return missing;
}

bool CheckProgramFolder() {
  if (!platform::ProgramDirectoryFound()) {
    Fail("program folder",
         "the running program cannot be found (/proc/self/exe does not resolve), so nothing "
         "beside it can be checked; run quodex from its installed folder or through a link to it");
    return false;
  }
  Ok("program folder " + platform::ProgramDirectory());
  return true;
}

void CheckUtilityLibrary() {
  const std::string what = "utility library libbraxutl.so";
  const platform::Module library(UTILITY_LIBRARY);
  if (!library.loaded()) {
    Fail(what, "cannot be loaded; put the libbraxutl.so that came with the program into " +
                   platform::ProgramDirectory());
    return;
  }
  const std::string missing = Missing(library, UTILITY_ENTRIES, std::size(UTILITY_ENTRIES));
  const std::string file = FileOf(library, "CALLPROCEXT");
  if (!missing.empty()) {
    Fail(what + (file.empty() ? "" : " " + file),
         "lacks " + missing + "; put the libbraxutl.so that came with the program into " +
             platform::ProgramDirectory());
    return;
  }
  Ok(what + " " + file + " with its " + std::to_string(std::size(UTILITY_ENTRIES)) + " entries");
}

void CheckReadable(const std::string& what, const std::string& file, const std::string& whenMissing) {
  struct stat st {};
  if (stat(file.c_str(), &st) != 0) {
    if (errno == ENOENT) {
      Ok(what + " " + file + " is not there: " + whenMissing);
    } else {
      Fail(what + " " + file,
           std::string(std::strerror(errno)) + "; give user " + UserName() + " access to its folder");
    }
    return;
  }
  if (!S_ISREG(st.st_mode) || access(file.c_str(), R_OK) != 0) {
    Fail(what + " " + file, "cannot be read by user " + UserName() + "; give that user read access to it");
    return;
  }
  Ok(what + " " + file + " can be read");
}

void CheckWritable(const std::string& what, const std::string& file, const std::string& why,
                   Writing writing) {
  const std::string whyNot = WhyNotWritable(file, writing);
  if (whyNot.empty()) {
    const std::string target = writing == Writing::Replaced ? Resolved(file) : file;
    Ok(what + " " + target +
       (access(target.c_str(), F_OK) == 0 ? " can be written" : " is not there and can be made"));
  } else {
    Fail(what + " " + file,
         whyNot + "; " + why + ": give user " + UserName() + " write access to it and its folder");
  }
}

struct DefaultPrinter {
  std::string device, driver, port;
  std::string Line() const { return device + "," + driver + "," + port; }
  std::string driverFile() const { return platform::DriverFileName(driver); }
  bool Is(const char* file) const { return UpperCase(driverFile()) == file; }
};

bool CheckDevice(DefaultPrinter& printer) {
  bool inWinIni = false;
  const std::string value =
      platform::ReadProfileValue("windows", "device", platform::WinIniPath(), &inWinIni);
  if (GetDefaultPrinter(printer.device, printer.driver, printer.port) != VB_TRUE) {
    Fail("default printer: WIN.INI [windows] device=" + Q(value),
         "does not name device, driver and port; write device=<device>,<driver>,<port> there, for example "
         "device=PDF Printer,PDFPRINT,PDF:");
    return false;
  }
  Ok("default printer " + Q(printer.Line()) +
     (inWinIni ? " (WIN.INI [windows] device)" : " (the system's default printer; WIN.INI names none)"));
  return true;
}

// The driver loads and answers its orientation: the size query and DM_COPY
// only, so nothing is stored.
void CheckDriver(const DefaultPrinter& printer) {
  const std::string file = printer.driverFile();
  const std::string what = "driver " + file;
  const platform::Module driver(file);
  if (!driver.loaded()) {
    Fail(what, "cannot be loaded; put " + file + " into the program folder " + platform::ProgramDirectory() +
                   " or name another driver in WIN.INI [windows] device");
    Fail("orientation of printer " + Q(printer.device), "cannot be checked, since its driver does not load");
    return;
  }
  const std::string missing = Missing(driver, DRIVER_ENTRIES, std::size(DRIVER_ENTRIES));
  if (!missing.empty()) {
    Fail(what, "lacks " + missing + "; it is not a printer driver of this program");
    if (driver.entry<EXTDEVICEMODEPROC>(QDX_ENTRY_EXTDEVICEMODE) == nullptr) {
      Fail("orientation of printer " + Q(printer.device),
           "cannot be checked, since its driver has no " + std::string(QDX_ENTRY_EXTDEVICEMODE) + " entry");
      return;
    }
  } else {
    Ok(what + " loads, with its entries");
  }

  const std::string orientation = "orientation of printer " + Q(printer.device);
  const auto entry = driver.entry<EXTDEVICEMODEPROC>(QDX_ENTRY_EXTDEVICEMODE);
  try {
    const std::int16_t size = CallProcExt(entry, 0, driver.handle(), nullptr, printer.device.c_str(),
                                          printer.port.c_str(), nullptr, nullptr, 0);
    if (size < DEVMODE_PUBLIC_SIZE) {
      Fail(orientation, "the driver answers the size query with " + std::to_string(size) +
                            "; check that the printer exists and its print server answers");
      return;
    }
    std::vector<unsigned char> block(static_cast<std::size_t>(size), 0);
    auto* devmode = reinterpret_cast<DEVMODE*>(block.data());
    const std::int16_t status = CallProcExt(entry, 0, driver.handle(), devmode, printer.device.c_str(),
                                            printer.port.c_str(), nullptr, "WIN.INI", DM_COPY);
    if (status < 1) {
      Fail(orientation, "the driver cannot give its settings (status " + std::to_string(status) +
                            "); check that the printer exists and its print server answers");
      return;
    }
    if (devmode->dmOrientation == DMORIENT_PORTRAIT || devmode->dmOrientation == DMORIENT_LANDSCAPE) {
      Ok(orientation + " is " + (devmode->dmOrientation == DMORIENT_PORTRAIT ? "portrait" : "landscape"));
    } else {
      Fail(orientation, "the driver gives orientation " + std::to_string(devmode->dmOrientation) +
                            "; check the printer's settings");
    }
  } catch (...) {
    const RuntimeError e = CaughtError();
    Fail(orientation, "cannot be checked: error " + std::to_string(e.number()) + " " + Q(e.text()) +
                          " calling the driver through the utility library");
  }
}

// The few libcups entries the queue check needs, bound when a CUPS queue is
// to be checked: nothing else in a job maps libcups.
struct CupsApi {
  decltype(&cupsGetNamedDest) getNamedDest = nullptr;
  decltype(&cupsFreeDests) freeDests = nullptr;
  decltype(&cupsGetOption) getOption = nullptr;
  decltype(&cupsLastErrorString) lastErrorString = nullptr;
  decltype(&ippNewRequest) newRequest = nullptr;
  decltype(&ippAddString) addString = nullptr;
  decltype(&cupsDoRequest) doRequest = nullptr;
  decltype(&ippFindAttribute) findAttribute = nullptr;
  decltype(&ippGetString) getString = nullptr;
  decltype(&ippDelete) deleteIpp = nullptr;

  // Null when libcups or one of its entries is not there.
  static const CupsApi* Get() {
    static const platform::Module library(CUPS_LIBRARY);
    static const CupsApi api = [] {
      CupsApi a;
      a.getNamedDest = library.entry<decltype(a.getNamedDest)>("cupsGetNamedDest");
      a.freeDests = library.entry<decltype(a.freeDests)>("cupsFreeDests");
      a.getOption = library.entry<decltype(a.getOption)>("cupsGetOption");
      a.lastErrorString = library.entry<decltype(a.lastErrorString)>("cupsLastErrorString");
      a.newRequest = library.entry<decltype(a.newRequest)>("ippNewRequest");
      a.addString = library.entry<decltype(a.addString)>("ippAddString");
      a.doRequest = library.entry<decltype(a.doRequest)>("cupsDoRequest");
      a.findAttribute = library.entry<decltype(a.findAttribute)>("ippFindAttribute");
      a.getString = library.entry<decltype(a.getString)>("ippGetString");
      a.deleteIpp = library.entry<decltype(a.deleteIpp)>("ippDelete");
      return a;
    }();
    const bool complete = api.getNamedDest && api.freeDests && api.getOption && api.lastErrorString &&
                          api.newRequest && api.addString && api.doRequest && api.findAttribute &&
                          api.getString && api.deleteIpp;
    return complete ? &api : nullptr;
  }
};

// A destination of libcups, freed when it goes.
class Dest {
 public:
  Dest(const CupsApi& cups, const std::string& name)
      : cups_(cups),
        dest_(name.empty() ? nullptr : cups.getNamedDest(CUPS_HTTP_DEFAULT, name.c_str(), nullptr)) {}
  ~Dest() {
    if (dest_) cups_.freeDests(1, dest_);
  }
  Dest(const Dest&) = delete;
  Dest& operator=(const Dest&) = delete;
  explicit operator bool() const { return dest_ != nullptr; }
  const char* Option(const char* name) const {
    return cups_.getOption(name, dest_->num_options, dest_->options);
  }

 private:
  const CupsApi& cups_;
  cups_dest_t* dest_;
};

// An IPP message of libcups, deleted when it goes.
class Ipp {
 public:
  Ipp(const CupsApi& cups, ipp_t* ipp) : cups_(cups), ipp_(ipp) {}
  ~Ipp() {
    if (ipp_) cups_.deleteIpp(ipp_);
  }
  Ipp(const Ipp&) = delete;
  Ipp& operator=(const Ipp&) = delete;
  ipp_t* get() const { return ipp_; }

 private:
  const CupsApi& cups_;
  ipp_t* ipp_;
};

// The queue's device URI as the scheduler reports it; "" when it does not.
std::string DeviceUri(const CupsApi& cups, const Dest& dest) {
  if (const char* uri = dest.Option("device-uri")) return uri;
  const char* printerUri = dest.Option("printer-uri-supported");
  if (printerUri == nullptr) return {};
  ipp_t* request = cups.newRequest(IPP_OP_GET_PRINTER_ATTRIBUTES);
  cups.addString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, printerUri);
  cups.addString(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", nullptr, "device-uri");
  const Ipp response(cups, cups.doRequest(CUPS_HTTP_DEFAULT, request, "/"));  // takes the request
  if (!response.get()) return {};
  ipp_attribute_t* attr = cups.findAttribute(response.get(), "device-uri", IPP_TAG_URI);
  const char* uri = attr ? cups.getString(attr, 0, nullptr) : nullptr;
  return uri ? uri : "";
}

void CheckCupsQueue(const DefaultPrinter& printer) {
  const std::string what = "CUPS queue " + Q(printer.device);
  const CupsApi* cups = CupsApi::Get();
  if (cups == nullptr) {
    Fail(what, std::string("cannot be checked: ") + CUPS_LIBRARY + " cannot be loaded; install libcups2");
    return;
  }
  const Dest dest(*cups, printer.device);
  if (!dest) {
    Fail(what, std::string("not found (") + cups->lastErrorString() +
                   "); create it with lpadmin, or name an existing queue in WIN.INI [windows] "
                   "device=<queue>,CUPS,CUPS:");
    return;
  }
  Ok(what + " exists");
  const char* accepting = dest.Option("printer-is-accepting-jobs");
  if (accepting && std::strcmp(accepting, "true") == 0) {
    Ok(what + " accepts jobs");
  } else {
    Fail(what + " accepts jobs", "it refuses jobs; run cupsaccept " + printer.device);
  }
  const std::string uri = DeviceUri(*cups, dest);
  if (uri.empty()) {
    Fail(what + " is not a quodex queue",
         "cannot be checked: the scheduler does not tell its device; make sure "
         "its device is the office printer, not quodex:");
  } else if (uri.rfind(BACKEND_SCHEME, 0) == 0) {
    Fail(what + " is not a quodex queue", "its device is " + uri +
                                              ", so a job would print into quodex again; "
                                              "name the office printer's queue in WIN.INI [windows] device");
  } else {
    Ok(what + " is not a quodex queue (device " + uri + ")");
  }
}

// A CUPS queue's orientation is switched in this user's lpoptions, which
// CUPS keeps as HOME/.cups/lpoptions: the file is replaced, and the folder
// made when it is missing.
void CheckLpoptions() {
  const std::string home = platform::HomeFolder();
  const std::string todo =
      "; a job switches the queue's orientation there. Give user " + UserName() +
      " a home folder it may write (the quodex backend runs jobs with "
      "HOME=/var/lib/quodex; check as a job runs with sudo -u lp env HOME=/var/lib/quodex "
      "quodex --check)";
  if (home.empty()) {
    Fail("lpoptions", "user " + UserName() + " has no home folder" + todo);
    return;
  }
  const std::string folder = home + "/.cups";
  const std::string file = folder + "/lpoptions";
  const std::string what = "lpoptions " + file + " can be written";
  std::string whyNot;
  if (IsDirectory(folder)) {
    whyNot = WhyNotWritable(file, Writing::Replaced);
  } else if (!IsDirectory(home)) {
    whyNot = "the home folder " + home + " is not there";
  } else if (!CanWriteIn(home)) {
    whyNot = "the home folder " + home + " cannot be written by user " + UserName();
  }
  if (whyNot.empty()) {
    Ok(what);
  } else {
    Fail(what, whyNot + todo);
  }
}

// Where the PDF printer puts its documents, as the driver finds it: WIN.INI
// [<device>,<port>] "Output Folder"; "~" and a relative path start at the
// home folder; default ~/PDF.
std::string PdfOutputFolder(const DefaultPrinter& printer) {
  const std::string value = platform::ReadProfileValue(printer.device + "," + printer.port, "Output Folder",
                                                       platform::WinIniPath());
  return platform::FolderInHome(value.empty() ? std::string("~/PDF") : value);
}

void CheckPdfOutputFolder(const DefaultPrinter& printer) {
  const std::string folder = PdfOutputFolder(printer);
  const std::string what = "PDF output folder " + folder;
  const std::string todo = "; make it and give user " + UserName() +
                           " write access, or set Output Folder in [" + printer.device + "," + printer.port +
                           "] of WIN.INI to a folder that user may write";
  if (IsDirectory(folder)) {
    if (CanWriteIn(folder)) {
      Ok(what + " can be written");
    } else {
      Fail(what, "cannot be written by user " + UserName() + todo);
    }
    return;
  }
  // The nearest folder that is there must let this user make the rest.
  std::string parent = folder;
  for (;;) {
    parent = FolderOf(parent);
    struct stat st {};
    if (stat(parent.c_str(), &st) == 0) {
      if (!S_ISDIR(st.st_mode)) {
        Fail(what, "cannot be made, since " + parent + " is not a folder" + todo);
      } else if (!CanWriteIn(parent)) {
        Fail(what, "cannot be made, since " + parent + " cannot be written by user " + UserName() + todo);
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

void CheckFonts() {
  for (std::size_t i = 0; i < Layouts.size(); ++i) {
    const LayoutSettings& layout = Layouts[i];
    const std::string face = TrimTrailingBlanks(layout.FontName);
    const bool bold = layout.Bold == 1;
    const std::string what = "layout " + std::to_string(i + 1) + " font " + Q(face) + " " +
                             std::to_string(layout.FontSize) + " pt " + (bold ? "bold" : "normal");
    const std::string todo =
        "; choose another font for layout " + std::to_string(i + 1) + " in the setup dialog";
    if (!(layout.FontSize > 0 && layout.FontSize <= platform::MAX_FONT_SIZE)) {
      Fail(what, "the print device takes sizes above 0 up to " +
                     std::to_string(static_cast<int>(platform::MAX_FONT_SIZE)) + " points" + todo);
      continue;
    }
    const platform::pdf::FontFace* resolved = platform::pdf::ResolveFont(face, bold);
    if (resolved == nullptr) {
      Fail(what,
           "not accepted by the print device: no installed face of that name or its substitute (fc-list "
           "lists them)" +
               todo);
      continue;
    }
    Ok(what + ": " + resolved->file);
  }
}

// The line widths each layout takes, as ChooseLayout chooses: every layout
// must take some width from 1 to the longest line a job measures.
void CheckLineWidths() {
  struct Range {
    std::int32_t from = 0, to = 0;
  };
  std::vector<Range> ranges(Layouts.size());
  for (std::int32_t width = 1; width <= LONGEST_LINE; ++width) {
    const std::int16_t w = static_cast<std::int16_t>(width);
    const auto chosen = static_cast<std::size_t>(ChooseLayout(w));
    if (chosen >= ranges.size()) continue;
    if (ranges[chosen].from == 0) ranges[chosen].from = width;
    ranges[chosen].to = width;
  }
  std::string taken, never;
  for (std::size_t i = 0; i < ranges.size(); ++i) {
    const Range& r = ranges[i];
    const std::string name = "layout " + std::to_string(i + 1);
    if (r.from == 0) {
      never += (never.empty() ? "" : ", ") + name + " (Maximum Line Size " +
               std::to_string(Layouts[i].MaxLineSize) + ")";
      continue;
    }
    taken += (taken.empty() ? "" : ", ") + name + ": " + std::to_string(r.from) +
             (r.to == LONGEST_LINE ? " and wider" : " to " + std::to_string(r.to));
  }
  if (never.empty()) {
    Ok("line widths: " + taken);
  } else {
    Fail("line widths: " + never + " can never be chosen",
         "give the layouts rising Maximum Line Size values, 0 (no limit) only for the last one, in the setup "
         "dialog (now: " +
             taken + ")");
  }
}

void CheckDebugSwitch() {
  if (DebugMode == 0) {
    Ok("Debug question off");
  } else {
    Fail("Debug question on ([Development] Debug in " + IniPath + ")",
         "a job without a terminal answers it No and prints nothing; switch it off in the setup dialog");
  }
}

}  // namespace

bool RunChecks() {
  Failures() = 0;
  if (!CheckProgramFolder()) {
    std::fflush(stdout);
    return false;
  }
  CheckUtilityLibrary();
  CheckReadable("settings", IniPath, "the defaults apply");
  CheckReadable("WIN.INI", platform::WinIniPath(), "the system's default printer answers");
  CheckWritable("orientation lock file", OrientationLockPath(IniPath),
                "every job takes the printer's orientation through it", Writing::InPlace);

  DefaultPrinter printer;
  if (CheckDevice(printer)) {
    CheckDriver(printer);
    if (printer.Is("PDFPRINT.DRV")) {
      CheckWritable("WIN.INI", platform::WinIniPath(), "the PDF printer stores its orientation there",
                    Writing::Replaced);
      CheckPdfOutputFolder(printer);
    }
    if (printer.Is("CUPS.DRV")) {
      CheckCupsQueue(printer);
      CheckLpoptions();
    }
  }
  CheckFonts();
  CheckLineWidths();
  CheckDebugSwitch();
  std::fflush(stdout);
  return Failures() == 0;
}
