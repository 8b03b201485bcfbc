// The window layer that libquodexui.so offers the program (platform/window_layer.h):
// Qt message boxes, the busy pointer, the beep and the setup dialog. Qt is
// started on the first box or dialog, and ended when the program ends.
#pragma once

#include "platform/window_layer.h"

extern "C" __attribute__((visibility("default"))) const QuodexUi* quodex_ui();

// Starts Qt when it is not running yet, on the platform where an operator
// sees its windows (platform::VisibleQtPlatform) and on no other; false when
// there is none.
bool EnsureApplication();
