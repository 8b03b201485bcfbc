// The Qt form of the program's message boxes, and pictures of the dialogs.
#include <QDir>
#include <QMessageBox>
#include <QPushButton>

#include <chrono>

#include "quodex/dialogs/FILEPROC.h"
#include "quodex/dialogs/MARGINS.h"
#include "tests/dialogs/dialog_fixture.h"

class QtMessageBoxTest : public DialogTest {
 protected:
  void SetUp() override {
    DialogTest::SetUp();
    platform::SetMessageBoxHandler({});  // the real boxes
  }
};

TEST_F(QtMessageBoxTest, EachKindHasItsIconButtonsAndDefault) {
  struct Case {
    int style;
    QMessageBox::Icon icon;
    QMessageBox::StandardButtons buttons;
    QMessageBox::StandardButton defaultButton;
    QMessageBox::StandardButton pressed;
    int answer;
  };
  const Case cases[] = {
      {MB_OK | MB_ICONSTOP, QMessageBox::Critical, QMessageBox::Ok, QMessageBox::Ok, QMessageBox::Ok, IDOK},
      {MB_OK | MB_ICONEXCLAMATION, QMessageBox::Warning, QMessageBox::Ok, QMessageBox::Ok, QMessageBox::Ok,
       IDOK},
      {MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2, QMessageBox::Question, QMessageBox::Yes | QMessageBox::No,
       QMessageBox::No, QMessageBox::Yes, IDYES},
      {MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2, QMessageBox::Question, QMessageBox::Yes | QMessageBox::No,
       QMessageBox::No, QMessageBox::No, IDNO},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.style);
    bool inspected = false;
    WhenModal("MessageBox", [&](QWidget& w) {
      auto* box = qobject_cast<QMessageBox*>(&w);
      ASSERT_NE(box, nullptr);
      inspected = true;
      EXPECT_EQ(box->windowTitle(), APP_TITLE);
      EXPECT_EQ(box->text(), "First line\n\nThird line");
      EXPECT_EQ(box->icon(), c.icon);
      EXPECT_EQ(box->standardButtons(), c.buttons);
      EXPECT_EQ(box->defaultButton(), box->button(c.defaultButton));
      QTest::mouseClick(box->button(c.pressed), Qt::LeftButton);
    });
    const int answer = MsgBox("First line" + NL + NL + "Third line", c.style, APP_TITLE);
    EXPECT_TRUE(inspected);
    EXPECT_EQ(answer, c.answer);
  }
}

TEST_F(QtMessageBoxTest, EnterOnAQuestionAnswersNo) {
  WhenModal("MessageBox", [](QWidget& w) { QTest::keyClick(&w, Qt::Key_Return); });
  EXPECT_EQ(MsgBox(DiscardQuestion(), MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2, APP_TITLE), IDNO);
}

TEST_F(QtMessageBoxTest, TheUnsavedEditsQuestionIsARealBox) {
  QuodexForm form;
  form.Form_Load();
  ShowActive(form);
  QTest::mouseClick(&form.rbOrient[1], Qt::LeftButton);
  WhenModal("MessageBox", [](QWidget& w) {
    auto& box = static_cast<QMessageBox&>(w);
    EXPECT_EQ(box.text(),
              "Settings have changed. Do you really want to\n    exit without saving your changes?");
    QTest::mouseClick(box.button(QMessageBox::Yes), Qt::LeftButton);
  });
  QTest::mouseClick(&form.pbCancel, Qt::LeftButton);
  EXPECT_FALSE(form.isVisible());
}

TEST_F(QtMessageBoxTest, AShortBoxIsWideEnoughForItsWholeTitle) {
  int width = 0, title = 0;
  WhenModal("MessageBox", [&](QWidget& w) {
    QFont caption = QApplication::font("QMdiSubWindowTitleBar");
    caption.setBold(true);
    title = QFontMetrics(caption).horizontalAdvance(w.windowTitle());
    width = w.width();
    QTest::keyClick(&w, Qt::Key_Return);
  });
  MsgBox("Done.", MB_OK | MB_ICONEXCLAMATION, APP_TITLE);
  ASSERT_GT(title, 0);
  // The title, a quarter more for a larger caption font, and room for the
  // caption's icon and buttons.
  EXPECT_GE(width, title + title / 4 + TwipsToPixelsX(2400));
}

