// What the units of the library share: its instance handle.
#pragma once

#include "platform/modules.h"

// The library's instance handle, recorded once when the library is loaded and
// the same for every client of the process.
extern HINSTANCE LibraryInstance;
