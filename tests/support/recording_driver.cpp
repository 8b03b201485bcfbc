// TESTDRV.DRV: a printer driver module for the tests. It writes a line for
// every call into "<its file name>.log" beside itself, and keeps its
// orientation between calls in "<its file name>.state" (1 when missing).
//
// Switches (environment):
//   TESTDRV_SIZE=<n>     the size query answers n (default 68 + 8); DM_COPY
//                        then writes at most n bytes
//   TESTDRV_COPY=none    DM_COPY writes nothing into the output block
//
// The log lines:
//   LOADED / UNLOADED
//   EXTDEVICEMODE window=0 module=<n> output=null|set device="…" port="…"
//     input=null|{fields=…,orientation=…,extra=…} profile=null|"…" mode=<n>
//   DEVICEGEOMETRY / DEVICESTARTDOC / DEVICEENDDOC complete=<n>
//
// Plain C library calls only, so that the module really unloads when the
// last FreeLibrary lets it go (UNLOADED shows it).
#include <dlfcn.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "platform/driver.h"

// C linkage keeps the plain names, so they can be looked up in the loaded module; default
// visibility exports them even in a build that hides symbols.
#define EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// Private bytes after the public structure: with its 68 bytes the full block is 76.
constexpr int EXTRA = 8;

// Asks the loader which file this very function came from, so a copy of the module under another
// name keeps its own files: OTHER.DRV writes OTHER.DRV.log. If the loader cannot tell, the name is
// relative to the current folder.
void PathBeside(char* out, size_t size, const char* suffix) {
  Dl_info info{};
  const char* self = "TESTDRV.DRV";
  if (dladdr(reinterpret_cast<void*>(&PathBeside), &info) != 0 && info.dli_fname) self = info.dli_fname;
  snprintf(out, size, "%s%s", self, suffix);
}

// Opens and closes the file for every line, so a line can be read by the test as soon as the call
// has returned. If the file cannot be opened the line is dropped.
void Log(const char* line) {
  char path[4096];
  PathBeside(path, sizeof path, ".log");
  if (FILE* f = fopen(path, "a")) {
    fprintf(f, "%s\n", line);
    fclose(f);
  }
}

int16_t LoadOrientation() {
  char path[4096];
  PathBeside(path, sizeof path, ".state");
  int value = DMORIENT_PORTRAIT;
  if (FILE* f = fopen(path, "r")) {
    // An empty or non-numeric file counts as portrait, like a missing one.
    if (fscanf(f, "%d", &value) != 1) value = DMORIENT_PORTRAIT;
    fclose(f);
  }
  return static_cast<int16_t>(value);
}

void StoreOrientation(int16_t value) {
  char path[4096];
  PathBeside(path, sizeof path, ".state");
  if (FILE* f = fopen(path, "w")) {
    fprintf(f, "%d\n", value);
    fclose(f);
  }
}

// A null pointer gives the bare word null, while the text "null" appears in quotes, so the log
// tells them apart. The result may point into buf and lives no longer than it.
const char* Quoted(char* buf, size_t size, const char* text) {
  if (text == nullptr) return "null";
  snprintf(buf, size, "\"%s\"", text);
  return buf;
}

__attribute__((constructor)) void Loaded() { Log("LOADED"); }
__attribute__((destructor)) void Unloaded() { Log("UNLOADED"); }

}  // namespace

