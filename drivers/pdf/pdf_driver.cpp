// PDFPRINT.DRV, the built-in PDF printer.
//
// Its settings live in the profile (WIN.INI beside the program unless the
// request names another) in the section "[<device>,<port>]", as Windows
// drivers kept theirs:
//   Orientation=1|2          portrait (default) or landscape
//   Paper=<name>|<w>x<h>mm   a paper libpaper knows (A4, Letter ...), or a
//                            custom size; default: the system paper, else A4
//   Output Folder=<path>     where finished documents go; "~" and a relative
//                            path start at the home folder; default ~/PDF
// The driver never writes the profile (an operator's file, on a server one
// the package manager knows). What a request stores (DM_UPDATE: a job's
// switch of the orientation, and the switch back) goes into the printer's
// state file, with lines of the same keys (Orientation=, Paper=). It lies in
// the user's state folder (platform::StateFolder), named after the printer
// and its output folder: "pdf-<device>,<port>-<16 hex digits>.state", the
// digits a hash of the output folder's real path; so the printer is one
// printer for every program folder whose jobs print into that folder as
// that user, as a CUPS queue's settings are the user's (a user without a
// home folder keeps it beside the profile, with its links followed,
// ".quodex-pdf-<device>,<port>-<hash>.state"). A value there counts over
// the profile's; a value that the profile holds as well is not kept there,
// so the state file of a printer that is back where it began is empty and
// the profile's settings count again. It is written in place, with one
// small write: a job killed halfway leaves at worst a torn line, which reads
// as nothing (the profile's value), and the killed job's record puts the
// orientation right. Its lock file lies beside it, named the same with
// ".lock" (DEVICELOCKFILE).
// A finished document becomes "<document name>.pdf" in the output folder,
// never overwriting an older one: when that name is taken, it gets the next
// number after the highest one there ("-1", "-2" ... before ".pdf"), found
// with one read of the folder, without limit. It is written under a hidden
// name beside it, ".<document name>.pdf.quodex-<machine>-<pid>-XXXXXX" (a
// temporary file of platform/filesys.h, which names the machine and the
// process writing it), and renamed when complete; a job that finds such a
// file of this machine whose writer no longer runs removes it, and leaves
// other machines' alone (see SweepPartials). So servers side by side may
// share one output folder.
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "drivers/common/driver_common.h"
#include "platform/errors.h"
#include "platform/file_lock.h"
#include "platform/filesys.h"
#include "platform/profile.h"
#include "platform/progdir.h"