// Pictures of the three dialogs with the default settings, of a message box
// and of the font dialog, to look at: on the desktop's own colours and on a
// dark theme. The build runs this at 96 and at 144 dpi (SCREENSHOT_TAG).
TEST_F(DialogTest, ScreenshotsOfTheDialogs) {
  QDir().mkpath(SCREENSHOT_DIR);
  const QString tag = qEnvironmentVariable("SCREENSHOT_TAG", QStringLiteral("96dpi"));
  const QPalette desktop = QApplication::palette();
  for (const bool dark : {false, true}) {
    if (dark) QApplication::setPalette(DarkTheme());
    const QString suffix = tag + (dark ? QStringLiteral("-dark") : QString()) + QStringLiteral(".png");
    const auto save = [&](QWidget& w, const char* name) {
      EXPECT_TRUE(w.grab().save(QStringLiteral(SCREENSHOT_DIR "/%1-%2").arg(QLatin1String(name), suffix)));
    };
    QuodexForm setup;
    setup.Form_Load();
    ShowActive(setup);
    setup.lblSpin[1].setFocus();
    save(setup, "setup");
    Alt(setup, Qt::Key_3);
    save(setup, "setup-layout3");
    Alt(setup, Qt::Key_1);
    SetFontDialogHandler([&](QFontDialog& dialog) {
      dialog.show();
      QTest::qWait(20);
      save(dialog, "fontdialog");
      dialog.hide();
      return static_cast<int>(QDialog::Rejected);
    });
    Alt(setup, Qt::Key_M);
    ShowActive(setup);
    QTest::keyClick(&setup, Qt::Key_F1);
    ASSERT_NE(setup.help.window(), nullptr);
    save(*setup.help.window(), "help");
    // The whole screen: the help window beside the dialog.
    QTest::qWait(200);
    EXPECT_TRUE(
        setup.screen()->grabWindow(0).save(QStringLiteral(SCREENSHOT_DIR "/screen-help-%1").arg(suffix)));
    setup.help.window()->hide();
    FileProcForm fileProc;
    fileProc.Form_Load();
    ShowActive(fileProc);
    save(fileProc, "fileproc");
    fileProc.rbFile[1].setChecked(true);
    save(fileProc, "fileproc-delete");
    MarginsForm margins;
    margins.Form_Load();
    ShowActive(margins);
    save(margins, "margins");
    platform::SetMessageBoxHandler({});
    WhenModal("MessageBox", [&](QWidget& w) {
      save(w, "messagebox");
      QTest::keyClick(&w, Qt::Key_Return);
    });
    MsgBox(DiscardQuestion(), MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2, APP_TITLE);
    // A short box as the screen shows it, with the window manager's frame
    // and caption when one runs.
    WhenModal("MessageBox", [&](QWidget& w) {
      QTest::qWait(200);
      const QRect frame = w.frameGeometry();
      EXPECT_TRUE(w.screen()
                      ->grabWindow(0, frame.x(), frame.y(), frame.width(), frame.height())
                      .save(QStringLiteral(SCREENSHOT_DIR "/messagebox-short-%1").arg(suffix)));
      QTest::keyClick(&w, Qt::Key_Return);
    });
    MsgBox("Done.", MB_OK | MB_ICONEXCLAMATION, APP_TITLE);
    // The report of a save that cannot be written.
    const std::string ini = IniPath;
    IniPath = dir_ / "missing/quodex.INI";
    WhenModal("MessageBox", [&](QWidget& w) {
      save(w, "messagebox-save");
      QTest::keyClick(&w, Qt::Key_Return);
    });
    QTest::mouseClick(&setup.pbSave, Qt::LeftButton);
    EXPECT_TRUE(setup.isVisible());
    IniPath = ini;
    SetUp();  // the recording box handler again
    answers_ = {IDYES, IDYES};
    fileProc.close();
    margins.close();
  }
  QApplication::setPalette(desktop);
}

// Under a time limit a box nobody answers takes its default button: a job
// that holds the printer does not wait for a person for ever.
TEST_F(QtMessageBoxTest, ABoxNobodyAnswersTakesItsDefaultWhenTheTimeIsUp) {
  platform::AnswerWithin limit(1);
  const struct {
    int style;
    int answer;
  } cases[] = {{MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2, IDNO},
               {MB_YESNO | MB_ICONQUESTION, IDYES},
               {MB_OK | MB_ICONEXCLAMATION, IDOK}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.style);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(MsgBox("Nobody is there", c.style, APP_TITLE), c.answer);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(900));
  }
}
