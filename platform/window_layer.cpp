/*
 * Finds out whether a Qt window can show to an operator and, if so, loads the library that draws
 * it. WindowLayer asks the display servers first, then loads the library, then asks again with the
 * library's own plugin test; the result, or the reason for a failure, stays in one shared Layer.
 * Choosing a platform and explaining a failure are separate walks over the same environment
 * variables, so a rule changed in EntryShows must be changed in EntryFailure too. An X probe that
 * answers leaves its connection in a shared HeldProbe until ReleaseDisplayProbe is called.
 */
#include "platform/window_layer.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "platform/modules.h"
#include "platform/progdir.h"
#include "platform/system_log.h"

namespace platform {
namespace {

// Three states: not tried yet, tried without success (ui null, failure says why), and in use (ui
// set). A failed try is not repeated.
struct Layer {
  const QuodexUi* ui = nullptr;
  bool tried = false;
  std::string failure;  // why there is none, once tried
};

Layer& TheLayer() {
  static Layer layer;
  return layer;
}

class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// The connection of the last X server probe that answered. It stays open
// until Qt has connected: an X server without other clients resets when the
// last one leaves, and a connection made during that reset fails.
struct HeldProbe {
  Module xcb;
  void* connection = nullptr;
  void (*disconnect)(void*) = nullptr;
  ~HeldProbe() { Release(); }
  // The disconnect function lives in the library that xcb holds, so the connection is closed
  // before the module is let go. Clearing the pointer makes a second call, such as the
  // destructor's, do nothing.
  void Release() {
    if (connection && disconnect) disconnect(connection);
    connection = nullptr;
    xcb.reset();
  }
};

HeldProbe& Probe() {
  static HeldProbe probe;
  return probe;
}

std::string Environment(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

// A null function counts each plugin as installed; that is how the display is judged before the
// window layer is loaded.
bool HasPlugin(int (*hasPlugin)(const char*), const std::string& name) {
  return hasPlugin == nullptr || hasPlugin(name.c_str()) != 0;
}

// One entry of QT_QPA_PLATFORM ("xcb", "wayland-egl", "xcb:option=value"):
// whether a window on it shows to an operator.
bool EntryShows(const std::string& entry, int (*hasPlugin)(const char*)) {
  // Without a colon, find gives npos and the whole entry is the name; "xcb:option=value" gives
  // "xcb".
  const std::string name = entry.substr(0, entry.find(':'));
  if (name.empty() || name == "offscreen" || name.starts_with("minimal")) return false;
  if (!HasPlugin(hasPlugin, name)) return false;
  if (name == "xcb") return XServerAnswers();
  if (name.starts_with("wayland")) return WaylandServerAnswers();
  return true;  // a platform of its own (a frame buffer, a VNC server) the operator chose
}

}  // namespace

bool EnvironmentSet(const char* name) {
  const char* v = std::getenv(name);
  return v != nullptr && *v != '\0';
}

bool XServerAnswers() {
  if (!EnvironmentSet("DISPLAY")) return false;
  // Without libxcb, Qt's X platform cannot run either.
  Module xcb("libxcb.so.1");
  if (!xcb.loaded()) return false;
  auto connect = xcb.entry<void* (*)(const char*, int*)>("xcb_connect");
  auto hasError = xcb.entry<int (*)(void*)>("xcb_connection_has_error");
  auto disconnect = xcb.entry<void (*)(void*)>("xcb_disconnect");
  if (!connect || !hasError || !disconnect) return false;
  void* connection = connect(nullptr, nullptr);
  // xcb_connect hands back an object even when it could not connect, so only the error query
  // tells, and a failed connection must still be disconnected.
  const bool answers = connection != nullptr && hasError(connection) == 0;
  if (!answers) {
    if (connection) disconnect(connection);
    return false;
  }
  HeldProbe& held = Probe();
  // The new connection is already open here, so closing the older one never leaves the X server
  // without a client in between.
  held.Release();
  // The module moves along with its connection; left in the local variable, it would go at the
  // return while the connection is still held.
  held.xcb = std::move(xcb);
  held.connection = connection;
  held.disconnect = disconnect;
  return true;
}

bool WaylandServerAnswers() {
  const std::string display = Environment("WAYLAND_DISPLAY");
  if (display.empty()) return false;
  std::string path = display;
  // An absolute name is the socket's path itself; any other is looked up in the runtime folder:
  // "wayland-0" with /run/user/1000 gives /run/user/1000/wayland-0.
  if (display.front() != '/') {
    const std::string runtime = Environment("XDG_RUNTIME_DIR");
    if (runtime.empty()) return false;
    path = runtime + "/" + display;
  }
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The copy below takes the ending zero along, so the path must be shorter than sun_path.
  if (path.size() >= sizeof(address.sun_path)) return false;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  const Descriptor fd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (fd.get() < 0) return false;
  // An accepted connection is answer enough. It closes at the return; unlike the X probe, nothing
  // is held for Qt.
  return connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
}

// Once QT_QPA_PLATFORM is set it alone decides: when none of its entries shows, the result is
// empty even if DISPLAY or WAYLAND_DISPLAY would serve. The entry comes back with its options:
// "offscreen;xcb:a=b" gives "xcb:a=b" when the X server answers.
std::string VisibleQtPlatform(int (*hasPlugin)(const char*)) {
  const std::string chosen = Environment("QT_QPA_PLATFORM");
  if (!chosen.empty()) {
    // A list of platforms to try, in order.
    std::string_view rest = chosen;
    while (!rest.empty()) {
      const std::size_t end = rest.find(';');
      const std::string entry(rest.substr(0, end));
      if (EntryShows(entry, hasPlugin)) return entry;
      // The last entry has no semicolon after it and ends the loop; otherwise the semicolon is
      // skipped. An empty entry, as in "xcb;;wayland", is refused by EntryShows.
      rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    }
    return {};
  }
  if (EnvironmentSet("WAYLAND_DISPLAY") && EntryShows("wayland", hasPlugin)) return "wayland";
  if (EnvironmentSet("DISPLAY") && EntryShows("xcb", hasPlugin)) return "xcb";
  return {};
}

void ReleaseDisplayProbe() { Probe().Release(); }

// Not a mere query: when an X server answers, its connection stays held afterwards, until
// ReleaseDisplayProbe or a newer probe closes it.
bool DisplayAvailable() { return !VisibleQtPlatform(nullptr).empty(); }

namespace {

std::string Quoted(const std::string& text) { return "\"" + text + "\""; }

// Why the X display named in DISPLAY shows nothing; empty when it answers.
std::string XFailure() {
  const std::string display = Environment("DISPLAY");
  if (display.empty()) return "DISPLAY is not set";
  if (XServerAnswers()) return {};
  std::string why = "the display " + Quoted(display) + " named in DISPLAY cannot be opened";
  // XServerAnswers gives the same false for a missing library and for a silent server, so the
  // library is tried once more to tell them apart.
  if (!Module("libxcb.so.1").loaded()) return why + " (libxcb.so.1 is not installed)";
  return why + " (no X server answers there, or it does not let this user in)";
}

// Why the Wayland display named in WAYLAND_DISPLAY shows nothing; empty when
// a compositor answers.
std::string WaylandFailure() {
  const std::string display = Environment("WAYLAND_DISPLAY");
  if (display.empty()) return "WAYLAND_DISPLAY is not set";
  if (WaylandServerAnswers()) return {};
  std::string why = "the Wayland display " + Quoted(display) + " named in WAYLAND_DISPLAY cannot be opened";
  if (display.front() != '/' && Environment("XDG_RUNTIME_DIR").empty())
    return why + " (XDG_RUNTIME_DIR is not set)";
  return why + " (no compositor answers there)";
}

// Why a window on one entry of QT_QPA_PLATFORM shows nothing; empty when it
// shows.
std::string EntryFailure(const std::string& entry, int (*hasPlugin)(const char*)) {
  const std::string name = entry.substr(0, entry.find(':'));
  if (name.empty() || name == "offscreen" || name.starts_with("minimal"))
    return "QT_QPA_PLATFORM names " + Quoted(name) + ", which shows no window to anyone";
  if (!HasPlugin(hasPlugin, name)) {
    const char* package = name == "xcb"                 ? " (package libqt6gui6)"
                          : name.starts_with("wayland") ? " (package qt6-wayland)"
                                                        : "";
    return "Qt's platform plugin " + Quoted(name) + " is not installed" + package;
  }
  if (name == "xcb") return XFailure();
  if (name.starts_with("wayland")) return WaylandFailure();
  return {};
}

// Why the setup package's library does not serve; empty when it does.
std::string LibraryFailure(const Module& module, const std::string& path) {
  // The causes are told apart in order: no file, a file that does not load, and a library that
  // loads but lacks a usable entry. The first case never looks at `module`, so a caller that knows
  // the file is missing may pass an empty one.
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0)
    return "the setup package is not installed: " + Quoted(path) + " is missing (package quodex-setup)";
  if (!module.loaded()) {
    const std::string why = LastLoadError();
    return Quoted(path) + " cannot be loaded" + (why.empty() ? std::string() : ": " + why) +
           " (reinstall package quodex-setup)";
  }
  return Quoted(path) + " is not the setup package's library (reinstall package quodex-setup)";
}

std::string Joined(const std::string& a, const std::string& b) {
  // The separator appears only between two texts that both say something.
  return a.empty() ? b : b.empty() ? a : a + "; " + b;
}

}  // namespace

std::string DisplayFailure(int (*hasPlugin)(const char*)) {
  std::string why;
  const std::string chosen = Environment("QT_QPA_PLATFORM");
  if (!chosen.empty()) {
    std::string_view rest = chosen;
    while (!rest.empty()) {
      const std::size_t end = rest.find(';');
      const std::string failure = EntryFailure(std::string(rest.substr(0, end)), hasPlugin);
      // One entry that shows is enough, so the reasons gathered from the entries before it are
      // dropped.
      if (failure.empty()) {
        why.clear();
        break;
      }
      why = Joined(why, failure);
      rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    }
  } else if (!EnvironmentSet("WAYLAND_DISPLAY") && !EnvironmentSet("DISPLAY")) {
    why = "there is no display (neither DISPLAY nor WAYLAND_DISPLAY is set)";
  } else {
    // An empty text here means either that the variable is not set or that the display shows,
    // which is why the test below asks for the variable again.
    const std::string wayland = EnvironmentSet("WAYLAND_DISPLAY") ? EntryFailure("wayland", hasPlugin) : "";
    const std::string x = EnvironmentSet("DISPLAY") ? EntryFailure("xcb", hasPlugin) : "";
    // A display that shows is enough.
    if ((EnvironmentSet("WAYLAND_DISPLAY") && wayland.empty()) || (EnvironmentSet("DISPLAY") && x.empty()))
      why.clear();
    else
      why = Joined(wayland, x);
  }
  // The probes above served only to find the reason, and one that answered would otherwise keep
  // its connection open.
  ReleaseDisplayProbe();
  return why;
}

// Also empty before the first call of WindowLayer, as no reason has been stored by then.
std::string WindowLayerFailure() { return TheLayer().ui ? std::string() : TheLayer().failure; }

const QuodexUi* WindowLayer() {
  Layer& layer = TheLayer();
  if (layer.ui || layer.tried) return layer.ui;
  // Set before any work, so each failure below is final for this process: a display that starts
  // later is not noticed.
  layer.tried = true;
  const std::string path = ProgramDirectory() + "/libquodexui.so";
  if (!DisplayAvailable()) {
    // Both what there is to mend: the display, and the package.
    struct stat st {};
    // The library is only checked for being there, not loaded, so both faults can be reported at
    // once without bringing in Qt.
    layer.failure =
        Joined(DisplayFailure(nullptr), ::stat(path.c_str(), &st) == 0 ? "" : LibraryFailure(Module(), path));
    return nullptr;
  }
  Module module(path);
  auto entry = module.entry<QuodexUiEntry>("quodex_ui");
  const QuodexUi* ui = entry ? entry() : nullptr;
  // A table without the plugin test is refused, because VisibleQtPlatform would take the null
  // pointer to mean that all plugins are there.
  if (ui == nullptr || ui->hasPlatformPlugin == nullptr) {
    layer.failure = LibraryFailure(module, path);
    ReleaseDisplayProbe();
    return nullptr;
  }
  // The first look took the plugins for granted. This one can turn down a display whose server
  // answers but whose Qt plugin is not installed.
  if (VisibleQtPlatform(ui->hasPlatformPlugin).empty()) {
    layer.failure = DisplayFailure(ui->hasPlatformPlugin);
    ReleaseDisplayProbe();
    return nullptr;
  }
  // Stored only after the last test, so a failed try leaves no pointer into a library that is let
  // go. The X probe is not released on this path, since Qt has yet to connect.
  layer.ui = ui;
  // A layer in use stays loaded until the program ends: Qt's own end work
  // runs after ours.
  module.release();
  return layer.ui;
}

const QuodexUi* LoadedWindowLayer() { return TheLayer().ui; }

// Marking it as tried makes WindowLayer return this pointer as it is, even a null one, without
// probing a display or loading the library.
void SetWindowLayer(const QuodexUi* ui) {
  TheLayer().ui = ui;
  TheLayer().tried = true;
}

void ReportNoSetupWindow(const std::string& title, const std::string& reason) {
  const std::string text =
      title + ": the setup dialog cannot be shown: " + (reason.empty() ? "there is no display" : reason) +
      ".";
  std::fprintf(stderr, "%s\n", text.c_str());
  std::fflush(stderr);
  SystemLog(LOG_ERR, text);
}

}  // namespace platform
