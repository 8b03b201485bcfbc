/*
 * Answers questions about paper (name, code, size, margins) and prepares folders, file names and
 * spool files for a printer driver. A paper lookup tries a fixed table first and turns to libpaper
 * only on a miss, so the lazily opened libpaper object is state shared by the lookups. For a job's
 * spool file, StartDocArguments resets the caller's outputs and CreateSpoolFile then fills them.
 * Failures come back as an empty optional, false or an error code.
 */
#include "drivers/common/driver_common.h"

#include <dlfcn.h>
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

// Only A to Z change, whatever the locale; other bytes pass through.
std::string Lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return s;
}

// The papers of the Windows paper codes, named and sized (PostScript points,
// portrait) as libpaper names and sizes them. A job on one of them never
// loads libpaper: one shared object fewer to map in each job, about 0.1 ms.
struct PaperCode {
  int code;
  const char* name;
  double widthPt;
  double heightPt;
};
// Names must be lower case here, because lookups compare them with lowered text. The a4 row must
// stay: SystemPaper dereferences its lookup unchecked.
constexpr PaperCode PAPER_CODES[] = {
    {DMPAPER_LETTER, "letter", 612, 792},
    {3, "tabloid", 792, 1224},
    {4, "ledger", 1224, 792},
    {DMPAPER_LEGAL, "legal", 612, 1008},
    {6, "statement", 396, 612},
    {7, "executive", 522, 756},
    {8, "a3", 841.889764, 1190.551181},
    {DMPAPER_A4, "a4", 595.275591, 841.889764},
    {11, "a5", 419.527559, 595.275591},
    {12, "b4", 708.661417, 1000.629921},
    {13, "b5", 498.897638, 708.661417},
};

// libpaper, opened when a paper outside that table or the system's paper is
// asked for, and closed with the driver. Opened by its name on the system's
// library path (never from the program folder, where LoadLibrary looks
// first), and held here rather than in the module table, which may be gone
// already when the driver goes.
class Libpaper {
 public:
  Libpaper() = default;
  // A copy would close the same handle twice.
  Libpaper(const Libpaper&) = delete;
  Libpaper& operator=(const Libpaper&) = delete;
  ~Libpaper() {
    if (handle_ != nullptr) dlclose(handle_);
  }

  // Opened and initialised; false when it cannot be.
  bool Ready() {
    if (!tried_) {
      // Set before the attempt, so a failed open is remembered and not repeated for each lookup.
      tried_ = true;
      Open();
    }
    return ready_;
  }

  // These may be called only after Ready has returned true; until then some or all can be null.
  decltype(&systempapername) systemName = nullptr;
  decltype(&paperinfo) info = nullptr;
  decltype(&papername) name = nullptr;
  decltype(&paperpswidth) width = nullptr;
  decltype(&paperpsheight) height = nullptr;

 private:
  template <typename F>
  void Bind(F& f, const char* symbol) {
    f = reinterpret_cast<F>(dlsym(handle_, symbol));
  }
  void Open() {
    handle_ = dlopen("libpaper.so.1", RTLD_NOW | RTLD_LOCAL);
    if (handle_ == nullptr) return;
    decltype(&paperinit) init = nullptr;
    Bind(init, "paperinit");
    Bind(systemName, "systempapername");
    Bind(info, "paperinfo");
    Bind(name, "papername");
    Bind(width, "paperpswidth");
    Bind(height, "paperpsheight");
    // All or nothing: one missing symbol leaves ready_ false and the library uninitialised, though
    // the handle is still closed by the destructor.
    ready_ = init && systemName && info && name && width && height;
    if (ready_) init();
  }

  void* handle_ = nullptr;
  bool tried_ = false;
  bool ready_ = false;
};
Libpaper libpaper;

}  // namespace

std::string ModuleDirectory() {
  // Found once per load: a loaded module does not move.
  static const std::string folder = [] {
    std::string own = platform::ModuleFolder(reinterpret_cast<const void*>(&ModuleDirectory));
    // With an empty folder, ProfilePath would turn "x.ini" into "/x.ini" at the root; "." keeps it
    // relative.
    return own.empty() ? std::string(".") : own;
  }();
  return folder;
}

// Null or empty selects WIN.INI, an absolute path is kept as it is, and any other name is taken
// from the module's folder.
std::string ProfilePath(const char* profile) {
  if (profile == nullptr || *profile == '\0') return platform::WinIniPath(ModuleDirectory());
  if (profile[0] == '/') return profile;
  return ModuleDirectory() + "/" + profile;
}

Paper SystemPaper() {
  if (libpaper.Ready()) {
    if (char* name = libpaper.systemName()) {
      // libpaper hands over an allocated string, so it is copied and freed before the lookup can
      // return.
      std::string n = name;
      std::free(name);
      if (auto paper = PaperByName(n)) return *paper;
    }
  }
  return *PaperByName("a4");
}

