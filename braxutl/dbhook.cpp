// The database error hook: hands the library's silent error procedure to an
// outside database engine.
#include "braxutl/braxutl.h"
#include "braxutl/library.h"
#include "platform/modules.h"

namespace {

// The engine libraries, tried in this order.
constexpr const char* ENGINE_NAMES[] = {"RDM330.DLL", "VISTA.DLL"};

// Releases the engine reference taken by LoadLibrary on every path.
class EngineModule {
 public:
  explicit EngineModule(HINSTANCE module) : module_(module) {}
  ~EngineModule() {
    if (Loaded()) FreeLibrary(module_);
  }
  EngineModule(const EngineModule&) = delete;
  EngineModule& operator=(const EngineModule&) = delete;
  bool Loaded() const { return module_ >= 32; }
  HINSTANCE get() const { return module_; }

 private:
  HINSTANCE module_;
};

HINSTANCE LoadEngine() {
  HINSTANCE module = 0;
  for (const char* name : ENGINE_NAMES) {
    module = LoadLibrary(name);
    if (module >= 32) break;
  }
  return module;
}

}  // namespace

extern "C" {

int16_t SETDBERRPROC(uint32_t clientArgument) {
  try {
    const std::uint16_t previousMode = SetErrorMode(SEM_NOOPENFILEERRORBOX);
    EngineModule engine(LoadEngine());
    SetErrorMode(previousMode);
    if (!engine.Loaded()) return 1;

    auto setErrorProc =
        reinterpret_cast<DT_SET_DBERRPROC>(GetProcAddress(engine.get(), BRAX_ENGINE_ENTRY));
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
