// The dialogs as an operator meets them on any desktop: the same colours on
// a dark theme, margins shown whole, accelerators that go where they say,
// line widths stepped from the keyboard and the wheel, nothing clipped.
#include <QCheckBox>
#include <QLineEdit>
#include <QMessageBox>
#include <QStyle>
#include <QStyleHints>
#include <QStyleOptionButton>
#include <QWheelEvent>

#include "quodex/dialogs/FILEPROC.h"
#include "quodex/dialogs/MARGINS.h"
#include "tests/dialogs/dialog_fixture.h"

namespace {

// Every colour of the dialogs' palette, in every group, on every control
// (text boxes are grey inside).
void ExpectDialogColours(const QWidget& window) {
  const QPalette want = DialogPalette();
  std::vector<const QWidget*> widgets = {&window};
  for (const QWidget* w : window.findChildren<QWidget*>()) widgets.push_back(w);
  for (const QWidget* w : widgets) {
    SCOPED_TRACE(w->objectName().toStdString());
    for (const QPalette::ColorGroup group : {QPalette::Active, QPalette::Disabled}) {
      for (const QPalette::ColorRole role :
           {QPalette::Window, QPalette::WindowText, QPalette::Text, QPalette::Button, QPalette::ButtonText,
            QPalette::Highlight, QPalette::HighlightedText}) {
        EXPECT_EQ(w->palette().color(group, role), want.color(group, role)) << group << "/" << role;
      }
      const QColor base =
          qobject_cast<const QLineEdit*>(w) ? DialogGrey() : want.color(group, QPalette::Base);
      if (!qobject_cast<const QLineEdit*>(w) || group == QPalette::Active) {
        EXPECT_EQ(w->palette().color(group, QPalette::Base), base) << group;
      }
    }
  }
}

QColor PixelAt(QWidget& w, QPoint p) {
  return w.grab().toImage().pixelColor(p * w.grab().devicePixelRatio());
}

}  // namespace

class OperatorTest : public DialogTest {};

TEST_F(OperatorTest, TheDialogsKeepTheirColoursOnADarkTheme) {
  const DarkDesktop dark;
  QuodexForm setup;
  setup.Form_Load();
  ShowActive(setup);
  FileProcForm fileProc;
  fileProc.Form_Load();
  MarginsForm margins;
  margins.Form_Load();
  for (QWidget* form : std::initializer_list<QWidget*>{&setup, &fileProc, &margins}) {
    SCOPED_TRACE(form->objectName().toStdString());
    ExpectDialogColours(*form);
  }
  // As drawn: the check box's indicator is white inside, a text box grey
  // with black text around, the panel grey.
  QStyleOptionButton option;
  option.initFrom(&setup.xbFixed);
  const QRect indicator =
      setup.xbFixed.style()->subElementRect(QStyle::SE_CheckBoxIndicator, &option, &setup.xbFixed);
  EXPECT_EQ(PixelAt(setup.xbFixed, indicator.topLeft() + QPoint(3, 3)), QColor(255, 255, 255));
  ShowActive(margins);
  EXPECT_EQ(PixelAt(margins.etMargTop, QPoint(margins.etMargTop.width() - 4, margins.etMargTop.height() / 2)),
            DialogGrey());
  EXPECT_EQ(PixelAt(setup, QPoint(4, setup.height() - 4)), DialogGrey());
  // And the help window: black on white.
  ShowActive(setup);
  QTest::keyClick(&setup, Qt::Key_F1);
  ASSERT_NE(setup.help.window(), nullptr);
  ExpectDialogColours(*setup.help.window());
  setup.help.window()->hide();

  // The message boxes match the dialogs.
  platform::SetMessageBoxHandler({});
  bool seen = false;
  WhenModal("MessageBox", [&](QWidget& w) {
    seen = true;
    ExpectDialogColours(w);
    QTest::keyClick(&w, Qt::Key_Return);
  });
  MsgBox("A report", MB_OK | MB_ICONSTOP, APP_TITLE);
  EXPECT_TRUE(seen);
  answers_ = {IDYES, IDYES};
}

