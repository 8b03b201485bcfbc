/*
 * Lets the operator edit the post-printing action, the new file name, the carriage control and the
 * code page on working copies, the Chosen fields. Form_Load fills copies and controls from the
 * settings model; the change handlers then keep the copies in step with the controls, and only
 * pbSave_Click writes them back. Loading is the shared guard: while it is on, control signals
 * raised by the code itself are ignored. FileProcAccepted tells the opener how the dialog ended.
 */
#include "quodex/dialogs/FILEPROC.h"

#include <QCloseEvent>

#include <iterator>

#include "quodex/dialogs/QUODEX.h"
#include "quodex/settings/helpers.h"

namespace {

// The box takes at most this many typed characters.
constexpr int FILE_NAME_LENGTH = 12;

struct CodePageItem {
  const char* caption;
  std::int16_t codePage;
};
// The position here is the index in cbCodePage, both when showing and when reading the choice.
// Code page 437 has to stay first, because ShowSettings falls back to index 0 together with
// CODE_PAGE_437.
constexpr CodePageItem CODE_PAGE_ITEMS[] = {
    {"437 DOS US", CODE_PAGE_437},
    {"850 DOS Western Europe", CODE_PAGE_850},
    {"1252 Windows", CODE_PAGE_1252},
    {"UTF-8", CODE_PAGE_UTF8},
};

}  // namespace

FileProcForm::FileProcForm(QWidget* parent) : DialogForm(parent), help(*this) {
  SetupFormWindow(*this, "FileProc", true);

  constexpr unsigned B = LOOK_BOLD;
  using K = ControlKind;
  // The controls of the post-printing choice stand as designed, lower by
  // the explanation's line on the mainframe frame; "Leave it alone!" has
  // the frame's room to its right, so that it is drawn in the font of its
  // neighbours. The mainframe frame stands below them, and OK and Cancel
  // below everything, side by side.
  BuildControls({
      {frmMain, "frmMain", K::Panel, *this, nullptr, 120, 60, 4995, 6312, B},
      {lblExplain, "lblExplain", K::Label, frmMain, nullptr, 180, 180, 4635, 2415,
       B | LOOK_CENTRED | LOOK_WRAP},
      {Frame3D1, "Frame3D1", K::Frame, frmMain, "Post-printing file disposition ", 180, 2700, 4635, 795, B},
      {rbFile[0], "rbFile(0)", K::OptionButton, Frame3D1, "&Rename", 120, 300, 1155, 315, B},
      {rbFile[1], "rbFile(1)", K::OptionButton, Frame3D1, "&Delete", 1560, 300, 1155, 315, B},
      {rbFile[2], "rbFile(2)", K::OptionButton, Frame3D1, "&Leave it alone!", 3000, 300, 1575, 315, B},
      {frmRename, "frmRename", K::Frame, frmMain, "Rename &To : ", 180, 3600, 1875, 795, B},
      {etFileName, "etFileName", K::TextBox, frmRename, nullptr, 120, 300, 1575, 315, B},
      {frmMainframe, "frmMainframe", K::Frame, frmMain, "Mainframe file", 180, 4500, 4635, 1155, B},
      {xbAsa, "xbAsa", K::CheckBox, frmMainframe, "ASA carriage control in column &1", 120, 300, 4395, 315,
       B},
      {lblCodePage, "lblCodePage", K::Label, frmMainframe, "Code &page", 120, 720, 1095, 252, B},
      {cbCodePage, "cbCodePage", K::DropDownList, frmMainframe, nullptr, 1320, 660, 3195, 360, B},
      {pbSave, "pbSave", K::PushButton, frmMain, "&OK", 1185, 5760, 1752, 372, B},
      {pbCancel, "pbCancel", K::PushButton, frmMain, "&Cancel", 3060, 5760, 1752, 372, B},
  });
  etFileName.setMaxLength(FILE_NAME_LENGTH);
  pbSave.setDefault(true);
  // Filled before the signals are connected: the first item added to an empty combo box moves its
  // index from -1 to 0, which would otherwise run cbCodePage_Click as if the operator had chosen.
  for (const CodePageItem& item : CODE_PAGE_ITEMS) cbCodePage.addItem(QString::fromLatin1(item.caption));

  for (std::int16_t i = 0; i < 3; ++i)
    connect(&rbFile[i], &QRadioButton::toggled, this, [this, i](bool on) {
      // Picking another button also toggles the old one off; only the one going on counts, so a
      // change is handled once.
      if (on) rbFile_Click(i);
    });
  // textChanged also fires when the code sets the text, so its handler needs the Loading guard;
  // textEdited below fires only for the operator's own edits.
  connect(&etFileName, &QLineEdit::textChanged, this, [this] { etFileName_Change(); });
  connect(&etFileName, &QLineEdit::textEdited, this, [this] { LimitTyping(etFileName, FILE_NAME_LENGTH); });
  connect(&xbAsa, &QCheckBox::toggled, this, [this] { xbAsa_Click(); });
  connect(&cbCodePage, &QComboBox::currentIndexChanged, this, [this] { cbCodePage_Click(); });
  connect(&pbSave, &QPushButton::clicked, this, [this] { pbSave_Click(); });
  connect(&pbCancel, &QPushButton::clicked, this, [this] { pbCancel_Click(); });
}

