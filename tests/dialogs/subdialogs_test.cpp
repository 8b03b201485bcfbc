// The file-processing and margins dialogs, alone and opened from the layout
// setup dialog.
#include <QLineEdit>

#include "quodex/dialogs/FILEPROC.h"
#include "quodex/dialogs/MARGINS.h"
#include "tests/dialogs/dialog_fixture.h"

class FileProcTest : public DialogTest {
 protected:
  void Open() {
    form_.Form_Load();
    ShowActive(form_);
  }
  FileProcForm form_;
};

TEST_F(FileProcTest, OpensWithTheRenameDefaults) {
  Open();
  EXPECT_EQ(form_.windowTitle(), "Velk Nordel LPD Exit");
  EXPECT_EQ(form_.size(), form_.frmMain.size());
  EXPECT_EQ(form_.frmMain.pos(), QPoint(0, 0));
  EXPECT_TRUE(form_.lblExplain.text().endsWith("valid file name.\n"));
  EXPECT_TRUE(form_.rbFile[0].isChecked());
  EXPECT_TRUE(form_.frmRename.isEnabled());
  EXPECT_EQ(form_.etFileName.text(), "SAVE_PRT.DAT");
  EXPECT_TRUE(form_.pbSave.isDefault());
  EXPECT_FALSE(form_.pbCancel.isDefault());
  EXPECT_EQ(form_.Changed, VB_FALSE);
  EXPECT_EQ(FileProcAccepted, VB_FALSE);
}

TEST_F(FileProcTest, DeleteEmptiesTheNameAndRenameBringsItBack) {
  Open();
  form_.etFileName.setFocus();
  form_.etFileName.selectAll();
  QTest::keyClicks(&form_.etFileName, "KEEP.TXT");
  Alt(form_, Qt::Key_D);
  EXPECT_TRUE(form_.rbFile[1].isChecked());
  EXPECT_FALSE(form_.frmRename.isEnabled());
  EXPECT_FALSE(form_.etFileName.isEnabled());
  EXPECT_EQ(form_.etFileName.text(), "");
  Alt(form_, Qt::Key_R);
  EXPECT_TRUE(form_.frmRename.isEnabled());
  EXPECT_EQ(form_.etFileName.text(), "KEEP.TXT");
  EXPECT_EQ(RenamedFileName, "SAVE_PRT.DAT");  // not before OK
}

TEST_F(FileProcTest, TheNameTakesTwelveCharacters) {
  Open();
  Alt(form_, Qt::Key_T);  // the frame's accelerator goes to the box
  EXPECT_TRUE(form_.etFileName.hasFocus());
  form_.etFileName.selectAll();
  QTest::keyClicks(&form_.etFileName, "ABCDEFGHIJKLMNO");
  EXPECT_EQ(form_.etFileName.text(), "ABCDEFGHIJKL");
  // A longer name from the profile is shown whole.
  RenamedFileName = "SAVED_PRINTS.DAT";
  FileProcForm other;
  other.Form_Load();
  EXPECT_EQ(other.etFileName.text(), "SAVED_PRINTS.DAT");
}

TEST_F(FileProcTest, CancelAsksOnlyAfterAnEdit) {
  Open();
  Alt(form_, Qt::Key_C);
  EXPECT_TRUE(boxes_.empty());
  EXPECT_FALSE(form_.isVisible());
  EXPECT_EQ(FileProcAccepted, VB_FALSE);

  FileProcForm edited;
  edited.Form_Load();
  ShowActive(edited);
  edited.etFileName.setFocus();
  QTest::keyClick(&edited.etFileName, Qt::Key_End);
  QTest::keyClick(&edited.etFileName, Qt::Key_Backspace);
  answers_ = {IDNO};
  QTest::keyClick(&edited, Qt::Key_Escape);
  ASSERT_EQ(boxes_.size(), 1u);
  EXPECT_EQ(boxes_[0].text, DiscardQuestion());
  EXPECT_TRUE(edited.isVisible());
  answers_ = {IDYES};
  QTest::mouseClick(&edited.pbCancel, Qt::LeftButton);
  EXPECT_FALSE(edited.isVisible());
  EXPECT_EQ(RenamedFileName, "SAVE_PRT.DAT");
  EXPECT_EQ(PostPrintAction, ACTION_RENAME);
  EXPECT_EQ(FileProcAccepted, VB_FALSE);
}

TEST_F(FileProcTest, OkTakesTheNameAsTyped) {
  Open();
  form_.etFileName.setFocus();
  form_.etFileName.selectAll();
  QTest::keyClick(&form_.etFileName, Qt::Key_Delete);
  QTest::keyClick(&form_.etFileName, Qt::Key_Return);  // the default button
  EXPECT_FALSE(form_.isVisible());
  EXPECT_TRUE(boxes_.empty());
  EXPECT_EQ(FileProcAccepted, VB_TRUE);
  EXPECT_EQ(PostPrintAction, ACTION_RENAME);
  EXPECT_EQ(RenamedFileName, "");
}

TEST_F(FileProcTest, LeaveItAloneFromTheSetupDialogCountsAsAChange) {
  QuodexForm setup;
  setup.Form_Load();
  ShowActive(setup);
  WhenModal("FileProc", [](QWidget& w) {
    EXPECT_EQ(ScreenPointer(), 0);
    Alt(w, Qt::Key_L);
    Alt(w, Qt::Key_O);
  });
  Alt(setup, Qt::Key_I);
  EXPECT_EQ(PostPrintAction, ACTION_NONE);
  EXPECT_EQ(FileProcAccepted, VB_TRUE);
  EXPECT_EQ(setup.Changed, VB_TRUE);
  EXPECT_EQ(ScreenPointer(), 0);
  // Saved, the action is written as "No action".
  Alt(setup, Qt::Key_S);
  EXPECT_NE(testsupport::ReadFile(IniPath).find("Post-Printing Action=No action"), std::string::npos);
}