// Table names match in any letter case; libpaper receives the name as the caller spelled it. A
// paper without a positive width and height counts as not found.
std::optional<Paper> PaperByName(const std::string& name) {
  if (name.empty()) return std::nullopt;
  const std::string lower = Lower(name);
  for (const auto& pc : PAPER_CODES)
    if (lower == pc.name) return Paper{pc.name, pc.widthPt, pc.heightPt};
  const struct paper* p = libpaper.Ready() ? libpaper.info(name.c_str()) : nullptr;
  if (p == nullptr) return std::nullopt;
  Paper paper{libpaper.name(p), libpaper.width(p), libpaper.height(p)};
  if (paper.widthPt <= 0 || paper.heightPt <= 0) return std::nullopt;
  return paper;
}

// Gives 0 for a paper outside the table, so its size must be read from the length and width
// fields.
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
  // An inch is 72 points or 254 tenths of a millimetre: letter's 612 points give 2159. The clamp
  // comes before the cast because converting an out-of-range double is undefined.
  const double v = platform::RoundHalfAway(points * 254.0 / 72.0);
  return static_cast<std::int16_t>(std::clamp(v, -32768.0, 32767.0));
}

double TenthMmToPoints(int tenths) { return tenths * 72.0 / 254.0; }

void FillPublicDevmode(DEVMODE& dm, const char* device, std::uint16_t driverVersion,
                       std::uint16_t driverExtra, std::int16_t orientation, const Paper& paper) {
  std::memset(&dm, 0, sizeof dm);
  // One byte less than the field is copied, so the zero from memset always ends a long name.
  if (device) std::strncpy(dm.dmDeviceName, device, sizeof dm.dmDeviceName - 1);
  dm.dmSpecVersion = DM_SPECVERSION;
  dm.dmDriverVersion = driverVersion;
  dm.dmSize = DEVMODE_PUBLIC_SIZE;
  dm.dmDriverExtra = driverExtra;
  dm.dmFields = DM_ORIENTATION | DM_PAPERSIZE | DM_PAPERLENGTH | DM_PAPERWIDTH;
  dm.dmOrientation = orientation;
  dm.dmPaperSize = DmPaperCode(paper);
  // Length and width stay those of the portrait sheet even for landscape; Geometry does the
  // turning.
  dm.dmPaperLength = PointsToTenthMm(paper.heightPt);
  dm.dmPaperWidth = PointsToTenthMm(paper.widthPt);
  dm.dmScale = 100;
  dm.dmCopies = 1;
}

// Margins are given for the portrait sheet. Letter with left 10, bottom 20, right 30 and top 40
// becomes, in landscape, a 792 by 612 page whose printable area starts at 20, 10 and measures 732
// by 572. Any orientation other than landscape is treated as portrait.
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

// Cuts text that does not fit but still terminates it: "abcdef" into 4 bytes writes "abc" and
// returns false.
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
  // Tested after the cut, which can itself leave such a name: "..x" cut to 2 bytes is "..".
  if (name.empty() || name == "." || name == "..") name = "document";
  return name;
}

// Creates missing parents first: for /a/b/c with only /a present, the calls recurse up to /a, then
// make b and c. An existing path that is not a directory is an error.
int MakeDirectories(const std::string& dir, unsigned mode) {
  if (dir.empty()) return ERR_PATH_NOT_FOUND;
  struct stat st {};
  if (stat(dir.c_str(), &st) == 0) return S_ISDIR(st.st_mode) ? 0 : ERR_PATH_NOT_FOUND;
  const auto slash = dir.find_last_of('/');
  // A slash at position 0 is the root, which needs no creating and would leave an empty parent
  // name.
  if (slash != std::string::npos && slash > 0) {
    if (int err = MakeDirectories(dir.substr(0, slash), mode)) return err;
  }
  // Another process may create the folder after the stat above, so EEXIST counts as success.
  if (mkdir(dir.c_str(), static_cast<mode_t>(mode)) != 0 && errno != EEXIST) return ErrorFromErrno(errno);
  return 0;
}

bool StartDocArguments(char* spoolPath, std::uint32_t spoolPathSize, std::int32_t* spoolFile) {
  // Set before the checks, so the caller holds an invalid descriptor even when the arguments are
  // refused.
  if (spoolFile != nullptr) *spoolFile = -1;
  if (spoolPath == nullptr || spoolPathSize == 0 || spoolFile == nullptr) return false;
  spoolPath[0] = '\0';
  return true;
}

// The pattern must end in XXXXXX, as mkostemp requires. On success the caller owns the open
// descriptor; on failure it is -1.
int CreateSpoolFile(const std::string& pattern, bool ownerOnly, char* spoolPath, std::uint32_t spoolPathSize,
                    std::int32_t* spoolFile) {
  if (spoolFile == nullptr) return ERR_INVALID_CALL;
  *spoolFile = -1;
  // mkostemp writes the chosen name over the pattern, so it needs a writable, terminated copy.
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  const int fd = mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) return ErrorFromErrno(errno);
  if (!ownerOnly) {
    // The mask can be read only by setting it, so it is put back at once. mkostemp creates the
    // file for its owner alone; a mask of 022 widens that to 0644.
    const mode_t mask = umask(0);
    umask(mask);
    fchmod(fd, 0666 & ~mask);
  }
  // A cut path would not lead to the file, so the file is removed and the partial path cleared.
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
