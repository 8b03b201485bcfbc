// The file-processing and margins dialogs, alone and opened from the layout
// setup dialog.
#include <QLineEdit>

#include "quodex/dialogs/FILEPROC.h"
#include "quodex/dialogs/MARGINS.h"
#include "tests/dialogs/dialog_fixture.h"

// Fixture for the file-processing tests, with a fresh form_ for each one. Form_Load copies the
// model's globals into the controls, and nothing goes back to them until OK. A test that needs
// other globals sets them first and then loads a form of its own, because form_ keeps what it read
// when it was opened.
class FileProcTest : public DialogTest {
 protected:
  // Loads before showing, so that the controls are already filled when the window becomes active
  // and takes keys.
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
  EXPECT_TRUE(form_.lblExplain.text().endsWith(
      "valid file name.\n\nUnder Mainframe file, say how the files from the mainframe are read.\n"));
  EXPECT_TRUE(form_.rbFile[0].isChecked());
  EXPECT_TRUE(form_.frmRename.isEnabled());
  EXPECT_EQ(form_.etFileName.text(), "SAVE_PRT.DAT");
  EXPECT_TRUE(form_.pbSave.isDefault());
  EXPECT_FALSE(form_.pbCancel.isDefault());
  EXPECT_EQ(form_.Changed, VB_FALSE);
  EXPECT_EQ(FileProcAccepted, VB_FALSE);
}

// Delete has to put the typed name aside before it empties the box, since Rename brings back
// KEEP.TXT and not the default from the model.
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

// The limit of twelve holds for typing: of the 15 letters A to O the first 12 stay, up to L.
// SAVED_PRINTS.DAT has 16 characters and must still come out of Form_Load uncut.
TEST_F(FileProcTest, TheNameTakesTwelveCharacters) {
  Open();
  Alt(form_, Qt::Key_T);  // the frame's accelerator goes to the box
  EXPECT_TRUE(form_.etFileName.hasFocus());
  form_.etFileName.selectAll();
  QTest::keyClicks(&form_.etFileName, "ABCDEFGHIJKLMNO");
  EXPECT_EQ(form_.etFileName.text(), "ABCDEFGHIJKL");
  // A longer name from the profile is shown whole.
  RenamedFileName = "SAVED_PRINTS.DAT";
  // A second form is needed because form_ read RenamedFileName before the assignment above.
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

  // The first form closed without a question, so the edited case starts from a new one.
  FileProcForm edited;
  edited.Form_Load();
  ShowActive(edited);
  edited.etFileName.setFocus();
  QTest::keyClick(&edited.etFileName, Qt::Key_End);
  // Taking off the last character is enough of an edit to make Cancel ask.
  QTest::keyClick(&edited.etFileName, Qt::Key_Backspace);
  // The answer has to be set before the key press, because the question is asked and answered
  // while the key is being handled. IDNO keeps the dialog open with its edit, so the same form can
  // be cancelled a second time.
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

// An empty name is accepted without a message: the action stays ACTION_RENAME and RenamedFileName
// becomes empty.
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
  // The setup dialog takes over the accepted sub-dialog as an edit of its own, which is what makes
  // the new action worth saving.
  EXPECT_EQ(setup.Changed, VB_TRUE);
  EXPECT_EQ(ScreenPointer(), 0);
  // Saved, the action is written as "No action".
  Alt(setup, Qt::Key_S);
  EXPECT_NE(testsupport::ReadFile(IniPath).find("Post-Printing Action=No action"), std::string::npos);
}

class MarginsTest : public DialogTest {};