class MarginsTest : public DialogTest {};

TEST_F(MarginsTest, OpensWithTheSelectedLayoutsMargins) {
  Layouts[1].LeftMargin = 0.25f;
  Layouts[1].DiscardBlanks = 1;
  QuodexForm setup;
  setup.Form_Load();
  ShowActive(setup);
  Alt(setup, Qt::Key_2);
  WhenModal("Margins", [](QWidget& w) {
    auto& m = static_cast<MarginsForm&>(w);
    EXPECT_EQ(m.LayoutIndex, 1);
    EXPECT_EQ(m.size(), m.frmMain.size());
    EXPECT_EQ(m.lblExplain.text(), "Please choose the margins for the currently selected layout");
    EXPECT_EQ(m.etMargLeft.text(), "0.3");
    EXPECT_EQ(m.etMargTop.text(), "0.5");
    EXPECT_EQ(m.etMargBot.text(), "0.5");
    EXPECT_TRUE(m.xbTopSpace.isChecked());
    EXPECT_EQ(m.etMargLeft.maxLength(), 4);
    EXPECT_TRUE(m.pbSave.isDefault());
    QTest::keyClick(&m, Qt::Key_Return);  // OK without any change
  });
  Alt(setup, Qt::Key_A);
  EXPECT_EQ(MarginsAccepted, VB_TRUE);
  EXPECT_EQ(setup.Changed, VB_TRUE);
  EXPECT_FLOAT_EQ(Layouts[1].LeftMargin, 0.3f);
  EXPECT_EQ(Layouts[1].DiscardBlanks, 1);
}

TEST_F(MarginsTest, TypedValuesAreReadAsNumbersForTheSelectedLayoutOnly) {
  QuodexForm setup;
  setup.Form_Load();
  ShowActive(setup);
  Alt(setup, Qt::Key_3);
  WhenModal("Margins", [](QWidget& w) {
    auto& m = static_cast<MarginsForm&>(w);
    Alt(m, Qt::Key_M);  // into the first box, its text selected
    EXPECT_TRUE(m.etMargLeft.hasFocus());
    EXPECT_EQ(m.etMargLeft.selectedText(), "0.5");
    QTest::keyClicks(&m.etMargLeft, "abc");
    QTest::keyClick(&m.etMargLeft, Qt::Key_Tab);
    EXPECT_TRUE(m.etMargTop.hasFocus());
    EXPECT_EQ(m.etMargTop.selectedText(), "0.5");
    QTest::keyClicks(&m.etMargTop, "1.5x");
    QTest::mouseClick(&m.etMargBot, Qt::LeftButton);
    QTest::qWait(20);
    EXPECT_EQ(m.etMargBot.selectedText(), "0.5");
    QTest::keyClicks(&m.etMargBot, "-1");
    EXPECT_EQ(m.Changed, VB_TRUE);
    Alt(m, Qt::Key_O);
  });
  Alt(setup, Qt::Key_A);
  EXPECT_FLOAT_EQ(Layouts[2].LeftMargin, 0.0f);
  EXPECT_FLOAT_EQ(Layouts[2].TopMargin, 1.5f);
  EXPECT_FLOAT_EQ(Layouts[2].BottomMargin, -1.0f);
  for (int i : {0, 1}) {
    EXPECT_FLOAT_EQ(Layouts[i].LeftMargin, 0.5f);
    EXPECT_FLOAT_EQ(Layouts[i].TopMargin, 0.5f);
    EXPECT_FLOAT_EQ(Layouts[i].BottomMargin, 0.5f);
  }
}

TEST_F(MarginsTest, CheckingAndClearingIsAnEdit) {
  MarginsForm form;
  form.Form_Load();
  ShowActive(form);
  QTest::mouseClick(&form.xbTopSpace, Qt::LeftButton);
  QTest::mouseClick(&form.xbTopSpace, Qt::LeftButton);
  EXPECT_FALSE(form.xbTopSpace.isChecked());
  answers_ = {IDNO};
  Alt(form, Qt::Key_C);
  ASSERT_EQ(boxes_.size(), 1u);
  EXPECT_EQ(boxes_[0].text, DiscardQuestion());
  EXPECT_TRUE(form.isVisible());
  answers_ = {IDYES};
  form.close();
  EXPECT_FALSE(form.isVisible());
  EXPECT_EQ(MarginsAccepted, VB_FALSE);
}

TEST_F(MarginsTest, AHugeNumberLeavesTheMarginAsItWas) {
  MarginsForm form;
  form.Form_Load();
  ShowActive(form);
  form.etMargLeft.setText("9E99");
  Alt(form, Qt::Key_O);
  EXPECT_FLOAT_EQ(Layouts[0].LeftMargin, 0.5f);
  EXPECT_EQ(MarginsAccepted, VB_TRUE);
}

TEST_F(MarginsTest, F1ShowsTheHelpFileInBothSubDialogs) {
  FileProcForm fileProc;
  fileProc.Form_Load();
  MarginsForm margins;
  margins.Form_Load();
  for (QDialog* form : std::initializer_list<QDialog*>{&fileProc, &margins}) {
    SCOPED_TRACE(form->objectName().toStdString());
    ShowActive(*form);
    QTest::keyClick(form, Qt::Key_F1);
    ASSERT_TRUE(WaitUntil([&] {
      auto* help = form->findChild<QDialog*>("HelpWindow");
      return help != nullptr && help->isVisible();
    }));
    form->hide();
  }
}
