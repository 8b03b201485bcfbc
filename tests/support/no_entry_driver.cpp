// NOENTRY.DRV: a loadable module without an "EXTDEVICEMODE" entry (and
// without the utility library's entries, so it also stands in for a
// libbraxutl.so that lacks them).
#include <stdint.h>

extern "C" __attribute__((visibility("default"))) int32_t DEVICEMODE(uint16_t, uint16_t, const char*,
                                                                     const char*) {
  return 1;
}
