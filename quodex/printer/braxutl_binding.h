// The utility library's procedure-call bridge, as the program declares it:
// bound by name to CALLPROCEXT and CALLPROCSTD of braxutl.dll (libbraxutl.so
// in the program directory) when first called. The library is not linked;
// once loaded it stays loaded until the program ends.
//
// A library that cannot be loaded raises run-time error 48, one without the
// entry raises 453. The results are the target's 16-bit result.
#pragma once

#include <cstdint>

#include "platform/driver.h"

// A driver's "DEVICEMODE" entry (the argument list CALLPROCSTD serves).
using DEVICEMODEPROC = std::int32_t (*)(std::uint16_t window, std::uint16_t module, const char* device,
                                        const char* port);

std::int16_t CallProcExt(EXTDEVICEMODEPROC target, std::uint16_t window, std::uint16_t module,
                         DEVMODE* output, const char* device, const char* port, const DEVMODE* input,
                         const char* profile, std::uint16_t mode);

std::int16_t CallProcStd(DEVICEMODEPROC target, std::uint16_t window, std::uint16_t module,
                         const char* device, const char* port);
