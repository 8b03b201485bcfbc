// The file-processing dialog: what the print job does with a print file
// after printing it (leave, rename or delete it) and the name to rename it
// to, and how the mainframe's files are read (ASA carriage control in column
// 1, the sender's code page). OK copies the choice into the settings model;
// the profile file is written only when the layout setup dialog is saved.
#pragma once

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>

#include <array>
#include <cstdint>
#include <string>

#include "quodex/dialogs/controls.h"
#include "quodex/settings/settings.h"

class FileProcForm : public DialogForm<FileProcForm> {
 public:
  explicit FileProcForm(QWidget* parent = nullptr);

  // Dialog state.
  std::int16_t Changed = VB_FALSE;
  std::int16_t Loading = VB_FALSE;
  std::int16_t ChosenAction = ACTION_NONE;
  std::string ChosenFileName;
  std::int16_t ChosenCarriage = CARRIAGE_NONE;
  std::int16_t ChosenCodePage = CODE_PAGE_437;

  // Event handlers (Form_QueryUnload and Form_Unload are DialogForm's).
  void Form_Load();
  void rbFile_Click(std::int16_t Index);
  void etFileName_Change();
  void xbAsa_Click();
  void cbCodePage_Click();
  void pbSave_Click();
  void pbCancel_Click();

  // Procedures.
  void ShowExplanation();
  void ShowSettings();
  void EnableRename(bool on);

  // The controls.
  QFrame frmMain;
  QLabel lblExplain;
  Frame3D Frame3D1;
  std::array<QRadioButton, 3> rbFile;
  Frame3D frmRename;
  QLineEdit etFileName;
  QPushButton pbSave;
  QPushButton pbCancel;
  Frame3D frmMainframe;
  QCheckBox xbAsa;
  QLabel lblCodePage;
  QComboBox cbCodePage;  // one item per CODE_PAGE_ value, in CODE_PAGE_ITEMS' order
  HelpKey help;
};

// Loads the file-processing dialog, shows it modally over `owner` and returns
// when it has been unloaded.
void ShowFileProcForm(QWidget* owner);