TEST_F(OperatorTest, MarginsAreShownWholeAndTypedUpToFourCharacters) {
  Layouts[0].LeftMargin = -12.5f;
  Layouts[0].TopMargin = 123.25f;
  MarginsForm form;
  form.Form_Load();
  ShowActive(form);
  EXPECT_EQ(form.etMargLeft.text(), "-12.5");
  EXPECT_EQ(form.etMargTop.text(), "123.3");  // one digit after the point
  EXPECT_EQ(form.Changed, VB_FALSE);
  // Typing is limited, once the box is emptied.
  form.etMargBot.setFocus();
  QTest::keyClick(&form.etMargBot, Qt::Key_Delete);  // its text is selected on entry
  QTest::keyClicks(&form.etMargBot, "123456");
  EXPECT_EQ(form.etMargBot.text(), "1234");
  Alt(form, Qt::Key_O);
  EXPECT_FLOAT_EQ(Layouts[0].LeftMargin, -12.5f);
  EXPECT_FLOAT_EQ(Layouts[0].TopMargin, 123.3f);
  EXPECT_FLOAT_EQ(Layouts[0].BottomMargin, 1234.0f);
}

TEST_F(OperatorTest, AFramesAcceleratorGoesToItsFirstControl) {
  MarginsForm margins;
  margins.Form_Load();
  ShowActive(margins);
  margins.etMargBot.setFocus();
  Alt(margins, Qt::Key_M);
  EXPECT_TRUE(margins.etMargLeft.hasFocus());
  EXPECT_EQ(margins.etMargLeft.selectedText(), "0.5");
  margins.hide();

  FileProcForm fileProc;
  fileProc.Form_Load();
  ShowActive(fileProc);
  fileProc.pbCancel.setFocus();
  Alt(fileProc, Qt::Key_P);  // "Code &page" goes to the list beside it
  EXPECT_TRUE(fileProc.cbCodePage.hasFocus());
  Alt(fileProc, Qt::Key_T);
  EXPECT_TRUE(fileProc.etFileName.hasFocus());
  answers_ = {IDYES};
}

TEST_F(OperatorTest, CaptionsStandOnTheFrameLineWithoutPatches) {
  QuodexForm form;
  form.Form_Load();
  ShowActive(form);
  EXPECT_EQ(form.frmWidth.title(), "Width: ");
  const QImage frame = form.frmWidth.grab().toImage();
  const qreal dpr = frame.devicePixelRatio();
  const int line = QFontMetrics(form.frmWidth.font()).height() / 2;
  // The etched line runs through the caption's middle, right of it: the
  // first pixel from the top that is not the grey is the dark line.
  const int x = frame.width() - static_cast<int>(4 * dpr);
  int first = 0;
  while (first < frame.height() && frame.pixelColor(x, first) == DialogGrey()) ++first;
  EXPECT_LE(std::abs(first - line * dpr), 1.5);
  EXPECT_LT(qGray(frame.pixel(x, first)), 160);
  // Inside the frame and behind its labels, one grey.
  EXPECT_EQ(frame.pixelColor(static_cast<int>(4 * dpr), frame.height() / 2), DialogGrey());
  EXPECT_EQ(PixelAt(form.lblText[0], QPoint(1, 1)), DialogGrey());
  EXPECT_EQ(PixelAt(form.Label1[1], QPoint(1, 1)), DialogGrey());
}

TEST_F(OperatorTest, TheWindowIsCentredByItsOuterSize) {
  MarginsForm form;
  form.Form_Load();
  ShowActive(form);
  const QRect screen = form.screen()->geometry();
  EXPECT_LE(std::abs(form.frameGeometry().center().x() - screen.center().x()), 1);
  EXPECT_LE(std::abs(form.frameGeometry().center().y() - screen.center().y()), 1);
}

class LineWidthKeysTest : public DialogTest {
 protected:
  void Open() {
    form_.Form_Load();
    ShowActive(form_);
  }
  void Key(Qt::Key key, bool autoRepeat = false) {
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, QString(), autoRepeat);
    QApplication::sendEvent(&form_.lblSpin[1], &press);
  }
  void Wheel(QWidget& over, int angle) {
    QWheelEvent wheel(QPointF(2, 2), over.mapToGlobal(QPointF(2, 2)), QPoint(), QPoint(0, angle),
                      Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(&over, &wheel);
  }
  QString To() const { return form_.lblSpin[1].text(); }
  QuodexForm form_;
};

