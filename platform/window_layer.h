// The program's window layer: Qt dialogs and boxes in libquodexui.so beside
// the program, loaded only when a window must show, so that an unattended job
// never loads Qt.
#pragma once

extern "C" {

// What libquodexui.so offers, through its one entry "quodex_ui".
struct QuodexUi {
  int (*messageBox)(const char* text, int style, const char* title);
  void (*setPointer)(int busy);
  void (*beep)();
  // Shows the layout setup dialog modally; returns when it has closed.
  void (*showSetupDialog)();
  // Ends the window layer before the program ends.
  void (*shutdown)();
};

using QuodexUiEntry = const QuodexUi* (*)();
}

namespace platform {

// True when a display is there that Qt can open: an X11 or Wayland session,
// or an explicit QT_QPA_PLATFORM (offscreen in tests).
bool DisplayAvailable();

// The window layer, loaded on first use; null without a display or when
// libquodexui.so cannot be loaded.
const QuodexUi* WindowLayer();

// Only when it has been loaded already (never loads it).
const QuodexUi* LoadedWindowLayer();

// Tests that link the window layer directly hand it over here.
void SetWindowLayer(const QuodexUi* ui);

}  // namespace platform