TEST_F(MarginsTest, OpensWithTheSelectedLayoutsMargins) {
  // The box shows one decimal, so 0.25 appears as 0.3. OK reads the margin back from the box, and
  // the layout therefore ends with 0.3 although nobody typed anything.
  Layouts[1].LeftMargin = 0.25f;
  Layouts[1].DiscardBlanks = 1;
  QuodexForm setup;
  setup.Form_Load();
  ShowActive(setup);
  // Alt+2 selects the second layout, which has index 1 in Layouts.
  Alt(setup, Qt::Key_2);
  WhenModal("Margins", [](QWidget& w) {
    // The cast relies on the name given to WhenModal: the window called Margins is a MarginsForm.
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

// A value is read from the start of the text as far as it is a number: "abc" gives 0, "1.5x" gives
// 1.5 and "-1" gives -1, which is stored with its sign.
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
    // The old text is selected, so typing replaces it and the box holds just "abc".
    QTest::keyClicks(&m.etMargLeft, "abc");
    QTest::keyClick(&m.etMargLeft, Qt::Key_Tab);
    EXPECT_TRUE(m.etMargTop.hasFocus());
    EXPECT_EQ(m.etMargTop.selectedText(), "0.5");
    QTest::keyClicks(&m.etMargTop, "1.5x");
    QTest::mouseClick(&m.etMargBot, Qt::LeftButton);
    // Runs the event loop for a moment, so that a selection made by a queued event after the click
    // is in place before it is checked.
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
  // The other two layouts must keep their 0.5 in all three margins, which shows that OK wrote to
  // index 2 alone.
  for (int i : {0, 1}) {
    EXPECT_FLOAT_EQ(Layouts[i].LeftMargin, 0.5f);
    EXPECT_FLOAT_EQ(Layouts[i].TopMargin, 0.5f);
    EXPECT_FLOAT_EQ(Layouts[i].BottomMargin, 0.5f);
  }
}

// Two clicks bring the check box back to where it began, yet Cancel still asks. An edit is noted
// when it happens and not found by comparing the final state with the first one.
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
  // Closing the window is answered with IDYES here, and must leave MarginsAccepted false just as
  // Cancel does.
  form.close();
  EXPECT_FALSE(form.isVisible());
  EXPECT_EQ(MarginsAccepted, VB_FALSE);
}

TEST_F(MarginsTest, AHugeNumberLeavesTheMarginAsItWas) {
  MarginsForm form;
  form.Form_Load();
  ShowActive(form);
  // The text has four characters and so fits the box's limit of 4, but its value lies far above
  // the largest float, about 3.4E38. The margin keeps 0.5, while OK still closes the dialog as
  // accepted.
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
  // The two forms are of different classes, so the list is spelled out as QDialog pointers to let
  // one loop serve both.
  for (QDialog* form : std::initializer_list<QDialog*>{&fileProc, &margins}) {
    SCOPED_TRACE(form->objectName().toStdString());
    ShowActive(*form);
    QTest::keyClick(form, Qt::Key_F1);
    // The help window is looked for as a child of the form that got F1, and polled for because it
    // may appear only after further events have run.
    ASSERT_TRUE(WaitUntil([&] {
      auto* help = form->findChild<QDialog*>("HelpWindow");
      return help != nullptr && help->isVisible();
    }));
    // The form is hidden before the next one is shown, so that the next F1 goes to the right
    // window.
    form->hide();
  }
}

namespace {

// Converts both edges and takes the difference, instead of converting the width itself, so
// rounding matches the edges. For pbSave the right edge comes from 1185 + 1752 = 2937 twips, and
// its pixel width is that edge less the converted 1185.
QRect TwipsRect(int l, int t, int w, int h) {
  const int x = TwipsToPixelsX(l), y = TwipsToPixelsY(t);
  return {x, y, TwipsToPixelsX(l + w) - x, TwipsToPixelsY(t + h) - y};
}

}  // namespace

TEST_F(FileProcTest, OkAndCancelStandBelowTheMainframeFrame) {
  Open();
  // Left and top are in twips and count from the container, as a child widget's geometry() does.
  struct Place {
    const char* name;
    const char* container;
    int left, top, width, height;
  };
  // The designed places, lower by the explanation's added line; "Leave it
  // alone!" reaches to the frame's inner edge; OK and Cancel at the bottom.
  const Place places[] = {
      {"lblExplain", "frmMain", 180, 180, 4635, 2415},
      {"Frame3D1", "frmMain", 180, 2700, 4635, 795},
      {"rbFile(0)", "Frame3D1", 120, 300, 1155, 315},
      {"rbFile(1)", "Frame3D1", 1560, 300, 1155, 315},
      {"rbFile(2)", "Frame3D1", 3000, 300, 1575, 315},
      {"frmRename", "frmMain", 180, 3600, 1875, 795},
      {"etFileName", "frmRename", 120, 300, 1575, 315},
      {"frmMainframe", "frmMain", 180, 4500, 4635, 1155},
      {"xbAsa", "frmMainframe", 120, 300, 4395, 315},
      {"lblCodePage", "frmMainframe", 120, 720, 1095, 252},
      {"cbCodePage", "frmMainframe", 1320, 660, 3195, 360},
      {"pbSave", "frmMain", 1185, 5760, 1752, 372},
      {"pbCancel", "frmMain", 3060, 5760, 1752, 372},
  };
  for (const Place& p : places) {
    SCOPED_TRACE(p.name);
    // findChild searches through all levels, so finding the widget does not prove where it sits;
    // the parent's name is checked separately.
    auto* w = form_.findChild<QWidget*>(p.name);
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->parentWidget()->objectName(), p.container);
    EXPECT_EQ(w->geometry(), TwipsRect(p.left, p.top, p.width, p.height));
  }
  // In twips the frame ends at 4500 + 1155 = 5655 and the buttons begin at 5760.
  for (const QPushButton* button : {&form_.pbSave, &form_.pbCancel})
    EXPECT_GT(button->geometry().top(), form_.frmMainframe.geometry().bottom());
  // The explanation names the frame and shows whole.
  EXPECT_TRUE(form_.lblExplain.text().contains("Mainframe file"));
  // heightForWidth gives the height the wrapped text needs at the label's present width; a larger
  // value than the label's height would mean cut-off lines.
  EXPECT_LE(form_.lblExplain.heightForWidth(form_.lblExplain.width()), form_.lblExplain.height());
  // The three choices in one font, the dialog's.
  for (const QRadioButton& option : form_.rbFile) {
    SCOPED_TRACE(option.objectName().toStdString());
    EXPECT_EQ(option.font(), DialogFont(true));
  }
  // The form has grown to hold the frame.
  EXPECT_EQ(form_.frmMain.size(), TwipsRect(120, 60, 4995, 6312).size());
  EXPECT_EQ(form_.size(), form_.frmMain.size());
  EXPECT_EQ(form_.frmMainframe.title(), "Mainframe file");
  EXPECT_EQ(form_.xbAsa.text(), "ASA carriage control in column &1");
  EXPECT_EQ(form_.lblCodePage.text(), "Code &page");
  // The order matters as well as the texts, since the position in the list decides which code page
  // a choice stands for.
  QStringList items;
  for (int i = 0; i < form_.cbCodePage.count(); ++i) items << form_.cbCodePage.itemText(i);
  EXPECT_EQ(items, QStringList({"437 DOS US", "850 DOS Western Europe", "1252 Windows", "UTF-8"}));
  EXPECT_FALSE(form_.cbCodePage.isEditable());
  // With the defaults: no carriage control, code page 437.
  EXPECT_FALSE(form_.xbAsa.isChecked());
  EXPECT_EQ(form_.cbCodePage.currentIndex(), 0);
  EXPECT_EQ(form_.Changed, VB_FALSE);
}

