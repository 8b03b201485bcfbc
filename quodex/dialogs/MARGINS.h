// The margins dialog: the left, top and bottom margins (inches) and the
// blank-line rule of the layout selected in the layout setup dialog. OK
// copies the values into the settings model; the profile file is written
// only when the layout setup dialog is saved.
#pragma once

#include <QCheckBox>
#include <QDialog>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <array>
#include <cstdint>

#include "quodex/dialogs/controls.h"
#include "quodex/settings/settings.h"

class MarginsForm : public QDialog {
 public:
  explicit MarginsForm(QWidget* parent = nullptr);

  // Dialog state.
  std::int16_t Changed = VB_FALSE;
  std::int16_t Loading = VB_FALSE;
  std::int16_t LayoutIndex = 0;

  // Event handlers.
  void Form_Load();
  void Form_QueryUnload(std::int16_t& Cancel, std::int16_t UnloadMode);
  void Form_Unload(std::int16_t& Cancel);
  void etMargLeft_Change();
  void etMargTop_Change();
  void etMargBot_Change();
  void etMargLeft_GotFocus();
  void etMargTop_GotFocus();
  void etMargBot_GotFocus();
  void xbTopSpace_Click();
  void pbSave_Click();
  void pbCancel_Click();

  // Procedures.
  void ShowExplanation();
  void ShowSettings();

  // The controls.
  QFrame frmMain;
  QLabel lblExplain;
  Frame3D frmMargins;
  std::array<QLabel, 3> Label1;
  QLineEdit etMargLeft;
  QLineEdit etMargTop;
  QLineEdit etMargBot;
  QCheckBox xbTopSpace;
  QPushButton pbCancel;
  QPushButton pbSave;
  HelpKey help;

 protected:
  void closeEvent(QCloseEvent* event) override;
  void reject() override;  // Esc presses the cancel button
  bool eventFilter(QObject* watched, QEvent* event) override;
};

// Loads the margins dialog, shows it modally over `owner` and returns when
// it has been unloaded.
void ShowMarginsForm(QWidget* owner);
