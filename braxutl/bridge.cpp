// The procedure-call bridge: calls a procedure whose address the caller
// learned at run time, with the argument list of a driver's device-mode entry.
//
// Every argument goes to the target as it came and the target's result comes
// back as it left it. Nothing is read, converted or copied. The one thing the
// bridge refuses is a null target, which cannot be called: it gives 0, the
// answer of an entry that did nothing.
#include "braxutl/braxutl.h"

extern "C" {

int32_t CALLPROCEXT(EXTDEVICEMODEPROC target, uint16_t window, uint16_t module, DEVMODE* output,
                    const char* device, const char* port, const DEVMODE* input, const char* profile,
                    uint16_t mode) {
  if (target == nullptr) return 0;
  return target(window, module, output, device, port, input, profile, mode);
}

int32_t CALLPROCSTD(DEVICEMODEPROC target, uint16_t window, uint16_t module, const char* device,
                    const char* port) {
  if (target == nullptr) return 0;
  return target(window, module, device, port);
}

}  // extern "C"
