// The layout setup dialog: the program's main window, in which the operator
// edits the three page layouts (font, orientation, range of line widths) and
// opens the file-processing and margins dialogs. Save writes the whole
// settings model to the profile file; Cancel leaves the file alone.
#pragma once

#include <QCheckBox>
#include <QDialog>
#include <QFontDialog>
#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>

#include <array>
#include <cstdint>
#include <functional>

#include "quodex/dialogs/controls.h"
#include "quodex/settings/settings.h"

// The window caption of the three dialogs.
inline constexpr const char* DIALOG_CAPTION = "Velk Nordel LPD Exit";

// The platform's font dialog, behind a seam: it returns the chosen font and
// sets `ok`, or clears `ok` when the operator cancelled. By default
// QFontDialog::getFont; tests put a handler of their own in (an empty one
// restores the default) and get the old one back.
using FontDialogFunction =
    std::function<QFont(bool& ok, const QFont& preset, QWidget* parent, QFontDialog::FontDialogOptions options)>;
FontDialogFunction SetFontDialogHandler(FontDialogFunction handler);

// Flags the font dialog is set up with (the common font dialog's values).
constexpr long CF_BOTH = 3;
constexpr long CF_FIXEDPITCHONLY = 0x4000;
constexpr long CF_FORCEFONTEXIST = 0x10000;

class QuodexForm : public QDialog {
 public:
  explicit QuodexForm(QWidget* parent = nullptr);
  ~QuodexForm() override;

  // Dialog state.
  std::int16_t Changed = VB_FALSE;
  std::int16_t Loading = VB_FALSE;
  std::int16_t CurrentLayout = 0;

  // Event handlers.
  void Form_Load();
  void Form_QueryUnload(std::int16_t& Cancel, std::int16_t UnloadMode);
  void Form_Unload(std::int16_t& Cancel);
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
  void StepLineWidth(std::int16_t delta);
  void StoreLayout();

  // The controls, each container before what it holds.
  QFrame pnlMain;
  QLabel lblExplain;
  QGroupBox frmGroup;
  QGroupBox frmSelect;
  std::array<QRadioButton, 3> rbFont;
  QGroupBox frmWidth;
  std::array<QRadioButton, 2> rbOrient;
  std::array<QLabel, 2> lblText;
  std::array<QLabel, 2> lblSpin;
  SpinButton spRange;
  QGroupBox frmFace;
  std::array<QLabel, 2> Label1;  // Label1(0) in frmWidth, Label1(1) in frmFace
  QPushButton pbFont;
  QCheckBox xbFixed;
  QLabel lblExample;
  QGroupBox frmCmd;
  QPushButton pbFile;
  QPushButton pbMargins;
  QPushButton pbSave;
  QPushButton pbCancel;
  QObject CMDialog1;  // the common font dialog; shown through the font dialog seam
  HelpKey help;

 protected:
  void closeEvent(QCloseEvent* event) override;
  void reject() override;  // Esc presses the cancel button
  void keyPressEvent(QKeyEvent* event) override;
};

// The open layout setup dialog, or null (the margins dialog reads which
// layout is selected in it).
extern QuodexForm* Quodex;

// Loads the layout setup dialog, shows it modally and returns when it has
// been unloaded.
void ShowQuodexForm();

// The program's icon, 32 x 32 pixels in 16 colours.
QIcon ProgramIcon();
