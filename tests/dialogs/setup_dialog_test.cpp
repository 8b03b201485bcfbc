// The layout setup dialog, driven as an operator drives it.
#include <sys/stat.h>
#include <unistd.h>

#include <QAbstractButton>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QStringListModel>
#include <QTextBrowser>

#include "platform/print/pdf_font.h"

#include "tests/dialogs/dialog_fixture.h"

namespace {

// One row of expectations: the control's object name, the object name of the parent it must sit
// in, its caption and its rectangle in twips. Left and top count from the parent's corner, not the
// window's, because they are compared with geometry().
struct DesignedControl {
  const char* name;
  const char* container;
  const char* caption;  // null: not checked
  int left, top, width, height;
};

// The window's controls as designed (positions in twips).
const DesignedControl SETUP_CONTROLS[] = {
    {"pnlMain", "Quodex", nullptr, 0, 0, 7392, 5232},
    {"lblExplain", "pnlMain", nullptr, 240, 180, 6912, 1452},
    {"frmGroup", "pnlMain", "", 180, 1740, 6972, 2472},
    {"frmSelect", "frmGroup", "", 0, 0, 1452, 2472},
    {"rbFont(0)", "frmSelect", "Layout &1", 180, 480, 1032, 312},
    {"rbFont(1)", "frmSelect", "Layout &2", 180, 840, 1032, 312},
    {"rbFont(2)", "frmSelect", "Layout &3", 180, 1200, 1032, 312},
    {"frmWidth", "frmGroup", "Width: ", 1620, 180, 1572, 2112},
    {"rbOrient(0)", "frmWidth", "Portrait", 180, 300, 972, 312},
    {"rbOrient(1)", "frmWidth", "Landscape", 180, 660, 1272, 312},
    {"Label1(0)", "frmWidth", "Line widths :", 180, 1080, 1212, 252},
    {"lblText(0)", "frmWidth", "From", 180, 1320, 492, 252},
    {"lblSpin(0)", "frmWidth", nullptr, 180, 1620, 492, 372},
    {"spRange", "frmWidth", nullptr, 660, 1620, 252, 372},
    {"lblText(1)", "frmWidth", "To", 900, 1320, 492, 252},
    {"lblSpin(1)", "frmWidth", nullptr, 900, 1620, 492, 372},
    {"frmFace", "frmGroup", "Select a face and size: ", 3360, 180, 3432, 2112},
    {"pbFont", "frmFace", "&Modify", 180, 300, 912, 372},
    {"xbFixed", "frmFace", "Show only &Fixed Fonts", 1260, 300, 1992, 372},
    {"Label1(1)", "frmFace", "Example: ", 180, 840, 3012, 252},
    {"lblExample", "frmFace", nullptr, 180, 1200, 3012, 372},
    {"frmCmd", "pnlMain", "", 180, 4260, 6972, 732},
    {"pbFile", "frmCmd", "F&ile processing", 180, 240, 1452, 372},
    {"pbMargins", "frmCmd", "M&argins", 1740, 240, 1452, 372},
    {"pbSave", "frmCmd", "&Save", 3780, 240, 1452, 372},
    {"pbCancel", "frmCmd", "&Cancel", 5340, 240, 1452, 372},
};

// Tries the widget classes that carry a caption one after another. The text comes back with its
// "&" accelerator marks, so the table has to spell them too. A widget of another class gives an
// empty string.
QString CaptionOf(const QWidget& w) {
  if (auto* b = qobject_cast<const QAbstractButton*>(&w)) return b->text();
  if (auto* l = qobject_cast<const QLabel*>(&w)) return l->text();
  if (auto* g = qobject_cast<const QGroupBox*>(&w)) return g->title();
  return {};
}

// Converts both edges and takes the difference, instead of converting the width alone. Two
// controls that share an edge in twips then share it in pixels as well; a width rounded by itself
// could be one pixel off. For rbFont(0) the horizontal edges are 180 and 180 + 1032 = 1212.
QRect TwipsRect(int l, int t, int w, int h) {
  const int x = TwipsToPixelsX(l), y = TwipsToPixelsY(t);
  return {x, y, TwipsToPixelsX(l + w) - x, TwipsToPixelsY(t + h) - y};
}

}  // namespace

// Holds one form, not loaded until Open. Tests that need other layouts or another IniPath set
// those first and then call Open; tests that go through several cases build a local form for each
// round instead.
class SetupDialogTest : public DialogTest {
 protected:
  void Open() {
    form_.Form_Load();
    ShowActive(form_);
  }
  // The lower bound shown is worked out from the layout before. The upper bound in To is the width
  // that the spin arrows change.
  QString From() const { return form_.lblSpin[0].text(); }
  QString To() const { return form_.lblSpin[1].text(); }
  // Sends complete clicks, press and release, so each one counts as a single step and the arrow's
  // auto-repeat does not come into play.
  void ClickUp(int times = 1) {
    for (int i = 0; i < times; ++i) QTest::mouseClick(&form_.spRange.upArrow(), Qt::LeftButton);
  }
  void ClickDown(int times = 1) {
    for (int i = 0; i < times; ++i) QTest::mouseClick(&form_.spRange.downArrow(), Qt::LeftButton);
  }
  QuodexForm form_;
};