namespace {

constexpr std::uint16_t DRIVER_VERSION = 0x0100;
constexpr std::int32_t RESULT_OK = 1;       // IDOK
constexpr std::int32_t RESULT_FAILED = -1;  // settings could not be had or stored

// The driver's own bytes behind the public device mode.
#pragma pack(push, 1)
struct PdfExtra {
  char magic[4];         // "QPDF"
  char paperName[32];    // libpaper's name, or empty for a custom size
  double paperWidthPt;   // portrait width in points
  double paperHeightPt;  // portrait height in points
};
#pragma pack(pop)
constexpr char MAGIC[4] = {'Q', 'P', 'D', 'F'};
constexpr std::int32_t FULL_SIZE = DEVMODE_PUBLIC_SIZE + sizeof(PdfExtra);

struct PdfSettings {
  std::int16_t orientation = DMORIENT_PORTRAIT;
  drv::Paper paper;
  bool paperStored = false;  // the profile names a paper (or a request set one)
  std::string folder;
};

std::string Section(const char* device, const char* port) {
  return drv::Text(device) + "," + drv::Text(port);
}

// "<w>x<h>mm" (millimetres, decimals allowed).
std::optional<drv::Paper> ParseCustomPaper(const std::string& text) {
  double w = 0, h = 0;
  char tail[3] = {};
  if (std::sscanf(text.c_str(), "%lfx%lf%2s", &w, &h, tail) != 3 || std::strcmp(tail, "mm") != 0)
    return std::nullopt;
  if (!(w > 0 && h > 0 && w < 10000 && h < 10000)) return std::nullopt;
  return drv::Paper{"", w * 72.0 / 25.4, h * 72.0 / 25.4};
}

std::string PaperValue(const drv::Paper& paper) {
  if (!paper.name.empty()) return paper.name;
  char text[64];
  std::snprintf(text, sizeof text, "%.1fx%.1fmm", paper.widthPt * 25.4 / 72.0, paper.heightPt * 25.4 / 72.0);
  return text;
}

// The printer's own files: its state (`tail` ".state") and its lock
// (".lock"), named after the printer and its output folder `folder`, in the
// user's state folder, else in the folder of the profile `profile` (its
// links followed). The state folder is made when `make`.
std::string PrinterFile(const std::string& folder, const std::string& profile, const char* device,
                        const char* port, const char* tail, bool make = false) {
  const std::string real = platform::ResolvedPath(folder);
  std::uint64_t h = 1469598103934665603ULL;
  for (unsigned char c : real) h = (h ^ c) * 1099511628211ULL;
  char hash[17];
  std::snprintf(hash, sizeof hash, "%016llx", static_cast<unsigned long long>(h));
  const std::string name = "pdf-" + drv::SafeFileName(Section(device, port), 150) + "-" + hash + tail;

  std::string dir = platform::StateFolder();
  if (dir.empty()) {
    const std::string settings = platform::WriteTarget(profile).value_or(profile);
    return platform::FolderOf(settings) + "/.quodex-" + name;
  }
  if (make) drv::MakeDirectories(dir, 0700);
  return dir + "/" + name;
}

// The profile's settings of the printer, without its state file.
PdfSettings LoadProfileSettings(const char* device, const char* port, const std::string& profile) {
  PdfSettings s;
  const std::string section = Section(device, port);
  bool found = false;
  const std::string orientation = platform::ReadProfileValue(section, "Orientation", profile, &found);
  if (found && orientation == "2") s.orientation = DMORIENT_LANDSCAPE;
  const std::string paper = platform::ReadProfileValue(section, "Paper", profile, &found);
  std::optional<drv::Paper> stored;
  if (found) stored = drv::PaperByName(paper);
  if (found && !stored) stored = ParseCustomPaper(paper);
  s.paperStored = stored.has_value();
  s.paper = stored ? *stored : drv::SystemPaper();
  s.folder = platform::PdfOutputFolder(section, profile);
  return s;
}

// The value of `key` in the state file's text: the line "<key>=<value>"
// ended by a line feed (a torn last line is nothing).
std::optional<std::string> StateValue(std::string_view text, std::string_view key) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t lf = text.find('\n', pos);
    if (lf == std::string_view::npos) break;
    const std::string_view line = text.substr(pos, lf - pos);
    if (line.size() > key.size() && line.substr(0, key.size()) == key && line[key.size()] == '=')
      return std::string(line.substr(key.size() + 1));
    pos = lf + 1;
  }
  return std::nullopt;
}

// The printer's settings: the profile's, and over them its state file's.
PdfSettings LoadPdfSettings(const char* device, const char* port, const std::string& profile) {
  const platform::ProfileSnapshot oneLook;  // the keys of one version of the profile
  PdfSettings s = LoadProfileSettings(device, port, profile);
  const std::optional<std::string> state =
      platform::ReadLockFile(PrinterFile(s.folder, profile, device, port, ".state"));
  if (!state || state->empty()) return s;
  if (const auto o = StateValue(*state, "Orientation"); o == "1" || o == "2")
    s.orientation = static_cast<std::int16_t>((*o)[0] - '0');
  if (const auto paper = StateValue(*state, "Paper")) {
    std::optional<drv::Paper> stored = drv::PaperByName(*paper);
    if (!stored) stored = ParseCustomPaper(*paper);
    if (stored) {
      s.paper = *stored;
      s.paperStored = true;
    }
  }
  return s;
}

// Takes over the fields of `input` that input->dmFields names. Values the
// driver cannot take (an orientation other than 1 or 2, a paper code it does
// not know, a size of 0 or less) leave the setting as it was.
void Merge(PdfSettings& s, const DEVMODE& input) {
  if ((input.dmFields & DM_ORIENTATION) &&
      (input.dmOrientation == DMORIENT_PORTRAIT || input.dmOrientation == DMORIENT_LANDSCAPE))
    s.orientation = input.dmOrientation;
  if (input.dmFields & DM_PAPERSIZE) {
    if (auto paper = drv::PaperByDmCode(input.dmPaperSize)) {
      s.paper = *paper;
      s.paperStored = true;
      return;
    }
  }
  const bool width = (input.dmFields & DM_PAPERWIDTH) && input.dmPaperWidth > 0;
  const bool length = (input.dmFields & DM_PAPERLENGTH) && input.dmPaperLength > 0;
  if (width || length) {
    drv::Paper custom{"", width ? drv::TenthMmToPoints(input.dmPaperWidth) : s.paper.widthPt,
                      length ? drv::TenthMmToPoints(input.dmPaperLength) : s.paper.heightPt};
    s.paper = custom;
    s.paperStored = true;
  }
}