TEST_F(LineWidthKeysTest, TheToBoxStepsWithArrowsPagesAndTheWheel) {
  Open();
  // The To box is in the tab order, after the orientation buttons.
  form_.rbOrient[0].setFocus();
  QTest::keyClick(&form_.rbOrient[0], Qt::Key_Tab);
  EXPECT_TRUE(form_.lblSpin[1].hasFocus());
  QTest::keyClick(&form_.lblSpin[1], Qt::Key_Up);
  EXPECT_EQ(To(), "101");
  QTest::keyClick(&form_.lblSpin[1], Qt::Key_PageUp);
  EXPECT_EQ(To(), "111");
  QTest::keyClick(&form_.lblSpin[1], Qt::Key_Down);
  QTest::keyClick(&form_.lblSpin[1], Qt::Key_PageDown);
  EXPECT_EQ(To(), "100");
  Wheel(form_.lblSpin[1], 240);
  EXPECT_EQ(To(), "102");
  Wheel(form_.spRange, -120);
  EXPECT_EQ(To(), "101");
  EXPECT_EQ(beeps_, 0);
  EXPECT_EQ(form_.Changed, VB_TRUE);
  // Layout 3 has no width to step.
  Alt(form_, Qt::Key_3);
  form_.lblSpin[1].setFocus();
  QTest::keyClick(&form_.lblSpin[1], Qt::Key_Up);
  EXPECT_EQ(To(), "0");
}

TEST_F(LineWidthKeysTest, ABoundBeepsOnceWhateverRepeats) {
  Layouts[1].MaxLineSize = 105;
  Open();
  form_.lblSpin[1].setFocus();
  Key(Qt::Key_PageUp);  // 100 to 104, then the bound
  EXPECT_EQ(To(), "104");
  EXPECT_EQ(beeps_, 1);
  for (int i = 0; i < 5; ++i) Key(Qt::Key_Up, true);  // the key held down
  EXPECT_EQ(beeps_, 1);
  Key(Qt::Key_Up);  // pressed again
  EXPECT_EQ(beeps_, 2);
  // A held arrow: one run from its press.
  emit form_.spRange.RunStarted();
  for (int i = 0; i < 5; ++i) form_.spRange_SpinUp();
  EXPECT_EQ(beeps_, 3);
  // The other way the width moves at once.
  form_.spRange_SpinDown();
  EXPECT_EQ(To(), "103");
  // The arrows repeat no faster than the desktop repeats a key.
  const int rate = QGuiApplication::styleHints()->keyboardAutoRepeatRate();
  EXPECT_GE(form_.spRange.upArrow().autoRepeatInterval(), rate > 0 ? 1000 / rate : 0);
}

TEST_F(LineWidthKeysTest, OverlappingWidthsCanBeSteppedBackIntoOrder) {
  Layouts[0].MaxLineSize = 150;
  Layouts[1].MaxLineSize = 100;
  Open();
  // Layout 1 steps down, back towards order; not further up.
  QTest::mouseClick(&form_.spRange.downArrow(), Qt::LeftButton);
  EXPECT_EQ(To(), "149");
  QTest::mouseClick(&form_.spRange.upArrow(), Qt::LeftButton);
  EXPECT_EQ(To(), "149");
  EXPECT_EQ(beeps_, 1);
  // Layout 2 steps up; not further down.
  Alt(form_, Qt::Key_2);
  QTest::mouseClick(&form_.spRange.upArrow(), Qt::LeftButton);
  EXPECT_EQ(To(), "101");
  QTest::mouseClick(&form_.spRange.downArrow(), Qt::LeftButton);
  EXPECT_EQ(To(), "101");
  EXPECT_EQ(beeps_, 2);
  answers_ = {IDYES};
}

TEST_F(OperatorTest, NothingIsClipped) {
  Layouts[0].FontName = FixedFontName("Liberation Mono With A Name Far Too Long For The Example Label");
  Layouts[1].FontName = FixedFontName("Liberation Mono");
  Layouts[1].FontSize = 72;
  Layouts[1].MaxLineSize = 32767;
  QuodexForm form;
  form.Form_Load();
  ShowActive(form);
  const auto fits = [](const FittingLabel& label) {
    const QFontMetrics metrics(label.DrawnFont());
    return metrics.horizontalAdvance(label.DrawnText()) <= label.contentsRect().width() - 2 &&
           metrics.height() <= label.contentsRect().height();
  };
  // A long face name is elided; the caption stays whole.
  EXPECT_TRUE(form.lblExample.text().endsWith("Label 8"));
  EXPECT_TRUE(form.lblExample.DrawnText().endsWith(QChar(0x2026)));
  EXPECT_TRUE(fits(form.lblExample));
  // A large size is drawn smaller; the label's font stays the layout's.
  Alt(form, Qt::Key_2);
  EXPECT_EQ(form.lblExample.font().pointSize(), 72);
  EXPECT_LT(form.lblExample.DrawnFont().pointSizeF(), 72);
  EXPECT_EQ(form.lblExample.DrawnText(), "Liberation Mono 72");
  EXPECT_TRUE(fits(form.lblExample));
  // Five digits show whole in the width boxes.
  EXPECT_EQ(form.lblSpin[1].text(), "32767");
  EXPECT_EQ(form.lblSpin[1].DrawnText(), "32767");
  EXPECT_TRUE(fits(form.lblSpin[1]));
  // The spin button of layout 3 looks disabled: no black arrow.
  const auto darkest = [](QWidget& w) {
    const QImage image = w.grab().toImage();
    int least = 255;
    for (int y = 0; y < image.height(); ++y)
      for (int x = 0; x < image.width(); ++x) least = std::min(least, qGray(image.pixel(x, y)));
    return least;
  };
  const int enabled = darkest(form.spRange);
  Alt(form, Qt::Key_3);
  EXPECT_FALSE(form.spRange.isEnabled());
  const int disabled = darkest(form.spRange);
  EXPECT_LT(enabled, 100);
  EXPECT_GE(disabled, 120) << "enabled " << enabled;
  answers_ = {IDYES};
}

