/*
 * Deflates finished pages on worker threads and hands them back in submission order. Submit fills
 * a ring slot, a worker or the waiting job's thread claims it through DeflateNext, and Oldest
 * returns it until Release frees it for reuse. The mutex covers the claims and the done flags,
 * while the deflating itself runs unlocked.
 */
#include "platform/print/page_deflater.h"

#include <libdeflate.h>

#include <new>

#include "platform/errors.h"

namespace platform::pdf {

void CompressorRelease::operator()(libdeflate_compressor* c) const { libdeflate_free_compressor(c); }

CompressorPtr NewCompressor(int level) {
  CompressorPtr c{libdeflate_alloc_compressor(level)};
  if (!c) RaiseError(ERR_OUT_OF_MEMORY);
  return c;
}

std::size_t Deflate(libdeflate_compressor* c, std::string_view data, std::vector<char>& packed) {
  const std::size_t bound = libdeflate_zlib_compress_bound(c, data.size());
  if (packed.size() < bound) packed.resize(bound);
  return libdeflate_zlib_compress(c, data.data(), data.size(), packed.data(), packed.size());
}

PageDeflater::PageDeflater(int workers, int level) : ring_(static_cast<std::size_t>(2 * workers + 2)) {
  // Every compressor exists before the first thread starts, as the workers index this vector
  // without the lock.
  for (int i = 0; i < workers; ++i) compressors_.push_back(NewCompressor(level));
  try {
    for (int i = 0; i < workers; ++i) threads_.emplace_back([this, i] { Work(compressors_[i].get()); });
  } catch (...) {
    // The destructor does not run when a constructor throws, and destroying a joinable thread
    // would end the process.
    Stop();
    throw;
  }
}

PageDeflater::~PageDeflater() { Stop(); }

// The caller must make sure the ring is not Full, or an unreleased page is overwritten.
void PageDeflater::Submit(const std::string& content, std::uint32_t contents, std::uint32_t page) {
  // The slot is free: no worker looks at it until it is counted in.
  Slot& slot = ring_[submitted_ % ring_.size()];
  slot.content.assign(content);
  slot.contents = contents;
  slot.page = page;
  slot.done = slot.failed = false;
  {
    std::lock_guard lock(mutex_);
    ++submitted_;
  }
  work_.notify_one();
}

PageDeflater::Slot* PageDeflater::Oldest(bool wait, libdeflate_compressor* helper) {
  if (Empty()) return nullptr;
  Slot& oldest = ring_[released_ % ring_.size()];
  std::unique_lock lock(mutex_);
  while (!oldest.done) {
    if (!wait) return nullptr;
    // Once all pages are taken, the oldest is in a worker's hands and only sleeping is left.
    if (taken_ < submitted_)
      DeflateNext(lock, helper);
    else
      done_.wait(lock);
  }
  return &oldest;
}

void PageDeflater::Work(libdeflate_compressor* compressor) {
  std::unique_lock lock(mutex_);
  for (;;) {
    work_.wait(lock, [&] { return stop_ || taken_ < submitted_; });
    if (stop_) return;
    DeflateNext(lock, compressor);
  }
}

void PageDeflater::DeflateNext(std::unique_lock<std::mutex>& lock, libdeflate_compressor* compressor) {
  // With 8 slots, page counter 9 lands in slot 1.
  Slot& slot = ring_[taken_++ % ring_.size()];
  lock.unlock();
  std::size_t size = 0;
  try {
    size = Deflate(compressor, slot.content, slot.packed);
  } catch (const std::bad_alloc&) {
    // reported by the job's thread as out of memory
  }
  lock.lock();
  slot.packedSize = size;
  // A zlib stream is never empty, so 0 also covers the caught bad_alloc.
  slot.failed = size == 0;
  slot.done = true;
  done_.notify_all();
}

void PageDeflater::Stop() noexcept {
  {
    std::lock_guard lock(mutex_);
    // Set under the mutex, so a worker about to sleep cannot miss it.
    stop_ = true;
  }
  work_.notify_all();
  for (auto& t : threads_) t.join();
  threads_.clear();
}

}  // namespace platform::pdf
