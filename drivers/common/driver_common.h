// Pieces every driver module shares: where the module lives, which profile
// holds its settings, paper sizes, the public device mode, and small text
// helpers for the C interface.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/driver.h"

// Marks the entries a driver module exports; everything else stays hidden.
#define QDX_DRIVER_EXPORT extern "C" __attribute__((visibility("default")))

namespace drv {

// The directory of the driver module itself (the program directory, where
// the drivers sit), without a trailing separator.
std::string ModuleDirectory();

// The profile file a device-mode request names: null means WIN.INI beside
// the program; a relative name is taken relative to the program directory;
// an absolute path is used as it is.
std::string ProfilePath(const char* profile);

// One paper size: its name as libpaper knows it and its portrait size in
// points.
struct Paper {
  std::string name;
  double widthPt = 0;
  double heightPt = 0;
};

// The system's paper (libpaper's systempapername), else A4.
Paper SystemPaper();
// A named paper ("A4", "letter", any letter case), when libpaper knows it.
std::optional<Paper> PaperByName(const std::string& name);
// The Windows DMPAPER_* code of a paper, 0 for one without a code.
std::int16_t DmPaperCode(const Paper& paper);
// The paper of a Windows DMPAPER_* code, when it is one we know.
std::optional<Paper> PaperByDmCode(int code);

// Points to tenths of a millimetre and back.
std::int16_t PointsToTenthMm(double points);
double TenthMmToPoints(int tenths);

// Fills the public part of a device mode: dmSize 68, dmSpecVersion 3.10, the
// device name (cut to 31 characters), orientation and paper.
void FillPublicDevmode(DEVMODE& dm, const char* device, std::uint16_t driverVersion,
                       std::uint16_t driverExtra, std::int16_t orientation, const Paper& paper);

// The page geometry of a paper for an orientation, with margins (points) of
// the portrait page; landscape turns the page a quarter to the left.
QDX_PAGEGEOMETRY Geometry(double widthPt, double heightPt, std::int16_t orientation, double left = 0,
                          double bottom = 0, double right = 0, double top = 0);

// Copies as much of `text` as fits into a caller's buffer of `size` bytes,
// zero-terminated. False when the whole text did not fit.
bool CopyOut(const std::string& text, char* buffer, std::uint32_t size);

// A text argument as a string (empty for null).
inline std::string Text(const char* s) { return s ? std::string(s) : std::string(); }

// The document name made safe as a file name: no directory separators or
// control characters, not empty, not "." or "..", at most `maxBytes` bytes.
std::string SafeFileName(const std::string& docName, std::size_t maxBytes = 200);

// Creates `dir` and its missing parents (mode `mode`, 0755 unless given). 0
// or a run-time error number.
int MakeDirectories(const std::string& dir, unsigned mode = 0755);

// What every DEVICESTARTDOC does first: no spool file (-1) and an empty
// spool path until one is made. False when an argument is missing (the
// entry answers ERR_INVALID_CALL).
bool StartDocArguments(char* spoolPath, std::uint32_t spoolPathSize, std::int32_t* spoolFile);

// Creates the spool file of DEVICESTARTDOC from a mkstemp pattern
// (…XXXXXX, platform::TemporaryPattern): readable by its owner only when `ownerOnly`, else with the
// permissions a newly created file gets under the current umask. Its name
// goes into `spoolPath` (spoolPathSize bytes) and the descriptor mkstemp
// opened into `*spoolFile`; a name that does not fit removes the file again.
// 0 or a run-time error number.
int CreateSpoolFile(const std::string& pattern, bool ownerOnly, char* spoolPath, std::uint32_t spoolPathSize,
                    std::int32_t* spoolFile);

}  // namespace drv