TEST_F(SetupDialogTest, ControlsStandWhereTheWindowWasDesigned) {
  Open();
  EXPECT_EQ(form_.windowTitle(), "Velk Nordel LPD Exit");
  EXPECT_FALSE(form_.windowIcon().isNull());
  // value(0) gives an invalid size when the icon has no sizes, so an empty icon fails the
  // comparison instead of reading past the list.
  EXPECT_EQ(form_.windowIcon().availableSizes().value(0), QSize(32, 32));
  for (const DesignedControl& row : SETUP_CONTROLS) {
    SCOPED_TRACE(row.name);
    auto* w = form_.findChild<QWidget*>(row.name);
    // The two ASSERTs end the test at a missing control, since the lines after them dereference
    // the pointers.
    ASSERT_NE(w, nullptr);
    ASSERT_NE(w->parentWidget(), nullptr);
    EXPECT_EQ(w->parentWidget()->objectName(), row.container);
    EXPECT_EQ(w->geometry(), TwipsRect(row.left, row.top, row.width, row.height));
    // A null caption skips the check, while "" is a real expectation: frmGroup, frmSelect and
    // frmCmd must have no title.
    if (row.caption) {
      EXPECT_EQ(CaptionOf(*w), row.caption);
    }
  }
  // The client area is exactly the panel.
  EXPECT_EQ(form_.size(), form_.pnlMain.size());
  // No default button; bold and regular weights as designed.
  for (QPushButton* b : form_.findChildren<QPushButton*>())
    EXPECT_FALSE(b->isDefault()) << b->objectName().toStdString();
  EXPECT_TRUE(form_.lblExplain.font().bold());
  EXPECT_TRUE(form_.pbSave.font().bold());
  EXPECT_FALSE(form_.rbFont[0].font().bold());
  EXPECT_FALSE(form_.pbFont.font().bold());
  EXPECT_EQ(form_.pbSave.font().family(), "MS Sans Serif");
  EXPECT_DOUBLE_EQ(form_.pbSave.font().pointSizeF(), 8.25);
  EXPECT_EQ(form_.pnlMain.palette().color(QPalette::Window), QColor(192, 192, 192));
  // The mask drops the vertical alignment flags, so the label may be placed either way vertically.
  EXPECT_EQ(form_.lblSpin[1].alignment() & Qt::AlignHorizontal_Mask, Qt::AlignRight);
  // Tab order.
  const char* order[] = {"rbFont(0)", "rbFont(1)", "rbFont(2)", "rbOrient(0)", "rbOrient(1)", "pbFont",
                         "xbFixed",   "pbFile",    "pbMargins", "pbSave",      "pbCancel"};
  // The focus chain is a ring through the window's widgets, whether or not Tab stops at them. The
  // loop walks it once round from the form and keeps the names listed in order. A control that is
  // not listed, such as lblSpin(1), is passed over, so its place is not checked here.
  std::vector<std::string> chain;
  QWidget* w = &form_;
  do {
    w = w->nextInFocusChain();
    for (const char* name : order)
      if (w->objectName() == name) chain.push_back(name);
  } while (w != &form_);
  EXPECT_EQ(chain, std::vector<std::string>(std::begin(order), std::end(order)));
}

