// A driver module loaded straight from a folder, with its entries.
#pragma once

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "platform/driver.h"

namespace testprinter {

struct DriverModule {
  explicit DriverModule(const std::string& path) : handle(dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL)) {
    if (handle == nullptr) return;
    extDeviceMode = reinterpret_cast<EXTDEVICEMODEPROC>(dlsym(handle, QDX_ENTRY_EXTDEVICEMODE));
    deviceGeometry = reinterpret_cast<DEVICEGEOMETRYPROC>(dlsym(handle, QDX_ENTRY_DEVICEGEOMETRY));
    deviceStartDoc = reinterpret_cast<DEVICESTARTDOCPROC>(dlsym(handle, QDX_ENTRY_DEVICESTARTDOC));
    deviceEndDoc = reinterpret_cast<DEVICEENDDOCPROC>(dlsym(handle, QDX_ENTRY_DEVICEENDDOC));
  }
  ~DriverModule() {
    if (handle) dlclose(handle);
  }
  DriverModule(const DriverModule&) = delete;
  DriverModule& operator=(const DriverModule&) = delete;

  bool complete() const {
    return handle && extDeviceMode && deviceGeometry && deviceStartDoc && deviceEndDoc;
  }
  std::string error() const {
    const char* e = dlerror();
    return e ? e : "";
  }

  void* handle;
  EXTDEVICEMODEPROC extDeviceMode = nullptr;
  DEVICEGEOMETRYPROC deviceGeometry = nullptr;
  DEVICESTARTDOCPROC deviceStartDoc = nullptr;
  DEVICEENDDOCPROC deviceEndDoc = nullptr;
};

// A spool document as DEVICESTARTDOC answers it: its path and the
// descriptor it is written through, closed when it goes.
struct SpoolDocument {
  SpoolDocument() = default;
  SpoolDocument(const SpoolDocument&) = delete;
  SpoolDocument& operator=(const SpoolDocument&) = delete;
  ~SpoolDocument() {
    if (fd >= 0) close(fd);
  }
  // Writes `bytes` through the descriptor, as the print device does.
  bool Write(const std::string& bytes) const {
    return fd >= 0 && pwrite(fd, bytes.data(), bytes.size(), 0) == static_cast<ssize_t>(bytes.size());
  }
  std::int32_t result = -1;  // DEVICESTARTDOC's
  char path[4096] = "x";
  std::int32_t fd = -1;
};

inline std::unique_ptr<SpoolDocument> StartDoc(const DriverModule& driver, const char* device,
                                               const char* port, const char* docName) {
  auto doc = std::make_unique<SpoolDocument>();
  doc->result = driver.deviceStartDoc(device, port, nullptr, docName, doc->path, sizeof doc->path, &doc->fd);
  return doc;
}

inline std::int32_t EndDoc(const DriverModule& driver, const char* device, const char* port,
                           const char* docName, const SpoolDocument& doc, bool complete,
                           char* where = nullptr, std::uint32_t whereSize = 0) {
  return driver.deviceEndDoc(device, port, nullptr, docName, doc.path, doc.fd, complete ? 1 : 0, where,
                             whereSize);
}

// A driver's full device mode: the public record and its driver bytes.
struct FullDevmode {
  explicit FullDevmode(std::size_t size) : bytes(std::make_unique<unsigned char[]>(size < 68 ? 68 : size)) {}
  DEVMODE* dm() { return reinterpret_cast<DEVMODE*>(bytes.get()); }
  std::unique_ptr<unsigned char[]> bytes;
};

// The public record of a driver's default device mode as DM_COPY gives it:
// named after the device, the record's own size and version, `size` bytes
// in all, portrait, with its orientation and paper fields set.
inline void ExpectDefaultDevmode(const DEVMODE& dm, const char* device, std::int32_t size) {
  EXPECT_STREQ(dm.dmDeviceName, device);
  EXPECT_EQ(dm.dmSize, 68);
  EXPECT_EQ(dm.dmSpecVersion, 0x30A);
  EXPECT_EQ(dm.dmDriverExtra, size - 68);
  EXPECT_EQ(dm.dmFields, DM_ORIENTATION | DM_PAPERSIZE | DM_PAPERLENGTH | DM_PAPERWIDTH);
  EXPECT_EQ(dm.dmOrientation, DMORIENT_PORTRAIT);
}

inline DEVMODE OrientationRecord(std::int16_t orientation) {
  DEVMODE dm{};
  dm.dmSize = DEVMODE_PUBLIC_SIZE;
  dm.dmFields = DM_ORIENTATION;
  dm.dmOrientation = orientation;
  return dm;
}

}  // namespace testprinter
