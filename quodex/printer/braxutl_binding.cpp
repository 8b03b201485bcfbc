#include "quodex/printer/braxutl_binding.h"

#include "platform/errors.h"
#include "platform/modules.h"

namespace {

constexpr const char* LIBRARY_NAME = "BRAXUTL.DLL";

// The library's exports, as the library defines them: the target's result
// comes back whole in 32 bits.
using CallProcExtEntry = std::int32_t (*)(EXTDEVICEMODEPROC, std::uint16_t, std::uint16_t, DEVMODE*,
                                          const char*, const char*, const DEVMODE*, const char*,
                                          std::uint16_t);
using CallProcStdEntry = std::int32_t (*)(DEVICEMODEPROC, std::uint16_t, std::uint16_t, const char*,
                                          const char*);

// The library, loaded on first use and kept until the program ends. A
// failed load is tried again on the next call, as a declared library
// procedure is.
HINSTANCE Library() {
  static HINSTANCE library = 0;
  if (library == 0) {
    const HINSTANCE h = LoadLibrary(LIBRARY_NAME);
    if (h < 32) RaiseError(ERR_DLL_LOAD);
    library = h;
  }
  return library;
}

template <typename Entry>
Entry Bind(const char* name) {
  FARPROC proc = GetProcAddress(Library(), name);
  if (proc == nullptr) RaiseError(ERR_DLL_ENTRY);
  return reinterpret_cast<Entry>(proc);
}

}  // namespace

std::int16_t CallProcExt(EXTDEVICEMODEPROC target, std::uint16_t window, std::uint16_t module,
                         DEVMODE* output, const char* device, const char* port, const DEVMODE* input,
                         const char* profile, std::uint16_t mode) {
  static CallProcExtEntry entry = nullptr;
  if (entry == nullptr) entry = Bind<CallProcExtEntry>("CALLPROCEXT");
  // Declared with a 16-bit result: the low word of what the target answered.
  return static_cast<std::int16_t>(entry(target, window, module, output, device, port, input, profile, mode));
}

std::int16_t CallProcStd(DEVICEMODEPROC target, std::uint16_t window, std::uint16_t module,
                         const char* device, const char* port) {
  static CallProcStdEntry entry = nullptr;
  if (entry == nullptr) entry = Bind<CallProcStdEntry>("CALLPROCSTD");
  return static_cast<std::int16_t>(entry(target, window, module, device, port));
}