TEST_F(SetupDialogTest, OpensOnTheFirstLayoutWithTheDefaults) {
  Open();
  // Seven pieces means six line breaks. The text ends with a blank line and the F1 hint, so those
  // are the sixth and seventh pieces.
  EXPECT_EQ(form_.lblExplain.text().split('\n').size(), 7);
  EXPECT_TRUE(form_.lblExplain.text().startsWith("This screen allows you to define how a print file"));
  EXPECT_TRUE(form_.lblExplain.text().endsWith("\n\nPress F1 for help"));
  EXPECT_TRUE(form_.rbFont[0].isChecked());
  EXPECT_TRUE(form_.rbOrient[0].isChecked());
  EXPECT_EQ(From(), "1");
  EXPECT_EQ(To(), "100");
  EXPECT_TRUE(form_.spRange.isEnabled());
  EXPECT_TRUE(form_.xbFixed.isChecked());
  EXPECT_EQ(form_.lblExample.text(), "Courier New 8");
  EXPECT_EQ(form_.lblExample.font().family(), "Courier New");
  EXPECT_EQ(form_.lblExample.font().pointSize(), 8);
  EXPECT_FALSE(form_.lblExample.font().bold());
  // Filling the controls while loading must not count as an edit, or Cancel on an untouched dialog
  // would ask about discarding changes.
  EXPECT_EQ(form_.Changed, VB_FALSE);
  EXPECT_EQ(form_.Loading, VB_FALSE);
  EXPECT_EQ(ScreenPointer(), 0);
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

TEST_F(SetupDialogTest, ChoosingALayoutShowsItsRangeAndOrientation) {
  Open();
  Alt(form_, Qt::Key_2);
  EXPECT_TRUE(form_.rbFont[1].isChecked());
  EXPECT_TRUE(form_.rbOrient[1].isChecked());
  // From is the maximum of the layout before plus one: 100 + 1 = 101 here, and 150 + 1 = 151 for
  // layout 3. Layout 3 has no maximum of its own, so its To box shows 0 and the spin button is
  // disabled.
  EXPECT_EQ(From(), "101");
  EXPECT_EQ(To(), "150");
  EXPECT_EQ(form_.lblExample.text(), "Courier New 7");
  Alt(form_, Qt::Key_3);
  EXPECT_EQ(From(), "151");
  EXPECT_EQ(To(), "0");
  EXPECT_FALSE(form_.spRange.isEnabled());
  Alt(form_, Qt::Key_1);
  EXPECT_EQ(To(), "100");
  // Going round the layouts is not an edit: Cancel closes without a question.
  EXPECT_EQ(form_.Changed, VB_FALSE);
  Alt(form_, Qt::Key_C);
  // boxes_ holds the message boxes shown so far; empty means that no question was asked.
  EXPECT_TRUE(boxes_.empty());
  EXPECT_FALSE(form_.isVisible());
  EXPECT_EQ(SetupSaved, VB_FALSE);
}

TEST_F(SetupDialogTest, TheNextLayoutStartsAfterTheWidthJustSet) {
  Open();
  // Twenty steps from the default of 100 give 120. The box shows it at once, but the model keeps
  // 100 until another layout is chosen.
  ClickUp(20);
  EXPECT_EQ(To(), "120");
  EXPECT_EQ(Layouts[0].MaxLineSize, 100);  // reaches the model when the layout is left
  // Order matters inside this click: the width of layout 1 has to be stored before layout 2 is
  // shown, or From would read 101 instead of 121.
  QTest::mouseClick(&form_.rbFont[1], Qt::LeftButton);
  EXPECT_EQ(Layouts[0].MaxLineSize, 120);
  EXPECT_EQ(From(), "121");
  EXPECT_EQ(form_.Changed, VB_TRUE);
}

TEST_F(SetupDialogTest, SpinStepsStopAtTheNeighbouringLayoutsWithABeep) {
  // m1 and m2 are the maximum widths of layouts 1 and 2 before the click. In each row the click
  // either moves the width and stays silent, or is refused with one beep and leaves the number as
  // it was.
  struct Case {
    int layout, m1, m2;
    bool up;
    const char* shownAfter;
    int beeps;
  };
  // The bounds are exclusive. With 149/150, a step up in layout 1 would give 150, which equals
  // layout 2's maximum, so it is refused. With 100/101, a step down in layout 2 would give 100,
  // which equals layout 1's, and is refused too.
  const Case cases[] = {
      {0, 148, 150, true, "149", 0},                                  // 148 up: 149
      {0, 149, 150, true, "149", 1},                                  // 150 would reach layout 2
      {0, 2, 150, false, "2", 1},                                     // 1 is not allowed
      {0, 3, 150, false, "2", 0},    {1, 100, 101, false, "101", 1},  // layout 2 must stay above layout 1
      {1, 100, 150, true, "151", 0},                                  // layout 2 has no upper bound
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "layout " << c.layout + 1 << " " << c.m1 << "/" << c.m2);
    Layouts[0].MaxLineSize = static_cast<std::int16_t>(c.m1);
    Layouts[1].MaxLineSize = static_cast<std::int16_t>(c.m2);
    // A fresh form for each row, because the widths set above have to be in the model before
    // Form_Load runs.
    QuodexForm form;
    form.Form_Load();
    ShowActive(form);
    if (c.layout == 1) QTest::mouseClick(&form.rbFont[1], Qt::LeftButton);
    // Reset after the layout has been chosen, so that the count covers the one click under test.
    beeps_ = 0;
    QTest::mouseClick(c.up ? &form.spRange.upArrow() : &form.spRange.downArrow(), Qt::LeftButton);
    EXPECT_EQ(form.lblSpin[1].text(), c.shownAfter);
    EXPECT_EQ(beeps_, c.beeps);
    // A refused step is no edit: a beep goes with an unchanged flag, a move with a set one.
    EXPECT_EQ(form.Changed, c.beeps ? VB_FALSE : VB_TRUE);
    // Rows that moved the width leave an unsaved edit, so close() asks whether to discard it; Yes
    // lets the form go.
    answers_ = {IDYES};
    form.close();
  }
}

TEST_F(SetupDialogTest, OrientationGoesIntoTheModelAtOnce) {
  Open();
  QTest::mouseClick(&form_.rbOrient[1], Qt::LeftButton);
  // Unlike the line width, the orientation does not wait until the layout is left.
  EXPECT_EQ(Layouts[0].Orientation, DMORIENT_LANDSCAPE);
  EXPECT_EQ(form_.Changed, VB_TRUE);
  // A stored orientation the buttons do not know leaves them as they are; leaving
  // the layout stores the selected one.
  Layouts[1].Orientation = 5;
  // Landscape was chosen for layout 1 just above, and the value 5 matches neither button, so
  // Landscape stays selected. Showing the layout does not touch the stored 5; leaving it replaces
  // the 5 with the selected button's value.
  Alt(form_, Qt::Key_2);
  EXPECT_TRUE(form_.rbOrient[1].isChecked());
  EXPECT_EQ(Layouts[1].Orientation, 5);
  Alt(form_, Qt::Key_1);
  EXPECT_EQ(Layouts[1].Orientation, DMORIENT_LANDSCAPE);
}

