/*
 * Hands out memory blocks by 16-bit handle from one process-wide table, where a handle is the
 * slot's index plus one, so that 0 is free to mean failure. Locking, unlocking, sizing and freeing
 * share one lookup, which turns away a handle that is out of range or already freed. Freed slots
 * are filled again, lowest first, so an old handle may later name a new block.
 */
#include "platform/memory.h"

#include <malloc.h>

#include <cstring>
#include <memory>
#include <new>
#include <vector>

namespace {

constexpr std::uint32_t LARGEST_BLOCK = 16u * 1024 * 1024;
constexpr HGLOBAL FIRST_HANDLE = 1;

struct Block {
  std::unique_ptr<unsigned char[]> bytes;
  std::uint32_t size = 0;
  int locks = 0;
  bool used = false;
};

std::vector<Block>& Blocks() {
  static std::vector<Block> blocks;
  return blocks;
}

Block* Find(HGLOBAL h) {
  auto& blocks = Blocks();
  if (h < FIRST_HANDLE || h - FIRST_HANDLE >= static_cast<int>(blocks.size())) return nullptr;
  Block& b = blocks[h - FIRST_HANDLE];
  return b.used ? &b : nullptr;
}

}  // namespace

HGLOBAL GlobalAlloc(std::uint16_t flags, std::uint32_t bytes) {
  if (bytes > LARGEST_BLOCK) return 0;
  Block block;
  block.used = true;
  block.size = bytes;
  if (bytes > 0) {
    block.bytes.reset(new (std::nothrow) unsigned char[bytes]);
    if (!block.bytes) return 0;
    if (flags & GMEM_ZEROINIT) std::memset(block.bytes.get(), 0, bytes);
  }
  auto& blocks = Blocks();
  for (size_t i = 0; i < blocks.size(); ++i) {
    if (!blocks[i].used) {
      blocks[i] = std::move(block);
      return static_cast<HGLOBAL>(FIRST_HANDLE + i);
    }
  }
  // Keeps handles within 16 bits: the table stops at 65534 slots, the last of them handle 0xFFFE.
  if (blocks.size() >= 0xFFFF - FIRST_HANDLE) return 0;
  blocks.push_back(std::move(block));
  return static_cast<HGLOBAL>(FIRST_HANDLE + blocks.size() - 1);
}

void* GlobalLock(HGLOBAL h) {
  Block* b = Find(h);
  if (b == nullptr || b->size == 0) return nullptr;
  ++b->locks;
  return b->bytes.get();
}

bool GlobalUnlock(HGLOBAL h) {
  Block* b = Find(h);
  if (b == nullptr || b->locks == 0) return false;
  // True while other locks remain; the last unlock answers false, as a bad handle does.
  return --b->locks > 0;
}

HGLOBAL GlobalFree(HGLOBAL h) {
  Block* b = Find(h);
  if (b == nullptr) return h;
  *b = Block{};
  return 0;
}

std::uint32_t GlobalSize(HGLOBAL h) {
  Block* b = Find(h);
  return b ? b->size : 0;
}

void hmemcpy(void* dest, const void* src, long bytes) {
  // Source and destination may overlap. A negative length copies nothing instead of turning into a
  // huge size_t.
  if (bytes > 0) std::memmove(dest, src, static_cast<size_t>(bytes));
}

namespace platform {

void SetHeapForOneJob() {
  mallopt(M_MMAP_THRESHOLD, 32 << 20);
  mallopt(M_TOP_PAD, 1 << 20);
}

}  // namespace platform
