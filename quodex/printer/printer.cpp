// The default printer and its orientation, through its driver's
// device-mode entry. Every call looks the printer up again, loads its driver
// and releases driver, lock and block before it returns, on every way out.
#include "quodex/printer/printer.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>

#include "platform/default_printer.h"
#include "platform/driver.h"
#include "platform/memory.h"
#include "platform/modules.h"
#include "platform/profile.h"
#include "quodex/printer/braxutl_binding.h"
#include "quodex/settings/settings.h"

namespace {

// A global memory block, freed when it goes.
class GlobalBlock {
 public:
  GlobalBlock(std::uint16_t flags, std::uint32_t bytes) : handle_(GlobalAlloc(flags, bytes)) {}
  ~GlobalBlock() {
    if (handle_ != 0) GlobalFree(handle_);
  }
  GlobalBlock(const GlobalBlock&) = delete;
  GlobalBlock& operator=(const GlobalBlock&) = delete;
  HGLOBAL handle() const { return handle_; }

 private:
  HGLOBAL handle_;
};

// A lock on a global block, unlocked when it goes.
class BlockLock {
 public:
  explicit BlockLock(const GlobalBlock& block) : handle_(block.handle()), pointer_(GlobalLock(handle_)) {}
  ~BlockLock() {
    if (pointer_ != nullptr) GlobalUnlock(handle_);
  }
  BlockLock(const BlockLock&) = delete;
  BlockLock& operator=(const BlockLock&) = delete;
  void* pointer() const { return pointer_; }

 private:
  HGLOBAL handle_;
  void* pointer_;
};

// The default printer's driver, loaded, with its device-mode entry and a
// locked block of the size the driver asks for. The members are released in
// the reverse order: lock, block, driver.
struct OpenDriver {
  std::string device, driver, port;
  platform::Module module;
  EXTDEVICEMODEPROC entry = nullptr;
  std::int16_t size = 0;
  std::unique_ptr<GlobalBlock> block;
  std::unique_ptr<BlockLock> lock;
  std::string failure;  // why a step failed

  DEVMODE* buffer() const { return static_cast<DEVMODE*>(lock->pointer()); }

  // Copies the first 68 bytes of the block into `record` (only as many as
  // the block holds when the driver asked for fewer: nothing is read past
  // its end).
  void CopyPublicPart(DEVMODE& record) const {
    std::memset(&record, 0, sizeof record);
    const long available =
        std::min<long>(DEVMODE_PUBLIC_SIZE, static_cast<long>(GlobalSize(block->handle())));
    hmemcpy(&record, buffer(), available);
  }
};

// Records why the access failed: the printer, its driver, then `what`.
bool Fail(OpenDriver& open, const std::string& what) {
  open.failure =
      "printer \"" + open.device + "\" driver \"" + open.driver + "\" port \"" + open.port + "\": " + what;
  return false;
}

// The driver of the printer in `open` (device, driver and port set): load
// it, find its entry, ask for the size, allocate and lock the block.
bool OpenDriverOf(OpenDriver& open) {
  open.driver = platform::DriverFileName(open.driver);

  open.module = platform::Module(open.driver);
  if (!open.module.loaded()) return Fail(open, "the driver cannot be loaded");

  open.entry = open.module.entry<EXTDEVICEMODEPROC>("EXTDEVICEMODE");
  if (open.entry == nullptr) return Fail(open, "the driver has no EXTDEVICEMODE entry");

  open.size = CallProcExt(open.entry, 0, open.module.handle(), nullptr, open.device.c_str(),
                          open.port.c_str(), nullptr, nullptr, 0);

  // The size widened to 32 bits with its sign: a negative size asks for a
  // block that cannot be had, a size of 0 for one that cannot be locked.
  open.block =
      std::make_unique<GlobalBlock>(GHND, static_cast<std::uint32_t>(static_cast<std::int32_t>(open.size)));
  if (open.block->handle() == 0)
    return Fail(open, "the driver answers the size query with " + std::to_string(open.size));

  open.lock = std::make_unique<BlockLock>(*open.block);
  if (open.lock->pointer() == nullptr)
    return Fail(open, "the driver answers the size query with " + std::to_string(open.size));
  return true;
}

// Steps shared by reading and setting the orientation: find the default
// printer, load its driver, find its entry, ask for the size, allocate and
// lock the block. False when any of them fails; whatever was had by then is
// released when `open` goes.
bool OpenDefaultDriver(OpenDriver& open) {
  if (GetDefaultPrinter(open.device, open.driver, open.port) != VB_TRUE) {
    const std::optional<std::string> line = platform::DefaultDeviceLine();
    open.failure = line ? "no default printer: WIN.INI [windows] device=\"" + *line +
                              "\" does not name device, driver and port"
                        : "no default printer: WIN.INI " + platform::WinIniPath() + " cannot be read";
    return false;
  }
  return OpenDriverOf(open);
}

}  // namespace