TEST_F(SetupDialogTest, SaveWritesTheProfileAndCloses) {
  Open();
  ClickUp(1);
  QTest::mouseClick(&form_.rbOrient[1], Qt::LeftButton);
  Alt(form_, Qt::Key_S);
  EXPECT_FALSE(form_.isVisible());
  EXPECT_EQ(SetupSaved, VB_TRUE);
  EXPECT_TRUE(boxes_.empty());
  EXPECT_EQ(ScreenPointer(), 1);  // the hourglass while the program goes on
  const std::string ini = testsupport::ReadFile(IniPath);
  // Matching the section as one block checks the order of the keys and the line ends along with
  // the values: one click took 100 to 101, and Orientation=2 is Landscape.
  EXPECT_NE(ini.find("[Font1]\nName=Courier New\nSize=8\nBold=0\nOrientation=2\nMaximum Line Size=101\n"),
            std::string::npos)
      << ini;
  EXPECT_NE(ini.find("[File Processing]\nPost-Printing Action=Rename\nRenamed File Name=SAVE_PRT.DAT"),
            std::string::npos)
      << ini;
  Reload();
  EXPECT_EQ(Layouts[0].MaxLineSize, 101);
  EXPECT_EQ(Layouts[0].Orientation, DMORIENT_LANDSCAPE);
}

TEST_F(SetupDialogTest, ASaveThatCannotBeWrittenSaysWhyAndKeepsTheDialogOpen) {
  const std::string folder = dir_.path();
  // ini is the path the program is given, named the path the message must show. They differ for
  // the link, where the operator has to be told which real file refuses the write.
  const struct {
    const char* what;
    std::string ini;    // IniPath
    std::string named;  // the file the message names
    const char* why;
  } cases[] = {
      {"a read-only file", folder + "/quodex.INI", folder + "/quodex.INI", "Error Number : 70"},
      {"a link to a read-only file", folder + "/link.INI", folder + "/quodex.INI", "Permission denied"},
      {"a missing folder", folder + "/missing/quodex.INI", folder + "/missing/quodex.INI", "Path not found"},
  };
  testsupport::WriteFile(folder + "/quodex.INI", "[Font1]\nName=Courier New\n");
  // Read-only permission does not stop the superuser, so these cases need an ordinary user account
  // to run as intended.
  chmod((folder + "/quodex.INI").c_str(), 0444);
  // The link's target is relative and is resolved from the folder the link stands in, not from the
  // current directory.
  ASSERT_EQ(symlink("quodex.INI", (folder + "/link.INI").c_str()), 0);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    IniPath = c.ini;
    // Choosing Landscape changes the model at once, even when the save then fails. Without going
    // back to Portrait, the click in the next round would find Landscape already selected and make
    // no edit.
    Layouts[0].Orientation = DMORIENT_PORTRAIT;
    QuodexForm form;
    form.Form_Load();
    ShowActive(form);
    QTest::mouseClick(&form.rbOrient[1], Qt::LeftButton);
    boxes_.clear();
    Alt(form, Qt::Key_S);
    ASSERT_EQ(boxes_.size(), 1u);
    EXPECT_EQ(boxes_[0].style, MB_OK | MB_ICONSTOP);
    EXPECT_EQ(boxes_[0].title, APP_TITLE);
    // The path has to appear between quotes, so a longer path that merely contains it does not
    // pass.
    EXPECT_NE(boxes_[0].text.find(QUOTE + c.named + QUOTE), std::string::npos) << boxes_[0].text;
    EXPECT_NE(boxes_[0].text.find(c.why), std::string::npos) << boxes_[0].text;
    EXPECT_NE(boxes_[0].text.find("None of the settings were written"), std::string::npos);
    // Open, with the edit, not saved; the normal pointer for the operator.
    EXPECT_TRUE(form.isVisible());
    // After a failed save the edit still counts as unsaved, so closing the dialog later still asks
    // about it.
    EXPECT_EQ(form.Changed, VB_TRUE);
    EXPECT_TRUE(form.rbOrient[1].isChecked());
    EXPECT_EQ(SetupSaved, VB_FALSE);
    EXPECT_EQ(ScreenPointer(), 0);
    answers_ = {IDYES};
  }
  // Compares the complete contents, which shows that no case left a partly written profile behind.
  EXPECT_EQ(testsupport::ReadFile(folder + "/quodex.INI"), "[Font1]\nName=Courier New\n");
  // Once the file may be written, Save saves and closes.
  chmod((folder + "/quodex.INI").c_str(), 0644);
  // Saving goes through the link, and the result is read from the file it points to. A save that
  // replaced the link with a new file would leave the target as it was and fail the last check.
  IniPath = folder + "/link.INI";
  Open();
  boxes_.clear();
  Alt(form_, Qt::Key_S);
  EXPECT_TRUE(boxes_.empty());
  EXPECT_FALSE(form_.isVisible());
  EXPECT_EQ(SetupSaved, VB_TRUE);
  EXPECT_NE(testsupport::ReadFile(folder + "/quodex.INI").find("Maximum Line Size=150"), std::string::npos);
}

