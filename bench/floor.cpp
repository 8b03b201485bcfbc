// The floor a print job of a listing cannot go below, for bench/run.sh:
//
//   floor FILE [THREADS]
//
// It does the least any such job must: it reads the file twice, once to
// measure its longest line and once to take it page by page (a page ends at
// a form feed, or after 64 lines), and deflates each page's text with
// libdeflate at the level the job's pages use, on THREADS threads (default:
// every processor it may run on), the pages taken in turn by whichever
// thread is free. Nothing is laid out, converted or written; it prints the
// longest line, the pages and the deflated bytes.
#include <fcntl.h>
#include <libdeflate.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

constexpr int LEVEL = 1;  // as the job's page content
constexpr int LINES_A_PAGE = 64;
constexpr std::size_t BLOCK = 124 * 1024;

// The ends of the lines in `data`: each line feed or form feed, found with
// memchr, `on` called with each end and the character there.
template <typename On>
void LineEnds(const char* data, std::size_t size, On on) {
  const char* p = data;
  const char* end = data + size;
  while (p < end) {
    const char* lf = static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)));
    const char* stop = lf ? lf : end;
    // Form feeds are rare: looked for within the line only.
    for (const char* ff;
         (ff = static_cast<const char*>(std::memchr(p, '\f', static_cast<std::size_t>(stop - p))));) {
      on(ff, '\f');
      p = ff + 1;
    }
    if (!lf) break;
    on(lf, '\n');
    p = lf + 1;
  }
}

// Pass one: the longest line, read in blocks (a line across two blocks is
// measured in two parts, which a floor may).
std::size_t LongestLine(int fd) {
  std::vector<char> block(BLOCK);
  std::size_t longest = 0;
  for (ssize_t n; (n = read(fd, block.data(), block.size())) > 0;) {
    const char* last = block.data();
    LineEnds(block.data(), static_cast<std::size_t>(n), [&](const char* at, char) {
      longest = std::max(longest, static_cast<std::size_t>(at - last));
      last = at + 1;
    });
  }
  return longest;
}

// Pass two: the whole file (into memory left unfilled until read), and
// where its pages begin.
struct Text {
  std::unique_ptr<char[]> data;
  std::size_t size = 0;
};

Text ReadAll(int fd, std::vector<std::size_t>& starts) {
  struct stat st {};
  fstat(fd, &st);
  Text text{std::make_unique_for_overwrite<char[]>(static_cast<std::size_t>(st.st_size)), 0};
  const std::size_t want = static_cast<std::size_t>(st.st_size);
  for (ssize_t n; text.size < want && (n = read(fd, text.data.get() + text.size, want - text.size)) > 0;)
    text.size += static_cast<std::size_t>(n);
  starts.push_back(0);
  int lines = 0;
  LineEnds(text.data.get(), text.size, [&](const char* at, char c) {
    if (c == '\f' || ++lines == LINES_A_PAGE) {
      starts.push_back(static_cast<std::size_t>(at - text.data.get()) + 1);
      lines = 0;
    }
  });
  if (starts.back() != text.size) starts.push_back(text.size);
  return text;
}

int Processors() {
  cpu_set_t set;
  return sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: floor FILE [THREADS]\n");
    return 2;
  }
  const int threads = argc > 2 ? std::max(1, std::atoi(argv[2])) : Processors();
  const int fd = open(argv[1], O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    std::perror(argv[1]);
    return 1;
  }
  const std::size_t longest = LongestLine(fd);
  lseek(fd, 0, SEEK_SET);
  std::vector<std::size_t> starts;
  const Text text = ReadAll(fd, starts);
  close(fd);

  const std::size_t pages = starts.size() - 1;
  std::atomic<std::size_t> next{0}, deflated{0};
  auto work = [&] {
    libdeflate_compressor* c = libdeflate_alloc_compressor(LEVEL);
    std::vector<char> out;
    std::size_t bytes = 0;
    for (std::size_t p; (p = next.fetch_add(1)) < pages;) {
      const std::string_view page(text.data.get() + starts[p], starts[p + 1] - starts[p]);
      out.resize(libdeflate_zlib_compress_bound(c, page.size()));
      bytes += libdeflate_zlib_compress(c, page.data(), page.size(), out.data(), out.size());
    }
    libdeflate_free_compressor(c);
    deflated += bytes;
  };
  std::vector<std::thread> pool;
  for (int i = 1; i < threads; ++i) pool.emplace_back(work);
  work();
  for (auto& t : pool) t.join();
  std::printf("%zu %zu %zu\n", longest, pages, deflated.load());
  return 0;
}
