// What the dialog tests share: a profile in a temporary folder, message boxes
// answered and recorded, beeps counted, the font dialog answered, and small
// helpers to drive the windows with keyboard and mouse as an operator does.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QFont>
#include <QPalette>
#include <QPointer>
#include <QTest>
#include <QTimer>
#include <QWidget>

#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "platform/msgbox.h"
#include "platform/window_layer.h"
#include "quodex/dialogs/QUODEX.h"
#include "quodex/dialogs/window_entry.h"
#include "quodex/settings/helpers.h"
#include "quodex/settings/settings.h"
#include "quodex/settings/settings_io.h"
#include "tests/support/support.h"

struct RecordedBox {
  std::string text;
  int style;
  std::string title;
};

// The unsaved-changes question, exactly as the operator reads it.
inline std::string DiscardQuestion() {
  return "Settings have changed. Do you really want to" + NL + "    exit without saving your changes?";
}

// A dark desktop theme, as a desktop's platform theme hands it to Qt.
QPalette DarkTheme();

// The dark theme on the application while the object lives; the palette
// before it comes back after.
class DarkDesktop {
 public:
  DarkDesktop() : saved_(QApplication::palette()) { QApplication::setPalette(DarkTheme()); }
  ~DarkDesktop() { QApplication::setPalette(saved_); }
  DarkDesktop(const DarkDesktop&) = delete;
  DarkDesktop& operator=(const DarkDesktop&) = delete;

 private:
  QPalette saved_;
};

class DialogTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // The settings model after the profile in the temporary folder is read.
  void Reload();

  // Waits (running events) until `done` is true or `ms` have passed.
  static bool WaitUntil(const std::function<bool()>& done, int ms = 3000);
  // Alt + key on `window`, then waits for the animated click to go through.
  static void Alt(QWidget& window, Qt::Key key);
  // Shows `window` and makes it the active window.
  static void ShowActive(QWidget& window);
  // Runs `work` on the modal window named `name` as soon as it shows; a
  // window still open 5 seconds later is a failure and is hidden.
  static void WhenModal(const QString& name, std::function<void(QWidget&)> work, int tries = 500);

  testsupport::TempDir dir_;
  std::vector<RecordedBox> boxes_;
  std::deque<int> answers_;  // next answers; without one a box takes its default
  static int beeps_;
  QuodexUi layer_{};
};