TEST_F(SetupDialogTest, EveryWayOfClosingAsksAboutUnsavedEdits) {
  // Each entry pairs a name for the trace with the action that tries to close the form. The action
  // runs twice per round, first answered No and then Yes.
  const std::vector<std::pair<const char*, std::function<void(QuodexForm&)>>> ways = {
      {"Cancel button", [](QuodexForm& f) { QTest::mouseClick(&f.pbCancel, Qt::LeftButton); }},
      {"Alt+C", [](QuodexForm& f) { Alt(f, Qt::Key_C); }},
      {"Esc", [](QuodexForm& f) { QTest::keyClick(&f, Qt::Key_Escape); }},
      {"window close", [](QuodexForm& f) { f.close(); }},
  };
  for (const auto& [way, close] : ways) {
    SCOPED_TRACE(way);
    boxes_.clear();
    // The Landscape chosen in the round before went straight into the model. If it were still
    // there, the click below would not be an edit and no question would come.
    Reload();
    SetupSaved = VB_FALSE;
    QuodexForm form;
    form.Form_Load();
    ShowActive(form);
    QTest::mouseClick(&form.rbOrient[1], Qt::LeftButton);
    // No must leave everything as it was: the form stays open with its edit, so the second attempt
    // has to ask again.
    answers_ = {IDNO};
    close(form);
    ASSERT_EQ(boxes_.size(), 1u);
    EXPECT_EQ(boxes_[0].text, DiscardQuestion());
    // The second button, No, is the default, so pressing Enter without reading keeps the edits.
    EXPECT_EQ(boxes_[0].style, MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2);
    EXPECT_EQ(boxes_[0].title, APP_TITLE);
    EXPECT_TRUE(form.isVisible());
    EXPECT_EQ(SetupSaved, VB_FALSE);
    answers_ = {IDYES};
    close(form);
    // boxes_ was not cleared between the attempts, so two means exactly one question for each.
    EXPECT_EQ(boxes_.size(), 2u);
    EXPECT_FALSE(form.isVisible());
    EXPECT_EQ(SetupSaved, VB_FALSE);
  }
}

// The real font dialog, as the operator finds it when pressing Modify.
struct SeenFontDialog {
  QFont current;
  QStringList faces;
  bool monospacedOnly = false;
};

// Has to be called from inside the font dialog handler, while the dialog exists. It copies out
// what the checks need, so the result can still be used after the dialog is gone.
SeenFontDialog Inspect(QFontDialog& dialog) {
  SeenFontDialog seen;
  QTest::qWait(0);  // the dialog's own refilling of its list has run
  seen.current = dialog.currentFont();
  seen.monospacedOnly = dialog.testOption(QFontDialog::MonospacedFonts);
  // Takes the first list view in the dialog as the list of faces. If its model is of another type,
  // faces stays empty and the comparisons with Printable fail.
  if (auto* model = qobject_cast<QStringListModel*>(dialog.findChild<QListView*>()->model()))
    seen.faces = model->stringList();
  return seen;
}

// The expected list of faces, in the order the print layer gives them. Tests compare it with ==,
// so a different order in the dialog fails as well.
QStringList Printable(bool fixedPitchOnly) {
  QStringList faces;
  for (const std::string& f : platform::pdf::PrintableFamilies(fixedPitchOnly))
    faces << QString::fromStdString(f);
  return faces;
}

TEST_F(SetupDialogTest, CancelledFontDialogChangesNothing) {
  Open();
  // The handler stands in for running the dialog: it gets the prepared dialog and returns the
  // result code the form acts on.
  SetFontDialogHandler([](QFontDialog&) { return static_cast<int>(QDialog::Rejected); });
  Alt(form_, Qt::Key_M);
  // Stored names have a fixed length and are padded with blanks, hence the trimming before the
  // comparison.
  EXPECT_EQ(TrimTrailingBlanks(Layouts[0].FontName), "Courier New");
  EXPECT_EQ(Layouts[0].FontSize, 8);
  EXPECT_EQ(form_.Changed, VB_FALSE);
  EXPECT_EQ(form_.lblExample.text(), "Courier New 8");
  // Without "Show only Fixed Fonts" proportional faces are offered too.
  bool monospacedOnly = true;
  // The flag starts as true, so the test also fails if the handler is not called at all.
  SetFontDialogHandler([&](QFontDialog& dialog) {
    monospacedOnly = dialog.testOption(QFontDialog::MonospacedFonts);
    return static_cast<int>(QDialog::Rejected);
  });
  Alt(form_, Qt::Key_F);
  EXPECT_FALSE(form_.xbFixed.isChecked());
  Alt(form_, Qt::Key_M);
  EXPECT_FALSE(monospacedOnly);
  EXPECT_EQ(form_.Changed, VB_FALSE);  // the check box is no edit of its own
}