void FileProcForm::Form_Load() {
  // Stays on until the controls are filled. Without it, setting them would run the handlers, and
  // blanking the name box would wipe ChosenFileName.
  Loading = VB_TRUE;
  FileProcAccepted = VB_FALSE;
  FitFormToPanel(*this, frmMain);
  CentreForm(*this);
  ShowExplanation();
  ShowSettings();
  Changed = VB_FALSE;
  Loading = VB_FALSE;
  SetBusyPointer(0);
}

void FileProcForm::ShowExplanation() {
  std::string text = "This screen allows you to choose what happens after";
  for (const char* line :
       {"    this program has finished printing a file.", "",
        "The file can be deleted, renamed or left alone - choose from one of the options below.", "",
        "If you choose Rename, please also supply a valid file name.", "",
        "Under Mainframe file, say how the files from the mainframe are read.", ""})
    text += NL + line;
  lblExplain.setText(TextWithBreaks(text));
}

void FileProcForm::ShowSettings() {
  // The name is copied whatever the action is, so that a stored name comes back when the operator
  // switches to Rename.
  ChosenAction = PostPrintAction;
  ChosenFileName = RenamedFileName;
  switch (ChosenAction) {
    case ACTION_RENAME:
      rbFile[0].setChecked(true);
      EnableRename(true);
      SetLimitedText(etFileName, FromAnsi(ChosenFileName), FILE_NAME_LENGTH);
      break;
    case ACTION_DELETE:
      rbFile[1].setChecked(true);
      EnableRename(false);
      break;
    // Any other action is shown as "Leave it alone!", while ChosenAction keeps the stored value
    // until a button is picked.
    default:
      rbFile[2].setChecked(true);
      EnableRename(false);
      break;
  }
  // An unknown carriage control or code page acts as the default, and is
  // shown as it.
  ChosenCarriage = CarriageControl == CARRIAGE_ASA ? CARRIAGE_ASA : CARRIAGE_NONE;
  xbAsa.setChecked(ChosenCarriage == CARRIAGE_ASA);
  ChosenCodePage = CODE_PAGE_437;
  // Index and code page start as the same default, 437, and change together on a match: a stored
  // CODE_PAGE_UTF8 gives index 3, an unlisted value leaves index 0.
  int shown = 0;
  for (int i = 0; i < static_cast<int>(std::size(CODE_PAGE_ITEMS)); ++i)
    if (CODE_PAGE_ITEMS[i].codePage == CodePage) {
      shown = i;
      ChosenCodePage = CodePage;
    }
  cbCodePage.setCurrentIndex(shown);
}

// Blanks the box when renaming is off but keeps ChosenFileName, so the name is there again when
// renaming comes back on. Call it only with Loading on, since the text change would otherwise
// reach etFileName_Change and replace the kept name with an empty one.
void FileProcForm::EnableRename(bool on) {
  frmRename.setEnabled(on);
  SetLimitedText(etFileName, on ? FromAnsi(ChosenFileName) : QString(), FILE_NAME_LENGTH);
}

void FileProcForm::rbFile_Click(std::int16_t Index) {
  if (Loading == VB_TRUE) return;
  Changed = VB_TRUE;
  // Covers the text changes that EnableRename makes. With "A.TXT" typed, picking Delete empties
  // the box but leaves "A.TXT" in ChosenFileName, and picking Rename shows it again.
  Loading = VB_TRUE;
  switch (Index) {
    case 0:
      ChosenAction = ACTION_RENAME;
      EnableRename(true);
      break;
    case 1:
      ChosenAction = ACTION_DELETE;
      EnableRename(false);
      break;
    default:
      ChosenAction = ACTION_NONE;
      EnableRename(false);
      break;
  }
  Loading = VB_FALSE;
}

void FileProcForm::etFileName_Change() {
  if (Loading == VB_TRUE) return;
  Changed = VB_TRUE;
  ChosenFileName = ToAnsi(etFileName.text());
}

void FileProcForm::xbAsa_Click() {
  if (Loading == VB_TRUE) return;
  Changed = VB_TRUE;
  ChosenCarriage = xbAsa.isChecked() ? CARRIAGE_ASA : CARRIAGE_NONE;
}

void FileProcForm::cbCodePage_Click() {
  if (Loading == VB_TRUE) return;
  const int index = cbCodePage.currentIndex();
  // A combo box with nothing selected has index -1, which must not be used to read the table.
  if (index < 0 || index >= static_cast<int>(std::size(CODE_PAGE_ITEMS))) return;
  Changed = VB_TRUE;
  ChosenCodePage = CODE_PAGE_ITEMS[index].codePage;
}

void FileProcForm::pbSave_Click() {
  FileProcAccepted = VB_TRUE;
  PostPrintAction = ChosenAction;
  RenamedFileName = ChosenFileName;
  CarriageControl = ChosenCarriage;
  CodePage = ChosenCodePage;
  // Goes off before close(), so that the closing form no longer counts as having unsaved edits.
  Changed = VB_FALSE;
  close();
}

// The settings model needs no undoing, as the edits are only in the Chosen fields, and
// FileProcAccepted is still off from Form_Load.
void FileProcForm::pbCancel_Click() { close(); }

void ShowFileProcForm(QWidget* owner) { ShowFormModal<FileProcForm>(owner); }
