// A client of libbraxutl.so that calls it from several threads at once, as
// a multi-threaded program does:
//   braxutl_threads LIBRARY THREADS CALLS
// Each of THREADS threads calls SETDBERRPROC, GETFILESIZE and CHANGEFILEDATE
// CALLS times, all starting together. Prints "calls=N unexpected=M"; the
// engine beside the program answers every SETDBERRPROC.
#include <dlfcn.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

int main(int argc, char** argv) {
  if (argc != 4) return 2;
  void* lib = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  if (lib == nullptr) {
    std::fprintf(stderr, "%s\n", dlerror());
    return 3;
  }
  auto hook = reinterpret_cast<int16_t (*)(uint32_t)>(dlsym(lib, "SETDBERRPROC"));
  auto size = reinterpret_cast<int32_t (*)(const char*)>(dlsym(lib, "GETFILESIZE"));
  auto stamp = reinterpret_cast<int16_t (*)(const char*, const char*)>(dlsym(lib, "CHANGEFILEDATE"));
  if (hook == nullptr || size == nullptr || stamp == nullptr) return 4;
  const int threads = std::atoi(argv[2]), calls = std::atoi(argv[3]);
  const std::string self = argv[0];
  std::atomic<int> ready{0}, done{0}, unexpected{0};
  std::vector<std::thread> pool;
  for (int t = 0; t < threads; ++t) {
    pool.emplace_back([&, t] {
      ++ready;
      while (ready < threads) std::this_thread::yield();
      for (int i = 0; i < calls; ++i) {
        if (hook(static_cast<uint32_t>(t * calls + i)) != 0x0330) ++unexpected;
        if (size(self.c_str()) <= 0) ++unexpected;
        if (stamp(self.c_str(), "25/12/94 13:45") != 0) ++unexpected;
        ++done;
      }
    });
  }
  for (auto& thread : pool) thread.join();
  std::fprintf(stderr, "calls=%d unexpected=%d\n", done.load(), unexpected.load());
  dlclose(lib);
  return unexpected == 0 ? 0 : 1;
}
