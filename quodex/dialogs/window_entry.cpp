#include "quodex/dialogs/window_entry.h"

#include <dlfcn.h>

#include <QApplication>
#include <QCursor>
#include <QMessageBox>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string_view>
#include <vector>

#include "platform/exit.h"
#include "platform/msgbox.h"
#include "quodex/dialogs/QUODEX.h"
#include "quodex/dialogs/controls.h"
#include "quodex/settings/helpers.h"

namespace {

constexpr int MB_ABORTRETRYIGNORE = 0x0002;
constexpr int MB_YESNOCANCEL = 0x0003;
constexpr int MB_RETRYCANCEL = 0x0005;
constexpr int MB_ICONINFORMATION = 0x0040;
constexpr int IDABORT = 3;
constexpr int IDRETRY = 4;
constexpr int IDIGNORE = 5;

struct WindowLayerState {
  std::unique_ptr<QApplication> app;  // only when this layer started Qt
  bool waitCursor = false;
  bool endRegistered = false;
};

WindowLayerState& State() {
  static WindowLayerState state;
  return state;
}

bool Set(const char* name) {
  const char* v = std::getenv(name);
  return v != nullptr && *v != '\0';
}

// Whether the X server named by DISPLAY answers. Qt ends the process when it
// cannot open its display, so a stale DISPLAY is found out here first.
bool XDisplayAnswers() {
  void* xcb = dlopen("libxcb.so.1", RTLD_NOW | RTLD_LOCAL);
  if (!xcb) return true;  // let Qt try
  using Connect = void* (*)(const char*, int*);
  using HasError = int (*)(void*);
  using Disconnect = void (*)(void*);
  auto connect = reinterpret_cast<Connect>(dlsym(xcb, "xcb_connect"));
  auto hasError = reinterpret_cast<HasError>(dlsym(xcb, "xcb_connection_has_error"));
  auto disconnect = reinterpret_cast<Disconnect>(dlsym(xcb, "xcb_disconnect"));
  bool answers = true;
  if (connect && hasError && disconnect) {
    void* c = connect(nullptr, nullptr);
    answers = c != nullptr && hasError(c) == 0;
    if (c) disconnect(c);
  }
  dlclose(xcb);
  return answers;
}

bool DisplayAnswers() {
  if (Set("QT_QPA_PLATFORM"))
    return std::string_view(std::getenv("QT_QPA_PLATFORM")).starts_with("xcb") ? XDisplayAnswers() : true;
  if (Set("DISPLAY")) return XDisplayAnswers();
  return Set("WAYLAND_DISPLAY");
}

void ApplyPointer(int busy) {
  WindowLayerState& state = State();
  if (!qobject_cast<QApplication*>(QCoreApplication::instance())) return;
  if (busy == 1 && !state.waitCursor) {
    QApplication::setOverrideCursor(QCursor(Qt::WaitCursor));
    state.waitCursor = true;
  } else if (busy == 0 && state.waitCursor) {
    QApplication::restoreOverrideCursor();
    state.waitCursor = false;
  }
}

void Shutdown() {
  WindowLayerState& state = State();
  ApplyPointer(0);
  state.app.reset();
}

int ShowQtBox(const char* text, int style, const char* title) {
  QMessageBox box;
  box.setObjectName(QStringLiteral("MessageBox"));
  box.setWindowTitle(FromAnsi(title));
  box.setTextFormat(Qt::PlainText);
  box.setText(TextWithBreaks(text));
  switch (style & 0xF0) {
    case MB_ICONSTOP: box.setIcon(QMessageBox::Critical); break;
    case MB_ICONQUESTION: box.setIcon(QMessageBox::Question); break;
    case MB_ICONEXCLAMATION: box.setIcon(QMessageBox::Warning); break;
    case MB_ICONINFORMATION: box.setIcon(QMessageBox::Information); break;
    default: box.setIcon(QMessageBox::NoIcon); break;
  }
  struct Choice {
    QMessageBox::StandardButton button;
    int answer;
  };
  std::vector<Choice> choices;
  switch (style & 0x0F) {
    case MB_OKCANCEL: choices = {{QMessageBox::Ok, IDOK}, {QMessageBox::Cancel, IDCANCEL}}; break;
    case MB_ABORTRETRYIGNORE:
      choices = {{QMessageBox::Abort, IDABORT}, {QMessageBox::Retry, IDRETRY}, {QMessageBox::Ignore, IDIGNORE}};
      break;
    case MB_YESNOCANCEL:
      choices = {{QMessageBox::Yes, IDYES}, {QMessageBox::No, IDNO}, {QMessageBox::Cancel, IDCANCEL}};
      break;
    case MB_YESNO: choices = {{QMessageBox::Yes, IDYES}, {QMessageBox::No, IDNO}}; break;
    case MB_RETRYCANCEL: choices = {{QMessageBox::Retry, IDRETRY}, {QMessageBox::Cancel, IDCANCEL}}; break;
    default: choices = {{QMessageBox::Ok, IDOK}}; break;
  }
  for (const Choice& c : choices) box.addButton(c.button);
  const std::size_t def = static_cast<std::size_t>((style & 0xF00) >> 8);
  box.setDefaultButton(choices[def < choices.size() ? def : 0].button);

  // The box is answered with the normal pointer, whatever was showing.
  const bool busy = State().waitCursor;
  ApplyPointer(0);
  box.exec();
  if (busy) ApplyPointer(1);
  const QAbstractButton* clicked = box.clickedButton();
  for (const Choice& c : choices)
    if (clicked != nullptr && clicked == box.button(c.button)) return c.answer;
  return platform::DefaultAnswer(style);
}

int UiMessageBox(const char* text, int style, const char* title) {
  if (!EnsureApplication()) {
    // No display after all: the box as it appears without one.
    const int answer = platform::DefaultAnswer(style);
    platform::WriteBoxToStderr(text, title);
    platform::WriteBoxToSystemLog(text, style, title, answer);
    return answer;
  }
  return ShowQtBox(text, style, title);
}

void UiSetPointer(int busy) { ApplyPointer(busy); }

void UiBeep() {
  if (qobject_cast<QApplication*>(QCoreApplication::instance())) {
    QApplication::beep();
  } else {
    std::fputc('\a', stderr);
    std::fflush(stderr);
  }
}

void UiShowSetupDialog() {
  if (!EnsureApplication()) {
    std::fprintf(stderr, "%s: the setup dialog needs a display.\n", APP_TITLE);
    return;
  }
  ShowQuodexForm();
}

void UiShutdown() { Shutdown(); }

const QuodexUi kWindowLayer = {UiMessageBox, UiSetPointer, UiBeep, UiShowSetupDialog, UiShutdown};

}  // namespace

bool EnsureApplication() {
  if (qobject_cast<QApplication*>(QCoreApplication::instance())) return true;
  if (QCoreApplication::instance()) return false;  // a program without widgets
  if (!DisplayAnswers()) return false;
  static int argc = 1;
  static char arg0[] = "quodex";
  static char* argv[] = {arg0, nullptr};
  WindowLayerState& state = State();
  state.app = std::make_unique<QApplication>(argc, argv);
  if (!state.endRegistered) {
    state.endRegistered = true;
    platform::AtProgramEnd(Shutdown);
  }
  // The pointer the program asked for before Qt ran.
  ApplyPointer(ScreenPointer());
  return true;
}

const QuodexUi* quodex_ui() { return &kWindowLayer; }
