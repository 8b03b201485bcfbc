// What the three dialog windows share: the window helpers (SelectAllText,
// CentreForm, FitFormToPanel), the placing of controls in twips, the dialog
// font and colours, the ANSI text conversion, the 3-D panel and frame, the
// spin button, and the help window that F1 opens.
//
// Controls carry their names as objectName; a control of an array carries
// its name with the index in brackets, as the dialogs name them: "rbFont(0)".
#pragma once

#include <QCloseEvent>
#include <QFrame>
#include <QGroupBox>
#include <QShortcut>
#include <QToolButton>
#include <QWidget>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

class QDialog;
class QLineEdit;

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
// Gives `widget` (and what inherits its palette) the grey background.
void PaintGrey(QWidget& widget);

// A 3-D panel: a raised frame that fills its background.
void MakePanel(QFrame& panel);
// A 3-D frame with a caption ("&" marks the accelerator, which moves the
// focus into the frame); disabling it disables its contents.
void MakeFrame(QGroupBox& frame, const QString& caption);

// The spin button: two small arrows, one above the other. Pressing the upper
// arrow raises SpinUp, the lower SpinDown (repeating while held). It takes no
// keyboard focus and can be disabled.
class SpinButton : public QWidget {
  Q_OBJECT
 public:
  explicit SpinButton(QWidget* parent = nullptr);
  QToolButton& upArrow() { return up_; }
  QToolButton& downArrow() { return down_; }

 signals:
  void SpinUp();
  void SpinDown();

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  QToolButton up_;
  QToolButton down_;
};

// Selects the whole text of the box, so that typing replaces it.
void SelectAllText(QLineEdit& box);
// Moves the window to the middle of the screen (its outer size, not resized).
void CentreForm(QWidget& window);
// Moves `panel` to the top-left corner of the window's client area and sizes
// the window so that its client area is exactly the panel.
void FitFormToPanel(QWidget& window, QWidget& panel);

// F1 inside `dialog` opens the program's help file (HelpFilePath, HTML) in a
// help window on top of it; the window stays open beside the dialog until
// it is closed or the dialog goes.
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

// A close request of a dialog form (Cancel, Esc, the window's close, Alt+F4,
// or the form's own closing after Save or OK): the form's Form_QueryUnload
// may keep it open; otherwise Form_Unload runs and the window closes.
template <typename Form>
void HandleCloseRequest(Form& form, QCloseEvent* event) {
  std::int16_t cancel = 0;
  form.Form_QueryUnload(cancel, event->spontaneous() ? 0 : 1);
  if (cancel != 0) {
    event->ignore();
    return;
  }
  form.Form_Unload(cancel);
  event->accept();
}

