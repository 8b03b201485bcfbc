// The program's window layer: Qt dialogs and boxes in libquodexui.so beside
// the program, loaded only when a window must show, so that an unattended job
// never loads Qt. Here too is the one answer to whether there is a display:
// a window is only ever opened where an operator can see it.
#pragma once

#include <string>

extern "C" {

// What libquodexui.so offers, through its one entry "quodex_ui".
struct QuodexUi {
  int (*messageBox)(const char* text, int style, const char* title);
  void (*setPointer)(int busy);
  void (*beep)();
  // Shows the layout setup dialog modally on the layout of index `layout`
  // (0 to 2); returns when it has closed: non-zero. Zero when no window
  // could show after all (the reason has been reported).
  int (*showSetupDialog)(int layout);
  // Ends the window layer before the program ends.
  void (*shutdown)();
  // Whether Qt's plugin for the named platform ("xcb", "wayland") is
  // installed (non-zero: yes).
  int (*hasPlatformPlugin)(const char* name);
};

using QuodexUiEntry = const QuodexUi* (*)();
}

namespace platform {

// Whether the environment variable is set to something.
bool EnvironmentSet(const char* name);

// Whether the X server that DISPLAY names answers.
bool XServerAnswers();
// Whether a Wayland compositor answers on WAYLAND_DISPLAY's socket.
bool WaylandServerAnswers();

// The Qt platform on which a window shows to an operator, as an entry for
// QT_QPA_PLATFORM ("xcb", "wayland", or the entry of QT_QPA_PLATFORM that
// qualifies), or empty when there is none. QT_QPA_PLATFORM, when set, is
// followed: offscreen and minimal show nothing to anyone, xcb needs an X
// server that answers, wayland a compositor that answers; without it a
// Wayland session is taken before an X display. `hasPlugin` tells which of
// Qt's platform plugins are installed (null: take them all as there).
std::string VisibleQtPlatform(int (*hasPlugin)(const char* name));

// The connection a probe that answered keeps open until Qt has connected
// (an X server with no other client resets when the last one leaves);
// closed here.
void ReleaseDisplayProbe();

// True when there may be a display an operator sees (the servers answer;
// the plugins are looked at once the window layer is loaded).
bool DisplayAvailable();

// The window layer, loaded on first use; null when there is no display
// after all (no server answers, or Qt has no plugin for it), or
// libquodexui.so cannot be loaded. Without one, boxes take
// BoxWithoutDisplay. Qt itself starts on the first box or dialog.
const QuodexUi* WindowLayer();

// Only when it has been loaded already (never loads it).
const QuodexUi* LoadedWindowLayer();

// Tests that link the window layer directly hand it over here; it is then
// used as it is, on whatever platform the test runs Qt.
void SetWindowLayer(const QuodexUi* ui);

// Why no window shows to an operator on the display the environment names,
// in the report's words: there is no display at all (neither DISPLAY nor
// WAYLAND_DISPLAY is set), the display named in DISPLAY or WAYLAND_DISPLAY
// cannot be opened (named), QT_QPA_PLATFORM names a platform that shows
// nothing, or Qt's plugin for it is not installed. Empty when a window
// shows. `hasPlugin` as for VisibleQtPlatform.
std::string DisplayFailure(int (*hasPlugin)(const char* name));

// Why WindowLayer() gave no window layer: the display's failure, and the
// setup package's library (libquodexui.so beside the program, package
// quodex-setup) missing or not loadable. Empty when it gave one.
std::string WindowLayerFailure();

// The setup dialog was asked for where no window can show: the one report
// of it, "<title>: the setup dialog cannot be shown: <reason>.", on
// standard error and in the system log.
void ReportNoSetupWindow(const std::string& title, const std::string& reason);

}  // namespace platform
