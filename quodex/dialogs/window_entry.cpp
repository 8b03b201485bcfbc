#include "quodex/dialogs/window_entry.h"

#include <QApplication>
#include <QCursor>
#include <QDir>
#include <QGridLayout>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonObject>
#include <QMessageBox>
#include <QPluginLoader>
#include <QPushButton>
#include <QScreen>
#include <QSpacerItem>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "platform/exit.h"
#include "platform/msgbox.h"
#include "platform/window_layer.h"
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
  std::string platform;               // the platform it started Qt on
  bool waitCursor = false;
  bool endRegistered = false;
};

WindowLayerState& State() {
  static WindowLayerState state;
  return state;
}

// Whether one of Qt's platform plugins answers to `name` (its metadata keys).
int HasPlatformPlugin(const char* name) {
  const QString wanted = QString::fromLatin1(name);
  for (const QString& root : QCoreApplication::libraryPaths()) {
    const QDir dir(root + QStringLiteral("/platforms"));
    for (const QString& file : dir.entryList({QStringLiteral("*.so")}, QDir::Files)) {
      const QJsonObject meta =
          QPluginLoader(dir.filePath(file)).metaData().value(QStringLiteral("MetaData")).toObject();
      for (const QJsonValue key : meta.value(QStringLiteral("Keys")).toArray())
        if (key.toString().compare(wanted, Qt::CaseInsensitive) == 0) return 1;
    }
  }
  return 0;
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

// A box is at least as wide as its title needs in the window's caption
// bar, with the caption's icon and buttons beside it, so that a short text
// does not cut its title short.
void MakeRoomForTitle(QMessageBox& box) {
  auto* grid = qobject_cast<QGridLayout*>(box.layout());
  if (!grid) return;
  QFont caption = QApplication::font("QMdiSubWindowTitleBar");
  caption.setBold(true);
  const int title = QFontMetrics(caption).horizontalAdvance(box.windowTitle());
  // Caption fonts of window managers run larger than the application's.
  int width = title + title / 4 + TwipsToPixelsX(2400);
  if (const QScreen* screen = QGuiApplication::primaryScreen())
    width = std::min(width, screen->availableGeometry().width() * 9 / 10);
  grid->addItem(std::make_unique<QSpacerItem>(width, 0, QSizePolicy::Minimum, QSizePolicy::Fixed).release(),
                grid->rowCount(), 0, 1, grid->columnCount());
}

int ShowQtBox(const char* text, int style, const char* title) {
  QMessageBox box;
  box.setObjectName(QStringLiteral("MessageBox"));
  box.setPalette(DialogPalette());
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
      choices = {
          {QMessageBox::Abort, IDABORT}, {QMessageBox::Retry, IDRETRY}, {QMessageBox::Ignore, IDIGNORE}};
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
  MakeRoomForTitle(box);

  // Under a time limit, a box nobody answers takes its default button.
  if (const int seconds = platform::AnswerTimeLimit(); seconds > 0)
    QTimer::singleShot(std::chrono::seconds(seconds), &box, [&box] {
      if (QAbstractButton* button = box.defaultButton()) button->click();
    });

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
  // No display after all: the box as it appears without one.
  if (!EnsureApplication()) return platform::BoxWithoutDisplay(text, style, title);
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

int UiShowSetupDialog(int layout) {
  if (!EnsureApplication()) {
    platform::ReportNoSetupWindow(APP_TITLE, platform::DisplayFailure(HasPlatformPlugin));
    return 0;
  }
  ShowQuodexForm(static_cast<std::int16_t>(layout));
  return 1;
}

void UiShutdown() { Shutdown(); }

const QuodexUi WINDOW_LAYER = {UiMessageBox,      UiSetPointer, UiBeep,
                               UiShowSetupDialog, UiShutdown,   HasPlatformPlugin};

}  // namespace

bool EnsureApplication() {
  if (qobject_cast<QApplication*>(QCoreApplication::instance())) return true;
  if (QCoreApplication::instance()) return false;  // a program without widgets
  // Qt starts only where an operator sees its windows, and on exactly that
  // platform: it neither falls back to another one nor ends the program.
  WindowLayerState& state = State();
  state.platform = platform::VisibleQtPlatform(HasPlatformPlugin);
  if (state.platform.empty()) {
    platform::ReleaseDisplayProbe();
    return false;
  }
  static int argc = 3;
  static char arg0[] = "quodex";
  static char arg1[] = "-platform";
  static char* argv[] = {arg0, arg1, nullptr, nullptr};
  argv[2] = state.platform.data();
  argc = 3;
  state.app = std::make_unique<QApplication>(argc, argv);
  platform::ReleaseDisplayProbe();
  // The same look on every desktop: the style that follows the dialogs'
  // palette.
  QApplication::setStyle(QStringLiteral("Fusion"));
  if (!state.endRegistered) {
    state.endRegistered = true;
    platform::AtProgramEnd(Shutdown);
  }
  // The pointer the program asked for before Qt ran.
  ApplyPointer(ScreenPointer());
  return true;
}

const QuodexUi* quodex_ui() { return &WINDOW_LAYER; }
