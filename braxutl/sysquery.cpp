// System queries: the environment, the version text, the disk cache and a
// control's window.
#include <dlfcn.h>
#include <unistd.h>

#include <cstring>

#include "braxutl/braxutl.h"

extern char** environ;

namespace {

// The disk-cache request (multiplex 4A10h). No cache answers it here, so the
// request's AX comes back as it went out.
constexpr int16_t CACHE_REQUEST = 0x4A10;

}  // namespace

extern "C" {

// Only an entry that begins with the whole name and then "=" is the
// variable's: PATH does not find PATHX=1, and an empty name finds nothing.
int16_t GETDOSVAR(const char* name, char* buffer) {
  if (name == nullptr || buffer == nullptr || environ == nullptr) return -1;
  const std::size_t n = std::strlen(name);
  if (n == 0) return -1;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    if (std::strncmp(*entry, name, n) == 0 && (*entry)[n] == '=') {
      std::memcpy(buffer, *entry, std::strlen(*entry) + 1);
      return 0;
    }
  }
  return -1;
}

int16_t ASKVERSION(char* buffer) {
  if (buffer == nullptr) return -1;
  std::memcpy(buffer, BRAXUTL_VERSION_TEXT, BRAXUTL_VERSION_TEXT_SIZE);
  return 0;
}

int16_t FLUSHCACHE(void) {
  ::sync();
  return CACHE_REQUEST;
}

int16_t ISSMARTDRIVEINSTALLED(void) { return 0; }

uint16_t CONTROLHWND(uint32_t control) {
  auto service = reinterpret_cast<BRAX_CONTROLSERVICEPROC>(dlsym(RTLD_DEFAULT, BRAX_CONTROLSERVICE_NAME));
  if (service == nullptr) return 0;
  return static_cast<uint16_t>(service(BRAX_SERVICE_CONTROLHWND, control));
}

}  // extern "C"