// Stores the settings in the printer's state file: what differs from the
// profile, in one write in place (nothing written when the file holds that
// already).
bool StorePdfSettings(const PdfSettings& s, const char* device, const char* port,
                      const std::string& profile) {
  const PdfSettings base = LoadProfileSettings(device, port, profile);
  std::string text;
  if (s.orientation != base.orientation) text += "Orientation=" + std::to_string(s.orientation) + "\n";
  if (s.paperStored && PaperValue(s.paper) != PaperValue(base.paper))
    text += "Paper=" + PaperValue(s.paper) + "\n";
  const std::string path = PrinterFile(s.folder, profile, device, port, ".state");
  const std::optional<std::string> now = platform::ReadLockFile(path);
  if (now == text || (!now && text.empty())) return true;
  return platform::WriteInPlace(PrinterFile(s.folder, profile, device, port, ".state", true), text);
}

void WriteDevmode(const PdfSettings& s, const char* device, DEVMODE* output) {
  DEVMODE dm;
  drv::FillPublicDevmode(dm, device, DRIVER_VERSION, sizeof(PdfExtra), s.orientation, s.paper);
  PdfExtra extra{};
  std::memcpy(extra.magic, MAGIC, sizeof MAGIC);
  std::strncpy(extra.paperName, s.paper.name.c_str(), sizeof extra.paperName - 1);
  extra.paperWidthPt = s.paper.widthPt;
  extra.paperHeightPt = s.paper.heightPt;
  auto* bytes = reinterpret_cast<unsigned char*>(output);
  std::memcpy(bytes, &dm, sizeof dm);
  std::memcpy(bytes + sizeof dm, &extra, sizeof extra);
}

// The portrait paper size a device mode describes, else the stored one.
drv::Paper PaperOf(const DEVMODE* dm, const PdfSettings& s) {
  if (dm == nullptr) return s.paper;
  if (dm->dmDriverExtra >= sizeof(PdfExtra)) {
    PdfExtra extra;
    std::memcpy(&extra, reinterpret_cast<const unsigned char*>(dm) + DEVMODE_PUBLIC_SIZE, sizeof extra);
    if (std::memcmp(extra.magic, MAGIC, sizeof MAGIC) == 0 && extra.paperWidthPt > 0 &&
        extra.paperHeightPt > 0 && extra.paperWidthPt < 30000 && extra.paperHeightPt < 30000)
      return {"", extra.paperWidthPt, extra.paperHeightPt};
  }
  if (dm->dmFields & DM_PAPERSIZE)
    if (auto paper = drv::PaperByDmCode(dm->dmPaperSize)) return *paper;
  if ((dm->dmFields & DM_PAPERWIDTH) && (dm->dmFields & DM_PAPERLENGTH) && dm->dmPaperWidth > 0 &&
      dm->dmPaperLength > 0)
    return {"", drv::TenthMmToPoints(dm->dmPaperWidth), drv::TenthMmToPoints(dm->dmPaperLength)};
  return s.paper;
}

std::int16_t OrientationOf(const DEVMODE* dm, const PdfSettings& s) {
  if (dm && (dm->dmFields & DM_ORIENTATION) &&
      (dm->dmOrientation == DMORIENT_PORTRAIT || dm->dmOrientation == DMORIENT_LANDSCAPE))
    return dm->dmOrientation;
  return s.orientation;
}

