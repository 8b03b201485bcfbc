// A client program of libbraxutl.so, loading it by name as other programs do.
// It exports nothing of its own (so it offers no control-service dispatcher).
//   braxutl_client dbhook HEX      SETDBERRPROC(HEX): "result=N" "dberrorproc=P"
//   braxutl_client controlhwnd HEX CONTROLHWND(HEX): "hwnd=N"
#include <dlfcn.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "braxutl/braxutl.h"

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  void* lib = dlopen("libbraxutl.so.2", RTLD_NOW | RTLD_LOCAL);
  if (lib == nullptr) {
    std::fprintf(stderr, "%s\n", dlerror());
    return 3;
  }
  const auto value = static_cast<uint32_t>(std::strtoul(argv[2], nullptr, 16));
  if (std::strcmp(argv[1], "dbhook") == 0) {
    auto set = reinterpret_cast<int16_t (*)(uint32_t)>(dlsym(lib, "SETDBERRPROC"));
    if (set == nullptr) return 4;
    const int16_t result = set(value);
    std::printf("result=%d\ndberrorproc=%p\n", result, dlsym(lib, "DBERRORPROC"));
  } else if (std::strcmp(argv[1], "controlhwnd") == 0) {
    auto hwnd = reinterpret_cast<uint16_t (*)(uint32_t)>(dlsym(lib, "CONTROLHWND"));
    if (hwnd == nullptr) return 4;
    std::printf("hwnd=%u\n", static_cast<unsigned>(hwnd(value)));
  } else {
    return 2;
  }
  std::fflush(stdout);
  dlclose(lib);
  return 0;
}
