// The database error hook: hands the library's silent error procedure to an
// outside database engine.
#include "braxutl/braxutl.h"
#include "braxutl/library.h"
#include "platform/modules.h"

namespace {

// The engine libraries, tried in this order.
constexpr const char* ENGINE_NAMES[] = {"RDM330.DLL", "VISTA.DLL"};

// The first engine that loads; nothing loaded when none does.
platform::Module LoadEngine() {
  platform::Module engine;
  for (const char* name : ENGINE_NAMES) {
    engine = platform::Module(name);
    if (engine.loaded()) break;
  }
  return engine;
}

}  // namespace

extern "C" {

int16_t SETDBERRPROC(uint32_t clientArgument) {
  try {
    const std::uint16_t previousMode = SetErrorMode(SEM_NOOPENFILEERRORBOX);
    const platform::Module engine = LoadEngine();
    SetErrorMode(previousMode);
    if (!engine.loaded()) return 1;

    auto setErrorProc = engine.entry<DT_SET_DBERRPROC>(BRAX_ENGINE_ENTRY);
    if (setErrorProc == nullptr) return 2;

    auto procedure = reinterpret_cast<DBERRORPROCTYPE>(
        MakeProcInstance(reinterpret_cast<FARPROC>(&DBERRORPROC), LibraryInstance));
    return static_cast<int16_t>(setErrorProc(procedure, clientArgument));
  } catch (...) {
    return 1;
  }
}

void DBERRORPROC(int16_t, uint32_t) {}

}  // extern "C"