TEST_F(SetupDialogTest, FontDialogPresetsTheFaceThatPrintsAndOkKeepsTheStoredName) {
  // Bold is set so that the test can see the stored weight reach the dialog as well as the face
  // and size.
  Layouts[1].Bold = 1;
  Open();
  Alt(form_, Qt::Key_2);
  for (const bool fixedOnly : {true, false}) {
    SCOPED_TRACE(fixedOnly ? "fixed fonts only" : "all fonts");
    form_.xbFixed.setChecked(fixedOnly);
    SeenFontDialog seen;
    SetFontDialogHandler([&](QFontDialog& dialog) {
      seen = Inspect(dialog);
      return static_cast<int>(QDialog::Accepted);  // OK without a choice
    });
    Alt(form_, Qt::Key_M);
    EXPECT_EQ(seen.monospacedOnly, fixedOnly);
    // Courier New is stored, but Liberation Mono is the face that prints for it, so that is what
    // the dialog presets. OK without a choice must not write this substitute back: the stored name
    // stays Courier New.
    EXPECT_EQ(seen.current.family(), "Liberation Mono");
    EXPECT_EQ(seen.current.pointSize(), 7);
    EXPECT_TRUE(seen.current.bold());
    EXPECT_FALSE(seen.current.italic());
    EXPECT_EQ(seen.faces, Printable(fixedOnly));
    EXPECT_EQ(Layouts[1].FontName, FixedFontName("Courier New"));
    EXPECT_EQ(Layouts[1].FontSize, 7);
    EXPECT_EQ(Layouts[1].Bold, 1);
  }
}

TEST_F(SetupDialogTest, FontDialogOffersOnlyFacesThePrinterTakes) {
  Open();
  const QStringList fixed = Printable(true);
  // Two faces are needed so that one remains to pick besides the one preset for Courier New.
  ASSERT_GE(fixed.size(), 2);
  // The operator picks another face from the list, a larger size, and OK.
  const QString other = fixed.first() == "Liberation Mono" ? fixed.at(1) : fixed.first();
  SetFontDialogHandler([&](QFontDialog& dialog) {
    const SeenFontDialog seen = Inspect(dialog);
    EXPECT_EQ(seen.faces, fixed);
    EXPECT_FALSE(seen.faces.contains("Monospace"));
    // Qt appends the foundry in brackets when a family comes from more than one; such a label is
    // not a plain family name to store.
    for (const QString& face : seen.faces) EXPECT_FALSE(face.contains('[')) << face.toStdString();
    auto* list = dialog.findChild<QListView*>();
    // The position in fixed serves as the row number. That holds because the list was just found
    // equal to fixed.
    QTest::mouseClick(
        list->viewport(), Qt::LeftButton, {},
        list->visualRect(list->model()->index(static_cast<int>(fixed.indexOf(other)), 0)).center());
    // Starts from the dialog's current font, so the face picked by the click is kept and just the
    // size changes.
    QFont wanted = dialog.currentFont();
    wanted.setPointSize(11);
    dialog.setCurrentFont(wanted);
    return static_cast<int>(QDialog::Accepted);
  });
  Alt(form_, Qt::Key_M);
  const std::string stored = TrimTrailingBlanks(Layouts[0].FontName);
  EXPECT_EQ(stored, other.toStdString());
  // A name that resolves to itself prints without substitution, so what the operator picked is
  // what comes out.
  EXPECT_EQ(platform::pdf::ResolvedFamily(stored), stored);  // the device takes it as stored
  EXPECT_EQ(Layouts[0].FontSize, 11);
  EXPECT_EQ(form_.Changed, VB_TRUE);
  EXPECT_EQ(form_.lblExample.text(), other + " 11");
}

TEST_F(SetupDialogTest, ChosenFontIsKeptWithoutItalic) {
  Open();
  Alt(form_, Qt::Key_2);
  SetFontDialogHandler([](QFontDialog& dialog) {
    QFont f("Liberation Mono");
    f.setPointSize(12);
    f.setBold(true);
    f.setItalic(true);
    dialog.setCurrentFont(f);
    // Confirms that the dialog really held an italic font. Otherwise the missing italic further
    // down would prove nothing about the form.
    EXPECT_TRUE(dialog.currentFont().italic());
    return static_cast<int>(QDialog::Accepted);
  });
  QTest::mouseClick(&form_.pbFont, Qt::LeftButton);
  EXPECT_EQ(Layouts[1].FontName.size(), FONT_NAME_LENGTH);
  // Liberation Mono is the face already preset for Courier New, so choosing it again is no change
  // of face. The stored name stays, while size and weight are taken over.
  EXPECT_EQ(TrimTrailingBlanks(Layouts[1].FontName), "Courier New");  // the face preset for it
  EXPECT_EQ(Layouts[1].FontSize, 12);
  EXPECT_EQ(Layouts[1].Bold, 1);
  EXPECT_EQ(form_.Changed, VB_TRUE);
  EXPECT_EQ(form_.lblExample.text(), "Courier New 12");
  EXPECT_TRUE(form_.lblExample.font().bold());
  EXPECT_FALSE(form_.lblExample.font().italic());
  // The choice belongs to layout 2; layout 1 keeps its font.
  EXPECT_EQ(TrimTrailingBlanks(Layouts[0].FontName), "Courier New");
}

