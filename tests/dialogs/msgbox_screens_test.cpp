// The Qt form of the program's message boxes, and pictures of the dialogs.
#include <QDir>
#include <QMessageBox>
#include <QPushButton>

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
      {MB_OK | MB_ICONEXCLAMATION, QMessageBox::Warning, QMessageBox::Ok, QMessageBox::Ok, QMessageBox::Ok, IDOK},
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
    EXPECT_EQ(box.text(), "Settings have changed. Do you really want to\n    exit without saving your changes?");
    QTest::mouseClick(box.button(QMessageBox::Yes), Qt::LeftButton);
  });
  QTest::mouseClick(&form.pbCancel, Qt::LeftButton);
  EXPECT_FALSE(form.isVisible());
}

// Pictures of the three dialogs with the default settings, to look at.
TEST_F(DialogTest, ScreenshotsOfTheDialogs) {
  QDir().mkpath(SCREENSHOT_DIR);
  QuodexForm setup;
  setup.Form_Load();
  ShowActive(setup);
  EXPECT_TRUE(setup.grab().save(SCREENSHOT_DIR "/setup.png"));
  Alt(setup, Qt::Key_3);
  EXPECT_TRUE(setup.grab().save(SCREENSHOT_DIR "/setup-layout3.png"));
  Alt(setup, Qt::Key_1);
  QTest::keyClick(&setup, Qt::Key_F1);
  ASSERT_NE(setup.help.window(), nullptr);
  EXPECT_TRUE(setup.help.window()->grab().save(SCREENSHOT_DIR "/help.png"));
  setup.help.window()->hide();
  FileProcForm fileProc;
  fileProc.Form_Load();
  ShowActive(fileProc);
  EXPECT_TRUE(fileProc.grab().save(SCREENSHOT_DIR "/fileproc.png"));
  fileProc.rbFile[1].setChecked(true);
  EXPECT_TRUE(fileProc.grab().save(SCREENSHOT_DIR "/fileproc-delete.png"));
  MarginsForm margins;
  margins.Form_Load();
  ShowActive(margins);
  EXPECT_TRUE(margins.grab().save(SCREENSHOT_DIR "/margins.png"));
  answers_ = {IDYES, IDYES};
  fileProc.close();
  margins.close();
}
