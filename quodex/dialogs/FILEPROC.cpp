#include "quodex/dialogs/FILEPROC.h"

#include <QCloseEvent>

#include <algorithm>

#include "quodex/dialogs/QUODEX.h"
#include "quodex/settings/helpers.h"

namespace {

// The box takes at most this many typed characters.
constexpr int kFileNameLength = 12;

void SetupText(QWidget& control, bool bold) {
  control.setFont(DialogFont(bold));
  PaintGrey(control);
}

// Like the platform's text limit: typing stops at the limit, but text put
// in by the program is shown whole (and can then only get shorter).
void LimitTyping(QLineEdit& box, int limit) {
  box.setMaxLength(std::max(limit, static_cast<int>(box.text().size())));
}

void SetLimitedText(QLineEdit& box, const QString& text, int limit) {
  box.setMaxLength(std::max(limit, static_cast<int>(text.size())));
  box.setText(text);
}

}  // namespace

FileProcForm::FileProcForm(QWidget* parent) : QDialog(parent), help(*this) {
  setObjectName(QStringLiteral("FileProc"));
  setWindowTitle(QString::fromLatin1(DIALOG_CAPTION));
  setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
  setFont(DialogFont(true));
  PaintGrey(*this);

  PlaceControl(frmMain, *this, QStringLiteral("frmMain"), 120, 60, 4995, 3855);
  MakePanel(frmMain);
  PlaceControl(lblExplain, frmMain, QStringLiteral("lblExplain"), 180, 180, 4635, 1695);
  lblExplain.setTextFormat(Qt::PlainText);
  lblExplain.setAlignment(Qt::AlignHCenter | Qt::AlignTop);
  lblExplain.setWordWrap(true);
  SetupText(lblExplain, true);

  PlaceControl(Frame3D1, frmMain, QStringLiteral("Frame3D1"), 180, 1980, 4635, 795);
  MakeFrame(Frame3D1, QStringLiteral("Post-printing file disposition "));
  Frame3D1.setFont(DialogFont(true));
  const std::array<const char*, 3> captions = {"&Rename", "&Delete", "&Leave it alone!"};
  const std::array<int, 3> lefts = {120, 1560, 3000};
  const std::array<int, 3> widths = {1155, 1155, 1455};
  for (int i = 0; i < 3; ++i) {
    PlaceControl(rbFile[i], Frame3D1, QStringLiteral("rbFile(%1)").arg(i), lefts[i], 300, widths[i], 315);
    rbFile[i].setText(QString::fromLatin1(captions[i]));
    SetupText(rbFile[i], true);
  }

  PlaceControl(frmRename, frmMain, QStringLiteral("frmRename"), 180, 2880, 1875, 795);
  MakeFrame(frmRename, QStringLiteral("Rename &To : "));
  frmRename.setFont(DialogFont(true));
  PlaceControl(etFileName, frmRename, QStringLiteral("etFileName"), 120, 300, 1575, 315);
  SetupText(etFileName, true);
  QPalette palette = etFileName.palette();
  palette.setColor(QPalette::Base, DialogGrey());
  etFileName.setPalette(palette);
  etFileName.setMaxLength(kFileNameLength);

  PlaceControl(pbSave, frmMain, QStringLiteral("pbSave"), 3060, 2880, 1752, 372);
  pbSave.setText(QStringLiteral("&OK"));
  SetupText(pbSave, true);
  PlaceControl(pbCancel, frmMain, QStringLiteral("pbCancel"), 3060, 3300, 1752, 372);
  pbCancel.setText(QStringLiteral("&Cancel"));
  SetupText(pbCancel, true);
  pbSave.setDefault(true);

  QWidget* order[] = {&rbFile[0], &rbFile[1], &rbFile[2], &etFileName, &pbSave, &pbCancel};
  for (std::size_t i = 1; i < std::size(order); ++i) setTabOrder(order[i - 1], order[i]);

  for (std::int16_t i = 0; i < 3; ++i)
    connect(&rbFile[i], &QRadioButton::toggled, this, [this, i](bool on) {
      if (on) rbFile_Click(i);
    });
  connect(&etFileName, &QLineEdit::textChanged, this, [this] { etFileName_Change(); });
  connect(&etFileName, &QLineEdit::textEdited, this, [this] { LimitTyping(etFileName, kFileNameLength); });
  connect(&pbSave, &QPushButton::clicked, this, [this] { pbSave_Click(); });
  connect(&pbCancel, &QPushButton::clicked, this, [this] { pbCancel_Click(); });
}

void FileProcForm::Form_Load() {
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
  for (const char* line : {"    this program has finished printing a file.", "",
                           "The file can be deleted, renamed or left alone - choose from one of the options below.",
                           "", "If you choose Rename, please also supply a valid file name.", ""})
    text += NL + line;
  lblExplain.setText(TextWithBreaks(text));
}

void FileProcForm::ShowSettings() {
  ChosenAction = PostPrintAction;
  ChosenFileName = RenamedFileName;
  switch (ChosenAction) {
    case ACTION_RENAME:
      rbFile[0].setChecked(true);
      EnableRename(true);
      SetLimitedText(etFileName, FromAnsi(ChosenFileName), kFileNameLength);
      break;
    case ACTION_DELETE:
      rbFile[1].setChecked(true);
      EnableRename(false);
      break;
    default:
      rbFile[2].setChecked(true);
      EnableRename(false);
      break;
  }
}

void FileProcForm::EnableRename(bool on) {
  frmRename.setEnabled(on);
  SetLimitedText(etFileName, on ? FromAnsi(ChosenFileName) : QString(), kFileNameLength);
}

void FileProcForm::rbFile_Click(std::int16_t Index) {
  if (Loading == VB_TRUE) return;
  Changed = VB_TRUE;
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

void FileProcForm::pbSave_Click() {
  FileProcAccepted = VB_TRUE;
  PostPrintAction = ChosenAction;
  RenamedFileName = ChosenFileName;
  Changed = VB_FALSE;
  close();
}

void FileProcForm::pbCancel_Click() { close(); }

void FileProcForm::Form_QueryUnload(std::int16_t& Cancel, std::int16_t /*UnloadMode*/) {
  Cancel = ConfirmDiscardChanges(Changed);
}

void FileProcForm::Form_Unload(std::int16_t& /*Cancel*/) { SetBusyPointer(1); }

void FileProcForm::closeEvent(QCloseEvent* event) { HandleCloseRequest(*this, event); }

void FileProcForm::reject() { pbCancel.click(); }

void ShowFileProcForm(QWidget* owner) {
  FileProcForm form(owner);
  form.Form_Load();
  form.exec();
}
