// A stand-in printer driver for the page-output tests: a PDF printer whose
// orientation, paper, printable margin, output folder and failures are set
// through the environment of the test.
//   QDX_TEST_ORIENT   1 portrait (default) or 2 landscape
//   QDX_TEST_PAPER    a4 (default) or letter
//   QDX_TEST_INSET    printable area inset from every paper edge, points
//   QDX_TEST_OUT      folder that receives <docName>.pdf
//   QDX_TEST_SPOOL    spool path to answer instead of a new temporary file
//   QDX_TEST_UNREACHABLE  set: the size query fails, as for a missing queue
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/driver.h"

namespace {

const char* Env(const char* name, const char* fallback) {
  const char* v = std::getenv(name);
  return v && *v ? v : fallback;
}

void Copy(char* out, std::uint32_t size, const std::string& text) {
  if (!out || size == 0) return;
  std::snprintf(out, size, "%s", text.c_str());
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) int32_t EXTDEVICEMODE(uint16_t, uint16_t, DEVMODE* output, const char*,
                                                             const char*, const DEVMODE*, const char*,
                                                             uint16_t mode) {
  if (std::getenv("QDX_TEST_UNREACHABLE")) return -1;
  if (mode == 0) return DEVMODE_PUBLIC_SIZE + 4;
  if ((mode & DM_COPY) && output) {
    std::memset(output, 0, DEVMODE_PUBLIC_SIZE + 4);
    std::snprintf(output->dmDeviceName, sizeof output->dmDeviceName, "Test Printer");
    output->dmSpecVersion = DM_SPECVERSION;
    output->dmSize = DEVMODE_PUBLIC_SIZE;
    output->dmDriverExtra = 4;
    output->dmFields = DM_ORIENTATION | DM_PAPERSIZE;
    output->dmOrientation = static_cast<int16_t>(std::atoi(Env("QDX_TEST_ORIENT", "1")));
    output->dmPaperSize =
        std::strcmp(Env("QDX_TEST_PAPER", "a4"), "letter") == 0 ? DMPAPER_LETTER : DMPAPER_A4;
  }
  return 1;
}

__attribute__((visibility("default"))) int32_t DEVICEGEOMETRY(const char*, const char*, const DEVMODE* dm,
                                                              QDX_PAGEGEOMETRY* g) {
  double w = 595.28, h = 841.89;
  if (dm->dmPaperSize == DMPAPER_LETTER) w = 612, h = 792;
  if (dm->dmOrientation == DMORIENT_LANDSCAPE) std::swap(w, h);
  const double inset = std::atof(Env("QDX_TEST_INSET", "0"));
  *g = {w, h, inset, inset, w - 2 * inset, h - 2 * inset};
  return 0;
}

__attribute__((visibility("default"))) int32_t DEVICESTARTDOC(const char*, const char*, const DEVMODE*,
                                                              const char*, char* spoolPath,
                                                              uint32_t spoolPathSize, int32_t* spoolFile) {
  *spoolFile = -1;
  if (const char* fixed = std::getenv("QDX_TEST_SPOOL")) {
    *spoolFile = open(fixed, O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (*spoolFile < 0) return 76;
    Copy(spoolPath, spoolPathSize, fixed);
    return 0;
  }
  std::string tmpl = std::string(Env("QDX_TEST_OUT", "/tmp")) + "/.spool-XXXXXX";
  const int fd = mkostemp(tmpl.data(), O_CLOEXEC);
  if (fd < 0) return 76;
  *spoolFile = fd;
  Copy(spoolPath, spoolPathSize, tmpl);
  return 0;
}

__attribute__((visibility("default"))) int32_t DEVICEENDDOC(const char*, const char*, const DEVMODE*,
                                                            const char* docName, const char* spoolPath,
                                                            int32_t, int32_t complete, char* where,
                                                            uint32_t whereSize) {
  struct stat st {};
  const bool regular = stat(spoolPath, &st) == 0 && S_ISREG(st.st_mode);
  if (!complete) {
    if (regular) unlink(spoolPath);
    return 0;
  }
  const std::string target = std::string(Env("QDX_TEST_OUT", "/tmp")) + "/" + docName + ".pdf";
  if (!regular || rename(spoolPath, target.c_str()) != 0) return 57;
  Copy(where, whereSize, target);
  return 0;
}
}