TEST_F(SetupDialogTest, OkWithoutAChoiceKeepsTheStoredFontWhateverTheListShows) {
  // Rows where the stored face and the list disagree: the face is absent from the list, or is
  // listed under another name. The list then has to show some other row, and OK must not take that
  // row for a choice.
  struct Case {
    const char* stored;  // the layout's face
    std::int16_t bold;
    bool fixedOnly;
  };
  const Case cases[] = {
      {"Liberation Serif", 0, true},    // proportional, not in the list of fixed faces
      {"Liberation Serif", 1, true},    // the same, bold
      {"No Such Face Mono", 0, true},   // not installed
      {"No Such Face Mono", 0, false},  // not installed, every face listed
      {"Courier New", 0, false},        // prints as a face of the list
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.stored << (c.bold ? " bold" : "") << (c.fixedOnly ? " fixed" : ""));
    Layouts[0].FontName = FixedFontName(c.stored);
    Layouts[0].FontSize = 9;
    Layouts[0].Bold = c.bold;
    QuodexForm form;
    form.Form_Load();
    ShowActive(form);
    form.xbFixed.setChecked(c.fixedOnly);
    SeenFontDialog seen;
    SetFontDialogHandler([&](QFontDialog& dialog) {
      seen = Inspect(dialog);
      return static_cast<int>(QDialog::Accepted);
    });
    Alt(form, Qt::Key_M);
    // The style shown is of the stored weight, never an oblique one.
    EXPECT_FALSE(seen.current.italic()) << seen.current.styleName().toStdString();
    // The weight is checked even for faces that are not listed, where the dialog has to find a
    // style of another face.
    EXPECT_EQ(seen.current.bold(), c.bold == 1);
    EXPECT_EQ(TrimTrailingBlanks(Layouts[0].FontName), c.stored);
    EXPECT_EQ(Layouts[0].FontSize, 9);
    EXPECT_EQ(Layouts[0].Bold, c.bold);
    EXPECT_EQ(form.lblExample.text(), QString(c.stored) + " 9");
    answers_ = {IDYES};
  }
}

TEST_F(SetupDialogTest, PickingTheFaceTheListShowsStoresIt) {
  Layouts[0].FontName = FixedFontName("Liberation Serif");
  Open();
  QString shown;
  SetFontDialogHandler([&](QFontDialog& dialog) {
    QTest::qWait(0);
    auto* list = dialog.findChild<QListView*>();
    shown = list->currentIndex().data().toString();
    // Clicks the row that is already current. The selection does not change, yet the click counts
    // as a choice, in contrast to OK alone, which keeps the stored name.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualRect(list->currentIndex()).center());
    return static_cast<int>(QDialog::Accepted);
  });
  Alt(form_, Qt::Key_M);
  ASSERT_FALSE(shown.isEmpty());
  // Liberation Serif is proportional and the list is limited to fixed faces by default, so the
  // current row has to be another face.
  EXPECT_NE(shown, "Liberation Serif");
  EXPECT_EQ(TrimTrailingBlanks(Layouts[0].FontName), shown.toStdString());
  answers_ = {IDYES};
}

TEST_F(SetupDialogTest, ATypedSizeIsRoundedToWholePointsHalfToEven) {
  struct Case {
    const char* typed;
    std::int16_t stored;
  };
  // Halves go to the even number: 10.5 becomes 10 and 11.5 becomes 12, while 9.6 simply rounds to
  // 10. A comma is read as a decimal point. An empty box keeps the size of 8 set before each case.
  const Case cases[] = {{"10.5", 10}, {"11.5", 12}, {"10,5", 10}, {"9.6", 10}, {"12", 12}, {"", 8}};
  Open();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    Layouts[0].FontSize = 8;
    SetFontDialogHandler([&](QFontDialog& dialog) {
      // The size box: the one the operator types in besides the sample.
      QLineEdit* box = nullptr;
      // Qt gives no direct access to the size box, so it is found by elimination: editable and
      // without an object name. If several match, the last one wins.
      for (QLineEdit* e : dialog.findChildren<QLineEdit*>())
        if (!e->isReadOnly() && e->objectName().isEmpty()) box = e;
      EXPECT_NE(box, nullptr);
      if (!box) return static_cast<int>(QDialog::Rejected);
      box->setFocus();
      // The old size is removed even when nothing is typed afterwards, which is what makes the
      // empty case empty.
      box->selectAll();
      QTest::keyClick(box, Qt::Key_Backspace);
      QTest::keyClicks(box, c.typed);
      // Shows that the box took every character, so a refused comma or point cannot pass for a
      // rounding result.
      EXPECT_EQ(box->text(), c.typed);
      return static_cast<int>(QDialog::Accepted);
    });
    QTest::mouseClick(&form_.pbFont, Qt::LeftButton);
    EXPECT_EQ(Layouts[0].FontSize, c.stored);
  }
  answers_ = {IDYES};
}

