#include "drivers/common/driver_common.h"

#include <fcntl.h>
#include <paper.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/errors.h"
#include "platform/filesys.h"
#include "platform/profile.h"
#include "platform/rounding.h"

namespace drv {
namespace {

std::string Lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return s;
}

// The Windows paper codes of the sizes libpaper knows by the same name.
struct PaperCode {
  int code;
  const char* name;
};
constexpr PaperCode PAPER_CODES[] = {
    {DMPAPER_LETTER, "letter"},
    {3, "tabloid"},
    {4, "ledger"},
    {DMPAPER_LEGAL, "legal"},
    {6, "statement"},
    {7, "executive"},
    {8, "a3"},
    {DMPAPER_A4, "a4"},
    {11, "a5"},
    {12, "b4"},
    {13, "b5"},
};

void InitPaperOnce() {
  static const bool done = [] {
    paperinit();
    return true;
  }();
  (void)done;
}

}  // namespace

std::string ModuleDirectory() {
  // Found once per load: a loaded module does not move.
  static const std::string folder = [] {
    std::string own = platform::ModuleFolder(reinterpret_cast<const void*>(&ModuleDirectory));
    return own.empty() ? std::string(".") : own;
  }();
  return folder;
}

std::string ProfilePath(const char* profile) {
  if (profile == nullptr || *profile == '\0') return platform::WinIniPath(ModuleDirectory());
  if (profile[0] == '/') return profile;
  return ModuleDirectory() + "/" + profile;
}

Paper SystemPaper() {
  InitPaperOnce();
  if (char* name = systempapername()) {
    std::string n = name;
    std::free(name);
    if (auto paper = PaperByName(n)) return *paper;
  }
  if (auto a4 = PaperByName("a4")) return *a4;
  return {"a4", 595.0, 842.0};
}

std::optional<Paper> PaperByName(const std::string& name) {
  InitPaperOnce();
  if (name.empty()) return std::nullopt;
  const struct paper* p = paperinfo(name.c_str());
  if (p == nullptr) return std::nullopt;
  Paper paper{papername(p), paperpswidth(p), paperpsheight(p)};
  if (paper.widthPt <= 0 || paper.heightPt <= 0) return std::nullopt;
  return paper;
}

std::int16_t DmPaperCode(const Paper& paper) {
  const std::string n = Lower(paper.name);
  for (const auto& pc : PAPER_CODES)
    if (n == pc.name) return static_cast<std::int16_t>(pc.code);
  return 0;
}

std::optional<Paper> PaperByDmCode(int code) {
  for (const auto& pc : PAPER_CODES)
    if (pc.code == code) return PaperByName(pc.name);
  return std::nullopt;
}

std::int16_t PointsToTenthMm(double points) {
  const double v = platform::RoundHalfAway(points * 254.0 / 72.0);
  return static_cast<std::int16_t>(std::clamp(v, -32768.0, 32767.0));
}

double TenthMmToPoints(int tenths) { return tenths * 72.0 / 254.0; }

void FillPublicDevmode(DEVMODE& dm, const char* device, std::uint16_t driverVersion,
                       std::uint16_t driverExtra, std::int16_t orientation, const Paper& paper) {
  std::memset(&dm, 0, sizeof dm);
  if (device) std::strncpy(dm.dmDeviceName, device, sizeof dm.dmDeviceName - 1);
  dm.dmSpecVersion = DM_SPECVERSION;
  dm.dmDriverVersion = driverVersion;
  dm.dmSize = DEVMODE_PUBLIC_SIZE;
  dm.dmDriverExtra = driverExtra;
  dm.dmFields = DM_ORIENTATION | DM_PAPERSIZE | DM_PAPERLENGTH | DM_PAPERWIDTH;
  dm.dmOrientation = orientation;
  dm.dmPaperSize = DmPaperCode(paper);
  dm.dmPaperLength = PointsToTenthMm(paper.heightPt);
  dm.dmPaperWidth = PointsToTenthMm(paper.widthPt);
  dm.dmScale = 100;
  dm.dmCopies = 1;
}

QDX_PAGEGEOMETRY Geometry(double widthPt, double heightPt, std::int16_t orientation, double left,
                          double bottom, double right, double top) {
  QDX_PAGEGEOMETRY g{};
  if (orientation == DMORIENT_LANDSCAPE) {
    // The page turned a quarter to the left: the portrait bottom edge is
    // now the left edge, the portrait left edge the top.
    g.paperWidth = heightPt;
    g.paperHeight = widthPt;
    g.printableLeft = bottom;
    g.printableTop = left;
    g.printableWidth = heightPt - bottom - top;
    g.printableHeight = widthPt - left - right;
  } else {
    g.paperWidth = widthPt;
    g.paperHeight = heightPt;
    g.printableLeft = left;
    g.printableTop = top;
    g.printableWidth = widthPt - left - right;
    g.printableHeight = heightPt - top - bottom;
  }
  return g;
}

bool CopyOut(const std::string& text, char* buffer, std::uint32_t size) {
  if (buffer == nullptr || size == 0) return false;
  const std::size_t n = std::min<std::size_t>(text.size(), size - 1);
  std::memcpy(buffer, text.data(), n);
  buffer[n] = '\0';
  return n == text.size();
}

std::string SafeFileName(const std::string& docName, std::size_t maxBytes) {
  std::string name;
  for (char c : docName) {
    const unsigned char u = static_cast<unsigned char>(c);
    name += (c == '/' || c == '\\' || u < 32 || u == 127) ? '_' : c;
  }
  if (name.size() > maxBytes) name.resize(maxBytes);
  if (name.empty() || name == "." || name == "..") name = "document";
  return name;
}

int MakeDirectories(const std::string& dir, unsigned mode) {
  if (dir.empty()) return ERR_PATH_NOT_FOUND;
  struct stat st {};
  if (stat(dir.c_str(), &st) == 0) return S_ISDIR(st.st_mode) ? 0 : ERR_PATH_NOT_FOUND;
  const auto slash = dir.find_last_of('/');
  if (slash != std::string::npos && slash > 0) {
    if (int err = MakeDirectories(dir.substr(0, slash), mode)) return err;
  }
  if (mkdir(dir.c_str(), static_cast<mode_t>(mode)) != 0 && errno != EEXIST) return ErrorFromErrno(errno);
  return 0;
}

bool StartDocArguments(char* spoolPath, std::uint32_t spoolPathSize, std::int32_t* spoolFile) {
  if (spoolFile != nullptr) *spoolFile = -1;
  if (spoolPath == nullptr || spoolPathSize == 0 || spoolFile == nullptr) return false;
  spoolPath[0] = '\0';
  return true;
}

int CreateSpoolFile(const std::string& pattern, bool ownerOnly, char* spoolPath, std::uint32_t spoolPathSize,
                    std::int32_t* spoolFile) {
  if (spoolFile == nullptr) return ERR_INVALID_CALL;
  *spoolFile = -1;
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  const int fd = mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) return ErrorFromErrno(errno);
  if (!ownerOnly) {
    const mode_t mask = umask(0);
    umask(mask);
    fchmod(fd, 0666 & ~mask);
  }
  if (!CopyOut(name.data(), spoolPath, spoolPathSize)) {
    unlink(name.data());
    close(fd);
    if (spoolPath != nullptr && spoolPathSize > 0) spoolPath[0] = '\0';
    return ERR_BAD_FILE;
  }
  *spoolFile = fd;
  return 0;
}

}  // namespace drv