// Tab and Shift+Tab from `from`: the names of the controls that get the focus.
std::vector<std::string> TabsFrom(QWidget& from, Qt::KeyboardModifiers modifiers, int times) {
  from.setFocus(Qt::OtherFocusReason);
  std::vector<std::string> seen;
  for (int i = 0; i < times; ++i) {
    QWidget* at = QApplication::focusWidget();
    QTest::keyClick(at, Qt::Key_Tab, modifiers);
    seen.push_back(QApplication::focusWidget() ? QApplication::focusWidget()->objectName().toStdString()
                                               : "");
  }
  return seen;
}

TEST_F(OperatorTest, TabStopsAtTheSelectedOptionOfAGroupAndNotAtLayout3sFixedWidth) {
  QuodexForm form;
  form.Form_Load();
  ShowActive(form);
  using Names = std::vector<std::string>;
  // Layout 1, Portrait: each group is one stop, at its selected button.
  EXPECT_EQ(TabsFrom(form.rbFont[0], Qt::NoModifier, 4),
            (Names{"rbOrient(0)", "lblSpin(1)", "pbFont", "xbFixed"}));
  EXPECT_EQ(TabsFrom(form.pbFont, Qt::ShiftModifier, 3), (Names{"lblSpin(1)", "rbOrient(0)", "rbFont(0)"}));
  // Layout 2, Landscape.
  Alt(form, Qt::Key_2);
  EXPECT_EQ(TabsFrom(form.rbFont[1], Qt::NoModifier, 2), (Names{"rbOrient(1)", "lblSpin(1)"}));
  EXPECT_EQ(TabsFrom(form.pbCancel, Qt::NoModifier, 1), (Names{"rbFont(1)"}));
  // Layout 3: its "0" is passed by.
  Alt(form, Qt::Key_3);
  EXPECT_EQ(TabsFrom(form.rbFont[2], Qt::NoModifier, 2), (Names{"rbOrient(1)", "pbFont"}));
  EXPECT_EQ(TabsFrom(form.pbFont, Qt::ShiftModifier, 2), (Names{"rbOrient(1)", "rbFont(2)"}));
  QTest::mouseClick(&form.lblSpin[1], Qt::LeftButton);
  EXPECT_NE(QApplication::focusWidget(), &form.lblSpin[1]);
  // Back on layout 1 the To box is a stop again.
  Alt(form, Qt::Key_1);
  EXPECT_EQ(TabsFrom(form.rbOrient[0], Qt::NoModifier, 1), (Names{"lblSpin(1)"}));
  // Arrows still move within a group.
  form.rbOrient[0].setFocus();
  QTest::keyClick(&form.rbOrient[0], Qt::Key_Down);
  EXPECT_EQ(QApplication::focusWidget(), &form.rbOrient[1]);
  EXPECT_TRUE(form.rbOrient[1].isChecked());
  answers_ = {IDYES};

  // The file-processing dialog with Delete chosen: the rename box is passed
  // by, the choices are one stop at Delete.
  FileProcForm fileProc;
  fileProc.Form_Load();
  ShowActive(fileProc);
  fileProc.rbFile[1].setChecked(true);
  EXPECT_EQ(TabsFrom(fileProc.xbAsa, Qt::ShiftModifier, 1), (Names{"rbFile(1)"}));
  EXPECT_EQ(TabsFrom(fileProc.rbFile[1], Qt::NoModifier, 1), (Names{"xbAsa"}));
  answers_ = {IDYES};
}
