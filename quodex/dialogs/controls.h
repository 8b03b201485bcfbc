// What the three dialog windows share: each form's controls as a table and
// the builder that makes the window from it, the window helpers
// (SelectAllText, CentreForm, FitFormToPanel), the placing of controls in
// twips, the dialog font and its fixed colours, the ANSI text conversion, the
// 3-D panel and frame, the spin button, the number and example labels, the
// help window that F1 opens, and the show and close plumbing of a form.
//
// Controls carry their names as objectName; a control of an array carries
// its name with the index in brackets, as the dialogs name them: "rbFont(0)".
#pragma once

#include <QCloseEvent>
#include <QDialog>
#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QShortcut>
#include <QToolButton>
#include <QWidget>

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>

#include "quodex/settings/helpers.h"

class QLineEdit;
class QComboBox;

// The window caption of the three dialogs.
inline constexpr const char* DIALOG_CAPTION = "Velk Nordel LPD Exit";

// ANSI (Windows-1252) text of the settings model to and from Qt text.
QString FromAnsi(std::string_view text);
std::string ToAnsi(const QString& text);
// A message or caption text with the program's line break (NL) made a Qt
// line break.
QString TextWithBreaks(std::string_view text);

// Twips (1/1440 inch) to pixels at the screen's logical resolution.
int TwipsToPixelsX(int twips);
int TwipsToPixelsY(int twips);

// Puts `control` into `container` at left, top, width, height in twips and
// names it.
void PlaceControl(QWidget& control, QWidget& container, const QString& name, int left, int top, int width,
                  int height);

// "MS Sans Serif" at 8.25 points, bold or regular (the platform substitutes
// a sans face of like metrics).
QFont DialogFont(bool bold);
// Light grey, RGB 192, 192, 192.
QColor DialogGrey();
// The dialogs' whole palette, in every colour group: black text on the grey,
// white inside the indicators, a dark blue selection, grey text when
// disabled. The dialogs and the message boxes look the same on every desktop
// theme.
QPalette DialogPalette();
// Gives `widget` the dialogs' palette.
void PaintGrey(QWidget& widget);

// The kinds of control a form is made of.
enum class ControlKind {
  Panel,         // SSPanel: a raised 3-D panel (QFrame)
  Frame,         // SSFrame: a 3-D frame with a caption (Frame3D)
  Label,         // QLabel, or a FittingLabel
  OptionButton,  // QRadioButton
  CheckBox,      // QCheckBox
  PushButton,    // QPushButton
  TextBox,       // QLineEdit, grey inside
  DropDownList,  // QComboBox that takes only its items
  SpinButton,    // SpinButton
};

// How a control of the table looks, besides its kind.
enum ControlLook : unsigned {
  LOOK_REGULAR = 0,
  LOOK_BOLD = 1,
  LOOK_CENTRED = 2,  // text centred (labels)
  LOOK_RIGHT = 4,    // text right-aligned (labels)
  LOOK_WRAP = 8,     // text wrapped at the label's width
  LOOK_BORDER = 16,  // a single-line border (labels)
};

// One row of a form's control table: the control, its name, its kind, the
// control it sits in, its caption ("&" marks the accelerator; null for none)
// and its place in twips relative to that container.
struct ControlRow {
  QWidget& control;
  const char* name;
  ControlKind kind;
  QWidget& container;
  const char* caption;
  int left, top, width, height;
  unsigned look;
};

// Makes the controls of a form from its table, in the table's order: each is
// put into its container, named, placed, given its caption, font and look.
// The tab order is the table's order. A caption too wide for its control is
// set smaller (not push buttons), and the option buttons of one container
// then all are. An accelerator of a label or frame moves the focus to the
// next control of the table that takes it.
void BuildControls(std::initializer_list<ControlRow> rows);

// A dialog window of the program: name, caption, fixed border with a close
// box, the dialog font and palette.
void SetupFormWindow(QDialog& form, const char* name, bool bold);

// A 3-D frame: an etched rectangle whose caption stands on its top line, on
// the grey of the form. Disabling it disables its contents.
class Frame3D : public QGroupBox {
 public:
  using QGroupBox::QGroupBox;

 protected:
  void paintEvent(QPaintEvent* event) override;
  bool event(QEvent* event) override;
};