// Moves `from` to `to` unless `to` exists. 0, EEXIST, or another errno.
int RenameNoReplace(const char* from, const char* to) {
  if (renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return errno;
  // A file system without the no-replace rename: a hard link never replaces.
  if (link(from, to) != 0) return errno;
  unlink(from);
  return 0;
}

bool AllDigits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

// Decimal numbers of any length, as text: compared by value, counted up.
std::string_view WithoutLeadingZeros(std::string_view n) {
  while (n.size() > 1 && n.front() == '0') n.remove_prefix(1);
  return n;
}

bool Greater(std::string_view a, std::string_view b) {
  a = WithoutLeadingZeros(a);
  b = WithoutLeadingZeros(b);
  return a.size() != b.size() ? a.size() > b.size() : a > b;
}

std::string Next(std::string_view n) {
  std::string s(WithoutLeadingZeros(n));
  for (std::size_t i = s.size(); i-- > 0;) {
    if (s[i] != '9') {
      ++s[i];
      return s;
    }
    s[i] = '0';
  }
  return "1" + s;
}

// The number after the highest "<base>-<n>.pdf" in `dir` ("1" when there is
// none), from one read of the folder.
std::string NextFreeNumber(const std::string& dir, const std::string& base) {
  std::string highest = "0";
  const platform::Dir d = platform::OpenDir(dir);
  if (!d) return Next(highest);
  const std::string prefix = base + "-";
  while (const dirent* e = readdir(d.get())) {
    const std::string_view name(e->d_name);
    if (name.size() <= prefix.size() + 4 || name.compare(0, prefix.size(), prefix) != 0 ||
        name.compare(name.size() - 4, 4, ".pdf") != 0)
      continue;
    const std::string_view number = name.substr(prefix.size(), name.size() - prefix.size() - 4);
    if (AllDigits(number) && Greater(number, highest)) highest = number;
  }
  return Next(highest);
}

// Partial documents of writers that no longer run (killed halfway) are
// removed by a later job, which reads the output folder for them. Reading a
// folder costs about half a microsecond per entry here, and a server that
// keeps every document has an output folder that only grows (300 documents:
// 0.13 ms a job; 1,500: 0.7 ms, where the whole one-page job takes 2.5 ms;
// 20,000: 8 ms). So a folder is read for them at most once an hour: the time
// of the last read is the time stamp of a small file in the user's cache
// folder, named after the folder. A document that could not be finished (a
// full disk among the reasons) has the folder read at once, so that the room
// the leftovers take is free for the job tried again. Without a cache
// folder, every job reads it.
constexpr std::time_t SWEEP_INTERVAL = 60 * 60;

std::string SweepMark(const std::string& folder, const struct stat& st) {
  const std::string cache = platform::OwnCacheFolder();
  if (cache.empty()) return {};
  const std::string key = std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino) + ":" + folder;
  std::uint64_t h = 1469598103934665603ULL;
  for (unsigned char c : key) h = (h ^ c) * 1099511628211ULL;
  char name[24];
  std::snprintf(name, sizeof name, "swept-%016llx", static_cast<unsigned long long>(h));
  return cache + "/" + name;
}

void SweepPartials(const std::string& folder) {
  struct stat st {};
  if (stat(folder.c_str(), &st) != 0) return;
  const std::string mark = SweepMark(folder, st);
  if (!mark.empty()) {
    struct stat last {};
    const std::time_t now = std::time(nullptr);
    if (stat(mark.c_str(), &last) == 0 && last.st_mtime <= now && now - last.st_mtime < SWEEP_INTERVAL)
      return;
  }
  platform::RemoveDeadTemporaries(folder);
  if (mark.empty()) return;
  const int fd = open(mark.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) return;
  const std::string line = folder + "\n";
  (void)!write(fd, line.data(), line.size());
  close(fd);
}

// Whether `path` still names the file open as `fd`.
bool SameFile(const char* path, int fd) {
  struct stat byName {
  }, byFd{};
  return lstat(path, &byName) == 0 && fstat(fd, &byFd) == 0 && byName.st_dev == byFd.st_dev &&
         byName.st_ino == byFd.st_ino;
}

}  // namespace

QDX_DRIVER_EXPORT std::int32_t EXTDEVICEMODE(std::uint16_t, std::uint16_t, DEVMODE* output,
                                             const char* device, const char* port, const DEVMODE* input,
                                             const char* profile, std::uint16_t mode) {
  if (device == nullptr) return RESULT_FAILED;
  if (mode == 0) return FULL_SIZE;
  try {
    const std::string path = drv::ProfilePath(profile);
    PdfSettings s = LoadPdfSettings(device, port, path);
    if ((mode & DM_MODIFY) && input != nullptr) Merge(s, *input);
    if ((mode & DM_UPDATE) && !StorePdfSettings(s, device, port, path)) return RESULT_FAILED;
    if ((mode & DM_COPY) && output != nullptr) WriteDevmode(s, device, output);
    return RESULT_OK;
  } catch (...) {
    return RESULT_FAILED;
  }
}

QDX_DRIVER_EXPORT std::int32_t DEVICEGEOMETRY(const char* device, const char* port, const DEVMODE* devmode,
                                              QDX_PAGEGEOMETRY* geometry) {
  if (geometry == nullptr) return ERR_INVALID_CALL;
  try {
    const PdfSettings s = LoadPdfSettings(device, port, drv::ProfilePath(nullptr));
    const drv::Paper paper = PaperOf(devmode, s);
    // The whole page is printable.
    *geometry = drv::Geometry(paper.widthPt, paper.heightPt, OrientationOf(devmode, s));
    return 0;
  } catch (...) {
    return ERR_PRINTER;
  }
}