std::int16_t GetDefaultPrinter(std::string& device, std::string& driver, std::string& port) {
  return platform::DefaultPrinter(device, driver, port) ? VB_TRUE : VB_FALSE;
}

std::int16_t GetPrinterOrientation() { return ReadPrinterOrientation().value; }

OrientationAnswer ReadPrinterOrientation() {
  OpenDriver open;
  if (!OpenDefaultDriver(open)) return {-1, open.failure};

  CallProcExt(open.entry, 0, open.module.handle(), open.buffer(), open.device.c_str(), open.port.c_str(),
              nullptr, "WIN.INI", DM_COPY);

  DEVMODE record;
  open.CopyPublicPart(record);
  if (record.dmOrientation != DMORIENT_PORTRAIT && record.dmOrientation != DMORIENT_LANDSCAPE)
    Fail(open, "the driver gives orientation " + std::to_string(record.dmOrientation));
  return {record.dmOrientation, open.failure};
}

namespace {

// Copies the open driver's settings, merges `orientation` into them and
// has the driver store them as its defaults.
OrientationAnswer StoreOrientation(OpenDriver& open, std::int16_t orientation) {
  CallProcExt(open.entry, 0, open.module.handle(), open.buffer(), open.device.c_str(), open.port.c_str(),
              nullptr, nullptr, DM_COPY);

  DEVMODE record;
  open.CopyPublicPart(record);
  record.dmDriverExtra = 0;
  record.dmFields = DM_ORIENTATION;
  record.dmOrientation = orientation;

  // A driver that cannot store the settings (a WIN.INI or lpoptions it may
  // not write) answers below 1: the orientation did not change.
  const std::int16_t status =
      CallProcExt(open.entry, 0, open.module.handle(), open.buffer(), open.device.c_str(), open.port.c_str(),
                  &record, nullptr, DM_UPDATE | DM_MODIFY);
  if (status < 1) {
    Fail(open, "the driver did not store orientation " + std::to_string(orientation) + " (status " +
                   std::to_string(status) + ")");
    return {VB_FALSE, open.failure};
  }
  return {VB_TRUE, {}};
}

}  // namespace

std::int16_t SetPrinterOrientation(std::int16_t orientation) {
  return StorePrinterOrientation(orientation).value;
}

OrientationAnswer StorePrinterOrientation(std::int16_t orientation) {
  OpenDriver open;
  if (!OpenDefaultDriver(open)) return {VB_FALSE, open.failure};
  return StoreOrientation(open, orientation);
}

OrientationAnswer StoreOrientationOf(const std::string& deviceLine, std::int16_t orientation) {
  OpenDriver open;
  if (!platform::SplitDeviceLine(deviceLine, open.device, open.driver, open.port))
    return {VB_FALSE, "device line \"" + deviceLine + "\" does not name device, driver and port"};
  if (!OpenDriverOf(open)) return {VB_FALSE, open.failure};
  return StoreOrientation(open, orientation);
}

std::string DefaultPrinterLine() {
  std::string device, driver, port;
  if (GetDefaultPrinter(device, driver, port) != VB_TRUE) return {};
  return device + "," + driver + "," + port;
}

platform::Module HoldDriverOf(const std::string& deviceLine) {
  std::string device, driver, port;
  if (!platform::SplitDeviceLine(deviceLine, device, driver, port)) return {};
  return platform::Module(platform::DriverFileName(driver));
}
