#include "tests/dialogs/dialog_fixture.h"

#include <QAbstractButton>

int DialogTest::beeps_ = 0;

void DialogTest::SetUp() {
  InitGlobals();
  IniPath = dir_ / "quodex.INI";
  HelpFilePath = testsupport::BuildProgramDir() + "/quodex.HLP";
  Reload();
  SetupSaved = FileProcAccepted = MarginsAccepted = VB_FALSE;
  platform::SetMessageBoxHandler([this](const std::string& text, int style, const std::string& title) {
    boxes_.push_back({text, style, title});
    if (answers_.empty()) return platform::DefaultAnswer(style);
    const int answer = answers_.front();
    answers_.pop_front();
    return answer;
  });
  // The real window layer, with the beep counted.
  layer_ = *quodex_ui();
  beeps_ = 0;
  layer_.beep = [] { ++beeps_; };
  platform::SetWindowLayer(&layer_);
  SetFontDialogHandler([](QFontDialog&) {
    ADD_FAILURE() << "unexpected font dialog";
    return static_cast<int>(QDialog::Rejected);
  });
  SetBusyPointer(0);
}

void DialogTest::TearDown() {
  SetFontDialogHandler({});
  platform::SetMessageBoxHandler({});
  platform::SetWindowLayer(quodex_ui());
}

void DialogTest::Reload() {
  ResetSettingsModel();
  LoadSettings();
}

bool DialogTest::WaitUntil(const std::function<bool()>& done, int ms) {
  for (int waited = 0; waited < ms; waited += 10) {
    if (done()) return true;
    QTest::qWait(10);
  }
  return done();
}

void DialogTest::Alt(QWidget& window, Qt::Key key) {
  // Accelerators work in the active window only; the offscreen platform does
  // not give a window back its activation when one on top of it closes.
  if (QApplication::activeWindow() != window.window()) ShowActive(*window.window());
  QTest::keyClick(&window, key, Qt::AltModifier);
  // An accelerator presses its control with an animated click: wait until it
  // has come up again (and whatever its click opened has closed).
  QPointer<QWidget> guard(&window);
  QTest::qWait(20);
  WaitUntil([&] {
    if (!guard) return true;
    for (const QAbstractButton* b : guard->findChildren<QAbstractButton*>())
      if (b->isDown()) return false;
    return true;
  });
  QTest::qWait(10);
}

void DialogTest::ShowActive(QWidget& window) {
  window.show();
  window.activateWindow();
  EXPECT_TRUE(WaitUntil([&] { return QApplication::activeWindow() == &window; }));
}

void DialogTest::WhenModal(const QString& name, std::function<void(QWidget&)> work, int tries) {
  QTimer::singleShot(10, [name, work, tries] {
    QWidget* w = QApplication::activeModalWidget();
    if (w != nullptr && w->objectName() == name && w->isVisible()) {
      QPointer<QWidget> guard(w);
      ShowActive(*w);
      work(*w);
      QTimer::singleShot(5000, [guard, name] {
        if (guard && guard->isVisible()) {
          ADD_FAILURE() << name.toStdString() << " stayed open";
          guard->hide();
        }
      });
      return;
    }
    if (tries > 0) {
      WhenModal(name, work, tries - 1);
    } else {
      ADD_FAILURE() << "the window " << name.toStdString() << " did not show";
    }
  });
}