EXPORT int32_t EXTDEVICEMODE(uint16_t window, uint16_t module, DEVMODE* output, const char* device,
                             const char* port, const DEVMODE* input, const char* profile, uint16_t mode) {
  char in[128] = "null";
  if (input)
    snprintf(in, sizeof in, "{fields=%u,orientation=%d,extra=%u}", static_cast<unsigned>(input->dmFields),
             input->dmOrientation, input->dmDriverExtra);
  char d[512], p[512], pr[512], line[2048];
  snprintf(line, sizeof line,
           "EXTDEVICEMODE window=%u module=%u output=%s device=%s port=%s input=%s profile=%s mode=%u",
           window, module, output ? "set" : "null", Quoted(d, sizeof d, device), Quoted(p, sizeof p, port),
           in, Quoted(pr, sizeof pr, profile), mode);
  // Logged before any decision, so size queries appear in the log too.
  Log(line);

  const int32_t full = DEVMODE_PUBLIC_SIZE + EXTRA;
  const char* sizeSwitch = getenv("TESTDRV_SIZE");
  // Text that is no number gives 0.
  const int32_t size = sizeSwitch ? static_cast<int32_t>(strtol(sizeSwitch, nullptr, 10)) : full;
  if (mode == 0) return size;

  int16_t orientation = LoadOrientation();
  // The input counts only if DM_MODIFY is set and its dmFields marks the orientation as valid.
  // With 1 stored and 2 in the input, DM_MODIFY and DM_COPY hand out 2 but leave 1 stored; adding
  // DM_UPDATE stores 2 as well.
  if ((mode & DM_MODIFY) && input && (input->dmFields & DM_ORIENTATION)) orientation = input->dmOrientation;
  if (mode & DM_UPDATE) StoreOrientation(orientation);
  const char* copySwitch = getenv("TESTDRV_COPY");
  if ((mode & DM_COPY) && output && !(copySwitch && strcmp(copySwitch, "none") == 0)) {
    unsigned char bytes[full];
    // The bytes behind the structure keep this pattern, so the private part handed out is
    // recognisable and not zero.
    memset(bytes, 0xAB, sizeof bytes);
    DEVMODE dm{};
    if (device) strncpy(dm.dmDeviceName, device, sizeof dm.dmDeviceName - 1);
    dm.dmSpecVersion = DM_SPECVERSION;
    dm.dmSize = DEVMODE_PUBLIC_SIZE;
    dm.dmDriverExtra = EXTRA;
    dm.dmFields = DM_ORIENTATION | DM_PAPERSIZE;
    dm.dmOrientation = orientation;
    dm.dmPaperSize = DMPAPER_LETTER;
    memcpy(bytes, &dm, sizeof dm);
    // Limits the copy to between 0 and the full block: a size of 40 copies 40 bytes, 200 copies
    // 76, and a negative one copies none instead of turning into a huge size_t.
    memcpy(output, bytes, static_cast<size_t>(size < full ? (size > 0 ? size : 0) : full));
  }
  // Success is reported even when TESTDRV_COPY=none left the output block untouched.
  return 1;
}

EXPORT int32_t DEVICEGEOMETRY(const char*, const char*, const DEVMODE* devmode, QDX_PAGEGEOMETRY* g) {
  Log("DEVICEGEOMETRY");
  // Without a DEVMODE the page is portrait. It is Letter in points, 612 by 792, with the sides
  // swapped for landscape and no margins.
  const bool landscape = devmode && devmode->dmOrientation == DMORIENT_LANDSCAPE;
  *g = QDX_PAGEGEOMETRY{landscape ? 792.0 : 612.0, landscape ? 612.0 : 792.0, 0, 0,
                        landscape ? 792.0 : 612.0, landscape ? 612.0 : 792.0};
  return 0;
}

EXPORT int32_t DEVICESTARTDOC(const char*, const char*, const DEVMODE*, const char*, char* spoolPath,
                              uint32_t spoolPathSize, int32_t* spoolFile) {
  *spoolFile = -1;
  Log("DEVICESTARTDOC");
  char pattern[4096];
  // mkostemp needs the six X at the very end and overwrites them in place, so pattern afterwards
  // holds the real name that goes back in spoolPath.
  PathBeside(pattern, sizeof pattern, ".spool.XXXXXX");
  const int fd = mkostemp(pattern, O_CLOEXEC);
  // spoolFile still holds the -1 set at the top, so the caller gets no descriptor along with the
  // error.
  if (fd < 0) return 75;
  *spoolFile = fd;
  snprintf(spoolPath, spoolPathSize, "%s", pattern);
  return 0;
}

EXPORT int32_t DEVICEENDDOC(const char*, const char*, const DEVMODE*, const char*, const char* spoolPath,
                            int32_t, int32_t complete, char* where, uint32_t whereSize) {
  char line[64];
  snprintf(line, sizeof line, "DEVICEENDDOC complete=%d", complete);
  Log(line);
  char out[4096];
  PathBeside(out, sizeof out, ".pdf");
  if (complete) {
    // The spool file was made beside the module, so this is a rename within one folder; it
    // replaces the PDF of an earlier document.
    rename(spoolPath, out);
    if (where) snprintf(where, whereSize, "%s", out);
  } else {
    // A document that was not completed leaves no file behind, and where is not written.
    unlink(spoolPath);
  }
  return 0;
}