QDX_DRIVER_EXPORT std::int32_t DEVICESTARTDOC(const char* device, const char* port, const DEVMODE*,
                                              const char* docName, char* spoolPath,
                                              std::uint32_t spoolPathSize, std::int32_t* spoolFile) {
  if (!drv::StartDocArguments(spoolPath, spoolPathSize, spoolFile)) return ERR_INVALID_CALL;
  try {
    const PdfSettings s = LoadPdfSettings(device, port, drv::ProfilePath(nullptr));
    if (int err = drv::MakeDirectories(s.folder)) {
      drv::CopyOut("output folder \"" + s.folder + "\" cannot be made", spoolPath, spoolPathSize);
      return err;
    }
    SweepPartials(s.folder);
    // A hidden name, so that the unfinished file is never taken for a
    // finished document, with the writer's machine and process, so that the
    // next job knows a file left by one that was killed.
    const std::string name =
        platform::TemporaryPattern(s.folder, drv::SafeFileName(drv::Text(docName)) + ".pdf");
    const int err = drv::CreateSpoolFile(name, false, spoolPath, spoolPathSize, spoolFile);
    if (err != 0 && err != ERR_BAD_FILE)
      drv::CopyOut("output folder \"" + s.folder + "\" cannot be written", spoolPath, spoolPathSize);
    return err;
  } catch (...) {
    return ERR_PRINTER;
  }
}

QDX_DRIVER_EXPORT std::int32_t DEVICEENDDOC(const char*, const char*, const DEVMODE*, const char* docName,
                                            const char* spoolPath, std::int32_t spoolFile,
                                            std::int32_t complete, char* where, std::uint32_t whereSize) {
  if (where && whereSize > 0) where[0] = '\0';
  if (spoolPath == nullptr || *spoolPath == '\0' || spoolFile < 0) return ERR_BAD_FILE;
  // Only the file this document was written to is renamed or removed.
  if (!SameFile(spoolPath, spoolFile)) return ERR_BAD_FILE;
  if (!complete) {
    if (unlink(spoolPath) != 0 && errno != ENOENT) return ErrorFromErrno(errno);
    // Perhaps the disk is full: what killed writers left there goes now.
    try {
      platform::RemoveDeadTemporaries(platform::FolderOf(spoolPath));
    } catch (...) {
    }
    return 0;
  }
  try {
    const std::string spool = spoolPath;
    const auto slash = spool.rfind('/');
    const std::string dir = slash == std::string::npos ? "." : spool.substr(0, slash);
    const std::string base = drv::SafeFileName(drv::Text(docName));
    std::string target = dir + "/" + base + ".pdf";
    for (;;) {
      const int err = RenameNoReplace(spool.c_str(), target.c_str());
      if (err == 0) {
        drv::CopyOut(target, where, whereSize);
        return 0;
      }
      if (err != EEXIST) {
        unlink(spool.c_str());
        return ErrorFromErrno(err);
      }
      // Taken (also by a job that took the same number a moment ago): the
      // number after the highest one there now.
      std::string next = dir + "/" + base + "-" + NextFreeNumber(dir, base) + ".pdf";
      if (next == target) {
        // The folder cannot be read: no free number can be found.
        unlink(spool.c_str());
        return ERR_FILE_EXISTS;
      }
      target = std::move(next);
    }
  } catch (...) {
    unlink(spoolPath);
    return ERR_PRINTER;
  }
}

QDX_DRIVER_EXPORT std::int32_t DEVICELOCKFILE(const char* device, const char* port, const char* profile,
                                              char* path, std::uint32_t pathSize) {
  if (path == nullptr || pathSize == 0) return ERR_INVALID_CALL;
  path[0] = '\0';
  if (device == nullptr) return ERR_INVALID_CALL;
  try {
    const std::string settings = drv::ProfilePath(profile);
    const PdfSettings s = LoadProfileSettings(device, port, settings);
    const std::string lock = PrinterFile(s.folder, settings, device, port, ".lock", true);
    return drv::CopyOut(lock, path, pathSize) ? 0 : ERR_BAD_FILE;
  } catch (...) {
    return ERR_PRINTER;
  }
}