// A label that always shows its text within its box: a font too tall for the
// box is drawn smaller, and a text still too wide is shrunk (numbers) or
// elided (names). The label's text and font stay what the program set. With
// the keyboard focus it shows the text selected.
class FittingLabel : public QLabel {
 public:
  enum class Fit { Shrink, Elide };
  explicit FittingLabel(Fit fit = Fit::Shrink) : fit_(fit) {}
  // The font and text as drawn (tests).
  QFont DrawnFont() const;
  QString DrawnText() const;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  // The text as drawn in `drawn` (DrawnFont()).
  QString TextIn(const QFont& drawn) const;
  Fit fit_;
};

// The spin button: two small arrows, one above the other. Pressing the upper
// arrow raises SpinUp, the lower SpinDown, repeating while held no faster
// than the desktop's key repeat. RunStarted comes when an arrow is pressed,
// before its first step. It takes no keyboard focus and can be disabled.
class SpinButton : public QWidget {
  Q_OBJECT
 public:
  explicit SpinButton(QWidget* parent = nullptr);
  QToolButton& upArrow() { return up_; }
  QToolButton& downArrow() { return down_; }

 signals:
  void SpinUp();
  void SpinDown();
  void RunStarted();

 protected:
  void resizeEvent(QResizeEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  QToolButton up_;
  QToolButton down_;
};

// Selects the whole text of the box, so that typing replaces it.
void SelectAllText(QLineEdit& box);
// Moves the window to the middle of the screen by its outer size (frame
// included), not resizing it. A window not yet framed by the window manager
// is centred again, once, when its frame is known.
void CentreForm(QWidget& window);
// Moves `panel` to the top-left corner of the window's client area and sizes
// the window so that its client area is exactly the panel.
void FitFormToPanel(QWidget& window, QWidget& panel);

// Text put into a box by the program is shown whole; `limit` is the most
// characters the operator can type (once the text is shorter than that).
void SetLimitedText(QLineEdit& box, const QString& text, int limit);
void LimitTyping(QLineEdit& box, int limit);

// F1 inside `dialog` opens the program's help file (HelpFilePath, HTML) in a
// help window beside it, where it hides as little of the dialog as the
// screen allows; the window stays open beside the dialog until it is closed
// or the dialog goes.
class HelpKey {
 public:
  explicit HelpKey(QDialog& dialog);
  ~HelpKey();
  HelpKey(const HelpKey&) = delete;
  HelpKey& operator=(const HelpKey&) = delete;
  // The help window, when one is open (tests).
  QDialog* window() const { return window_.get(); }
  void ShowHelp();

 private:
  QDialog& dialog_;
  QShortcut key_;
  std::unique_ptr<QDialog> window_;
};

// Moves the focus of `window` to its next (or previous) tab stop: a control
// that takes the focus by Tab, shown and enabled; of a group of option
// buttons only the selected one (any one when none is), and Tab leaves the
// group. False when there is no other stop.
bool FocusNextTabStop(QWidget& window, bool next);

// The show and close plumbing every dialog form shares. A close request
// (Cancel, Esc, the window's close, Alt+F4, or the form's own closing after
// Save or OK) goes through Form_QueryUnload, which asks before unsaved
// changes (the form's Changed) are thrown away and may keep the form open;
// otherwise Form_Unload runs (the busy pointer comes back for the program)
// and the window closes. Esc presses the form's cancel button (pbCancel).
// Tab goes from stop to stop (FocusNextTabStop).
template <typename Form>
class DialogForm : public QDialog {
 public:
  using QDialog::QDialog;

  void Form_QueryUnload(std::int16_t& Cancel, std::int16_t /*UnloadMode*/) {
    Cancel = ConfirmDiscardChanges(self().Changed);
  }
  void Form_Unload(std::int16_t& /*Cancel*/) { SetBusyPointer(1); }

 protected:
  void closeEvent(QCloseEvent* event) override {
    std::int16_t cancel = 0;
    self().Form_QueryUnload(cancel, event->spontaneous() ? 0 : 1);
    if (cancel != 0) {
      event->ignore();
      return;
    }
    self().Form_Unload(cancel);
    event->accept();
  }
  void reject() override { self().pbCancel.click(); }
  bool focusNextPrevChild(bool next) override {
    return FocusNextTabStop(*this, next) || QDialog::focusNextPrevChild(next);
  }

 private:
  Form& self() { return static_cast<Form&>(*this); }
};

// Loads a new form over `owner` and shows it modally; returns when it has
// been unloaded.
template <typename Form>
void ShowFormModal(QWidget* owner) {
  Form form(owner);
  form.Form_Load();
  form.exec();
}
