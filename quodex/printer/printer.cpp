// The default printer and its orientation, through its driver's
// device-mode entry. Every call looks the printer up again, loads its driver
// and releases driver, lock and block before it returns, on every way out.
#include "quodex/printer/printer.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "drivers/driver.h"
#include "platform/default_printer.h"
#include "platform/memory.h"
#include "platform/modules.h"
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

  DEVMODE* buffer() const { return static_cast<DEVMODE*>(lock->pointer()); }

  // Copies the first 68 bytes of the block into `record` (only as many as
  // the block holds when the driver asked for fewer: nothing is read past
  // its end).
  void CopyPublicPart(DEVMODE& record) const {
    std::memset(&record, 0, sizeof record);
    const long available = std::min<long>(DEVMODE_PUBLIC_SIZE, static_cast<long>(GlobalSize(block->handle())));
    hmemcpy(&record, buffer(), available);
  }
};

// Steps shared by reading and setting the orientation: find the default
// printer, load its driver, find its entry, ask for the size, allocate and
// lock the block. False when any of them fails; whatever was had by then is
// released when `open` goes.
bool OpenDefaultDriver(OpenDriver& open) {
  if (GetDefaultPrinter(open.device, open.driver, open.port) != VB_TRUE) return false;
  open.driver = platform::DriverFileName(open.driver);

  open.module = platform::Module(open.driver);
  if (!open.module.loaded()) return false;

  open.entry = open.module.entry<EXTDEVICEMODEPROC>("EXTDEVICEMODE");
  if (open.entry == nullptr) return false;

  open.size = CallProcExt(open.entry, 0, open.module.handle(), nullptr, open.device.c_str(),
                          open.port.c_str(), nullptr, nullptr, 0);

  // The size widened to 32 bits with its sign: a negative size asks for a
  // block that cannot be had, a size of 0 for one that cannot be locked.
  open.block = std::make_unique<GlobalBlock>(GHND, static_cast<std::uint32_t>(static_cast<std::int32_t>(open.size)));
  if (open.block->handle() == 0) return false;

  open.lock = std::make_unique<BlockLock>(*open.block);
  return open.lock->pointer() != nullptr;
}

}  // namespace

std::int16_t GetDefaultPrinter(std::string& device, std::string& driver, std::string& port) {
  return platform::DefaultPrinter(device, driver, port) ? VB_TRUE : VB_FALSE;
}

std::int16_t GetPrinterOrientation() {
  OpenDriver open;
  if (!OpenDefaultDriver(open)) return -1;

  CallProcExt(open.entry, 0, open.module.handle(), open.buffer(), open.device.c_str(), open.port.c_str(),
              nullptr, "WIN.INI", DM_COPY);

  DEVMODE record;
  open.CopyPublicPart(record);
  return record.dmOrientation;
}

std::int16_t SetPrinterOrientation(std::int16_t orientation) {
  OpenDriver open;
  if (!OpenDefaultDriver(open)) return VB_FALSE;

  CallProcExt(open.entry, 0, open.module.handle(), open.buffer(), open.device.c_str(), open.port.c_str(),
              nullptr, nullptr, DM_COPY);

  DEVMODE record;
  open.CopyPublicPart(record);
  record.dmDriverExtra = 0;
  record.dmFields = DM_ORIENTATION;
  record.dmOrientation = orientation;

  CallProcExt(open.entry, 0, open.module.handle(), open.buffer(), open.device.c_str(), open.port.c_str(),
              &record, nullptr, DM_UPDATE | DM_MODIFY);
  return VB_TRUE;
}
