// The layout setup dialog: the program's main window, in which the operator
// edits the three page layouts (font, orientation, range of line widths) and
// opens the file-processing and margins dialogs. Save writes the whole
// settings model to the profile file; Cancel leaves the file alone.
#pragma once

#include <QCheckBox>
#include <QDialog>
#include <QFontDialog>
#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>

#include <array>
#include <cstdint>
#include <functional>

#include "quodex/dialogs/controls.h"
#include "quodex/settings/settings.h"

// The platform's font dialog is shown behind a seam: by default it runs
// modally (exec). Tests put a handler of their own in that answers the real
// dialog, already set up and preset, and returns QDialog::Accepted or
// Rejected (an empty handler restores the default); the old one comes back.
using FontDialogFunction = std::function<int(QFontDialog& dialog)>;
FontDialogFunction SetFontDialogHandler(FontDialogFunction handler);

// Flags the font dialog is set up with (the common font dialog's values).
constexpr long CF_BOTH = 3;
constexpr long CF_FIXEDPITCHONLY = 0x4000;
constexpr long CF_FORCEFONTEXIST = 0x10000;

class QuodexForm : public DialogForm<QuodexForm> {
 public:
  explicit QuodexForm(QWidget* parent = nullptr);
  ~QuodexForm() override;

  // Dialog state.
  std::int16_t Changed = VB_FALSE;
  std::int16_t Loading = VB_FALSE;
  std::int16_t CurrentLayout = 0;
  // The layout the dialog opens on (0 to 2): the first, or the one whose
  // font the printer refused.
  std::int16_t OpeningLayout = 0;

  // Event handlers (Form_QueryUnload and Form_Unload are DialogForm's).
  void Form_Load();
  void rbFont_Click(std::int16_t Index);
  void rbOrient_Click(std::int16_t Index);
  void spRange_SpinUp();
  void spRange_SpinDown();
  void pbFont_Click();
  void pbFile_Click();
  void pbMargins_Click();
  void pbSave_Click();
  void pbCancel_Click();

  // Procedures.
  void ShowExplanation();
  void ShowLayout();
  void ShowExample();
  void ChooseLayoutFont(LayoutSettings& layout);
  // True when the width moved; false when the step was refused (a beep).
  bool StepLineWidth(std::int16_t delta);
  void StoreLayout();

  // The controls.
  QFrame pnlMain;
  QLabel lblExplain;
  Frame3D frmGroup;
  Frame3D frmSelect;
  std::array<QRadioButton, 3> rbFont;
  Frame3D frmWidth;
  std::array<QRadioButton, 2> rbOrient;
  std::array<QLabel, 2> lblText;
  std::array<FittingLabel, 2> lblSpin;  // lblSpin(1), the To box, takes the keyboard focus
  SpinButton spRange;
  Frame3D frmFace;
  std::array<QLabel, 2> Label1;  // Label1(0) in frmWidth, Label1(1) in frmFace
  QPushButton pbFont;
  QCheckBox xbFixed;
  FittingLabel lblExample{FittingLabel::Fit::Elide};
  Frame3D frmCmd;
  QPushButton pbFile;
  QPushButton pbMargins;
  QPushButton pbSave;
  QPushButton pbCancel;
  QObject CMDialog1;  // the common font dialog: a QFontDialog made for each choice
  HelpKey help;

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  // Steps of one held key, held arrow or turn of the wheel: after a refused
  // step the rest of the run is refused without a further beep.
  void StepInRun(std::int16_t delta, bool repeat);
  bool refusedInRun_ = false;
  std::int16_t lastDelta_ = 0;
  int wheelAngle_ = 0;  // wheel turn not yet stepped, in eighths of a degree
};

// The open layout setup dialog, or null (the margins dialog reads which
// layout is selected in it).
extern QuodexForm* Quodex;

// Loads the layout setup dialog on the layout of index `layout` (another
// value than 0 to 2 opens the first), shows it modally and returns when it
// has been unloaded.
void ShowQuodexForm(std::int16_t layout = 0);

// The program's icon, 32 x 32 pixels in 16 colours.
QIcon ProgramIcon();