TEST_F(FileProcTest, TheMainframeSettingsAreShownAndKeptOnlyByOk) {
  struct Case {
    std::int16_t carriage, codePage;  // in the model when the dialog opens
    bool asaShown;
    int itemShown;
  };
  const Case cases[] = {
      {CARRIAGE_ASA, CODE_PAGE_850, true, 1},
      {CARRIAGE_NONE, CODE_PAGE_1252, false, 2},
      {CARRIAGE_NONE, CODE_PAGE_UTF8, false, 3},
      {7, 999, false, 0},  // unknown values act as the defaults
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.carriage << "/" << c.codePage);
    CarriageControl = c.carriage;
    CodePage = c.codePage;
    // Cancel after an edit, confirmed: the model keeps what it had.
    {
      // The inner block destroys the cancelled form before the next one loads, and that one must
      // find the model unchanged.
      FileProcForm form;
      form.Form_Load();
      ShowActive(form);
      EXPECT_EQ(form.xbAsa.isChecked(), c.asaShown);
      EXPECT_EQ(form.cbCodePage.currentIndex(), c.itemShown);
      EXPECT_EQ(form.Changed, VB_FALSE);
      // The "&1" in the check box's text makes Alt+1 its key, so this flips whatever was shown.
      Alt(form, Qt::Key_1);
      EXPECT_EQ(form.xbAsa.isChecked(), !c.asaShown);
      EXPECT_EQ(form.Changed, VB_TRUE);
      // Boxes from the previous round would otherwise be counted in the size checked below.
      boxes_.clear();
      answers_ = {IDYES};
      Alt(form, Qt::Key_C);
      EXPECT_EQ(boxes_.size(), 1u);
      EXPECT_FALSE(form.isVisible());
      EXPECT_EQ(CarriageControl, c.carriage);
      EXPECT_EQ(CodePage, c.codePage);
      EXPECT_EQ(FileProcAccepted, VB_FALSE);
    }
    // A code page picked with the keyboard, and OK.
    FileProcForm form;
    form.Form_Load();
    ShowActive(form);
    Alt(form, Qt::Key_P);
    ASSERT_TRUE(form.cbCodePage.hasFocus());
    // Home and then Down end on the second item wherever the list stood, so every case arrives at
    // code page 850.
    QTest::keyClick(&form.cbCodePage, Qt::Key_Home);
    QTest::keyClick(&form.cbCodePage, Qt::Key_Down);
    EXPECT_EQ(form.cbCodePage.currentText(), "850 DOS Western Europe");
    EXPECT_EQ(form.Changed, VB_TRUE);
    Alt(form, Qt::Key_1);
    Alt(form, Qt::Key_O);
    EXPECT_FALSE(form.isVisible());
    EXPECT_EQ(FileProcAccepted, VB_TRUE);
    EXPECT_EQ(CodePage, CODE_PAGE_850);
    // Alt+1 flipped the box once, so the stored value is the opposite of what was shown: a case
    // that opened checked ends with CARRIAGE_NONE.
    EXPECT_EQ(CarriageControl, c.asaShown ? CARRIAGE_NONE : CARRIAGE_ASA);
  }
  // OK without a touch stores what was shown.
  CarriageControl = 7;
  // Neither 7 nor 999 is a known value. They show as an unchecked box and the first item, and OK
  // writes those back, replacing the unknown numbers in the model.
  CodePage = 999;
  FileProcForm form;
  form.Form_Load();
  ShowActive(form);
  Alt(form, Qt::Key_O);
  EXPECT_EQ(CarriageControl, CARRIAGE_NONE);
  EXPECT_EQ(CodePage, CODE_PAGE_437);
}