TEST_F(SetupDialogTest, F1InTheFontDialogShowsTheHelpOverIt) {
  Open();
  bool shown = false;
  SetFontDialogHandler([&](QFontDialog& dialog) {
    // Since the handler replaces the dialog's own run, the dialog is not on the screen yet and has
    // to be shown before it can receive F1.
    dialog.show();
    ShowActive(dialog);
    QTest::keyClick(&dialog, Qt::Key_F1);
    // Searching among the font dialog's children also checks the ownership: the help opened here
    // belongs to the font dialog, not to the setup window.
    auto* help = dialog.findChild<QDialog*>("HelpWindow");
    shown = help != nullptr && WaitUntil([&] { return help->isVisible(); });
    // The help window takes input while the font dialog is open.
    if (help) {
      EXPECT_FALSE(QApplication::activeModalWidget() != &dialog && help->isModal());
    }
    dialog.hide();
    return static_cast<int>(QDialog::Rejected);
  });
  Alt(form_, Qt::Key_M);
  EXPECT_TRUE(shown);
}

TEST_F(SetupDialogTest, F1ShowsTheHelpFile) {
  Open();
  QTest::keyClick(&form_, Qt::Key_F1);
  ASSERT_TRUE(WaitUntil([&] { return form_.help.window() && form_.help.window()->isVisible(); }));
  auto* text = form_.help.window()->findChild<QTextBrowser*>();
  ASSERT_NE(text, nullptr);
  EXPECT_TRUE(text->toPlainText().contains("Maximum Line Size"));
  EXPECT_TRUE(form_.isVisible());
  // It stands on the screen, not over the whole dialog: the dialog's left
  // part stays in sight.
  const QRect help = form_.help.window()->frameGeometry();
  const QRect dialog = form_.frameGeometry();
  EXPECT_TRUE(form_.screen()->availableGeometry().contains(help)) << help.x() << "," << help.y();
  // The point tested lies a quarter of the way in from the left, at half height. For a dialog 400
  // wide and 300 high that is (100, 150) from its corner.
  EXPECT_FALSE(help.contains(dialog.topLeft() + QPoint(dialog.width() / 4, dialog.height() / 2)));
  EXPECT_NE(help.center(), dialog.center());
}

TEST_F(SetupDialogTest, WindowLayerRunsTheDialogModally) {
  // Registered before showSetupDialog is called, because that call does not return until the
  // dialog closes; the steps run while it is waiting.
  WhenModal("Quodex", [](QWidget& w) {
    auto& form = static_cast<QuodexForm&>(w);
    EXPECT_EQ(Quodex, &form);
    // The pointer was set to busy before the call, so the dialog itself must have put the normal
    // one back for the operator.
    EXPECT_EQ(ScreenPointer(), 0);
    QTest::mouseClick(&form.spRange.upArrow(), Qt::LeftButton);
    Alt(form, Qt::Key_S);
  });
  SetBusyPointer(1);
  EXPECT_NE(quodex_ui()->showSetupDialog(0), 0);
  // The global pointer refers to the form just while it is open and is cleared afterwards.
  EXPECT_EQ(Quodex, nullptr);
  EXPECT_EQ(SetupSaved, VB_TRUE);
  EXPECT_NE(testsupport::ReadFile(IniPath).find("Maximum Line Size=101"), std::string::npos);
}

TEST_F(SetupDialogTest, TheWindowLayerOpensTheDialogOnTheLayoutItIsGiven) {
  for (const int layout : {0, 1, 2, 7}) {
    SCOPED_TRACE(layout);
    const int shown = layout <= 2 ? layout : 0;  // an index out of range opens the first
    WhenModal("Quodex", [&](QWidget& w) {
      auto& form = static_cast<QuodexForm&>(w);
      EXPECT_EQ(form.CurrentLayout, shown);
      for (int i = 0; i < 3; ++i) EXPECT_EQ(form.rbFont[i].isChecked(), i == shown) << i;
      EXPECT_EQ(form.lblSpin[0].text(), shown == 0 ? "1" : shown == 1 ? "101" : "151");
      // Portrait is the default for layout 1 alone; layouts 2 and 3 open on Landscape.
      EXPECT_EQ(form.rbOrient[shown == 0 ? 0 : 1].isChecked(), true);
      EXPECT_EQ(form.Changed, VB_FALSE);  // opening on a layout is no edit
      // Choosing another layout and Save: what was shown is stored for it.
      Alt(form, shown == 0 ? Qt::Key_2 : Qt::Key_1);
      Alt(form, Qt::Key_S);
    });
    EXPECT_NE(quodex_ui()->showSetupDialog(layout), 0);
    EXPECT_EQ(SetupSaved, VB_TRUE);
  }
  // Four rounds of opening, switching and saving must leave the widths alone. In particular, the 0
  // shown for layout 3 must not end up as the maximum of layout 1 or 2.
  EXPECT_EQ(Layouts[0].MaxLineSize, 100);
  EXPECT_EQ(Layouts[1].MaxLineSize, 150);
}
