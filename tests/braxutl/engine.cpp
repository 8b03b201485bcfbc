// A stand-in database engine for the error-hook tests. Built three times:
// as librdm330.so and libvista.so (each answering its own status) and as an
// engine without the DT_SET_DBERR entry. The entry reports what it got on
// standard output and then calls the error procedure with a report, as an
// engine does when something goes wrong.
#include <cinttypes>
#include <cstdint>
#include <cstdio>

#include "braxutl/braxutl.h"

#ifndef ENGINE_NO_ENTRY
extern "C" __attribute__((visibility("default"))) int32_t DT_SET_DBERR(DBERRORPROCTYPE errorProcedure,
                                                                       uint32_t clientArgument) {
  std::printf("engine=%s proc=%p arg=%08" PRIx32 "\n", ENGINE_NAME, reinterpret_cast<void*>(errorProcedure),
              clientArgument);
  std::fflush(stdout);
  errorProcedure(-4, 0xCAFEF00Du);
  std::printf("engine=%s reported\n", ENGINE_NAME);
  std::fflush(stdout);
  return ENGINE_RESULT;
}
#else
extern "C" __attribute__((visibility("default"))) int32_t DT_OTHER_ENTRY(void) { return 0; }
#endif
