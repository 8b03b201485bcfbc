// A test fixture standing in for the utility library's procedure-call
// bridge (libbraxutl.so) in a test's program folder, used only while the
// build has no real library to copy. It has the bridge's two exports with
// the library's argument lists: each calls the target with the arguments
// that follow and returns its result.
#include <stdint.h>

#include "drivers/driver.h"

#define EXPORT extern "C" __attribute__((visibility("default")))

typedef int32_t (*DEVICEMODEPROC)(uint16_t, uint16_t, const char*, const char*);

EXPORT int32_t CALLPROCEXT(EXTDEVICEMODEPROC target, uint16_t window, uint16_t module, DEVMODE* output,
                           const char* device, const char* port, const DEVMODE* input, const char* profile,
                           uint16_t mode) {
  return target ? target(window, module, output, device, port, input, profile, mode) : 0;
}

EXPORT int32_t CALLPROCSTD(DEVICEMODEPROC target, uint16_t window, uint16_t module, const char* device,
                           const char* port) {
  return target ? target(window, module, device, port) : 0;
}
