// Deflating page content: a compressor per thread, and the worker threads
// that deflate a long document's finished pages while the job's thread
// builds the next ones.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

struct libdeflate_compressor;

namespace platform::pdf {

struct CompressorRelease {
  void operator()(libdeflate_compressor* c) const;
};
using CompressorPtr = std::unique_ptr<libdeflate_compressor, CompressorRelease>;

// A zlib compressor at `level` (1..12); out of memory (7) when none can be made.
CompressorPtr NewCompressor(int level);

// Deflates `data` into `packed` (grown to the bound when short, never
// shrunk, so a reused buffer is not filled again); the compressed size, 0 on
// failure.
std::size_t Deflate(libdeflate_compressor* c, std::string_view data, std::vector<char>& packed);

// Finished pages deflated by worker threads. The job's thread hands each
// page over in order and takes them back in the same order; a worker takes
// the oldest page not yet taken. The ring holds a few pages, so memory stays
// at a few pages whatever the document's length; a full ring makes the
// job's thread wait for its oldest page.
class PageDeflater {
 public:
  struct Slot {
    std::string content;
    std::vector<char> packed;
    std::size_t packedSize = 0;
    std::uint32_t contents = 0, page = 0;  // object numbers
    bool done = false;
    bool failed = false;
  };

  // Starts `workers` threads deflating at `level`; raises std::system_error
  // when no thread can be had.
  PageDeflater(int workers, int level);
  ~PageDeflater();
  PageDeflater(const PageDeflater&) = delete;
  PageDeflater& operator=(const PageDeflater&) = delete;

  bool Full() const { return submitted_ - released_ == ring_.size(); }
  bool Empty() const { return submitted_ == released_; }

  // Queues a copy of the page in `content`. (Copied, not swapped: the
  // caller's buffer stays in its own processor's cache, where the next page
  // is built byte by byte.)
  void Submit(const std::string& content, std::uint32_t contents, std::uint32_t page);

  // The oldest page not yet released; null when there is none, or when it
  // is not deflated yet and not `wait`. While it waits, the caller deflates
  // pages no worker has taken yet with `helper`, rather than sleep.
  Slot* Oldest(bool wait, libdeflate_compressor* helper);
  void Release() { ++released_; }

 private:
  void Work(libdeflate_compressor* compressor);
  // Takes the oldest page not taken yet and deflates it, without the lock.
  void DeflateNext(std::unique_lock<std::mutex>& lock, libdeflate_compressor* compressor);
  void Stop() noexcept;

  std::vector<Slot> ring_;
  std::vector<CompressorPtr> compressors_;
  std::vector<std::thread> threads_;
  std::mutex mutex_;
  std::condition_variable work_, done_;
  // Counters of pages: handed over, taken by a worker (under the mutex),
  // and given back to the job's thread (the job's thread only).
  std::size_t submitted_ = 0, taken_ = 0, released_ = 0;
  bool stop_ = false;
};

}  // namespace platform::pdf
