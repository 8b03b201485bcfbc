// Global memory blocks with the Windows contract over the C heap.
#pragma once

#include <cstdint>

using HGLOBAL = std::uint16_t;

constexpr std::uint16_t GMEM_FIXED = 0x0000;
constexpr std::uint16_t GMEM_MOVEABLE = 0x0002;
constexpr std::uint16_t GMEM_ZEROINIT = 0x0040;
constexpr std::uint16_t GHND = GMEM_MOVEABLE | GMEM_ZEROINIT;

// 0 when the block cannot be had. A size of 0 gives a handle whose block
// cannot be locked; a size above 16 MiB (a negative 16-bit size widened with
// its sign among them) cannot be allocated.
HGLOBAL GlobalAlloc(std::uint16_t flags, std::uint32_t bytes);
void* GlobalLock(HGLOBAL block);
bool GlobalUnlock(HGLOBAL block);
HGLOBAL GlobalFree(HGLOBAL block);  // 0 on success, the handle on failure
std::uint32_t GlobalSize(HGLOBAL block);
void hmemcpy(void* dest, const void* src, long bytes);

namespace platform {

// A global block, allocated and locked; unlocked and freed when it goes.
// handle() is 0 when it could not be allocated, pointer() null when it could
// not be locked.
class LockedBlock {
 public:
  LockedBlock() = default;
  LockedBlock(std::uint16_t flags, std::uint32_t bytes)
      : handle_(GlobalAlloc(flags, bytes)), pointer_(handle_ != 0 ? GlobalLock(handle_) : nullptr) {}
  ~LockedBlock() {
    if (pointer_ != nullptr) GlobalUnlock(handle_);
    if (handle_ != 0) GlobalFree(handle_);
  }
  LockedBlock(const LockedBlock&) = delete;
  LockedBlock& operator=(const LockedBlock&) = delete;

  HGLOBAL handle() const { return handle_; }
  void* pointer() const { return pointer_; }

 private:
  HGLOBAL handle_ = 0;
  void* pointer_ = nullptr;
};

// Sets the C heap for a program that runs for one job: blocks of up to
// 32 MiB come from the heap instead of a mapping each, and the heap grows
// and shrinks by 1 MiB at a time. A one-page job then makes no mapping for
// its compressor and its output buffer and no system call to give them back
// (3 % of its time here), and a long job reuses the pages of the blocks it
// frees instead of having new ones zeroed. Called first thing by the program.
void SetHeapForOneJob();

}  // namespace platform
