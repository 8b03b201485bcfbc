#include "quodex/dialogs/MARGINS.h"

#include <QCloseEvent>
#include <QFocusEvent>
#include <QTimer>

#include "quodex/dialogs/QUODEX.h"
#include "quodex/settings/helpers.h"

namespace {

// Each margin box takes at most this many typed characters.
constexpr int MARGIN_LENGTH = 4;

// The number reading of the profile file: no value is refused, text without
// a number reads as 0. A number too large for the field (9E99) leaves the
// field as it was.
float MarginOf(const QLineEdit& box, float old) {
  float value = 0;
  return ReadSingle(ToAnsi(box.text()), value) ? value : old;
}

}  // namespace

MarginsForm::MarginsForm(QWidget* parent) : QDialog(parent), help(*this) {
  SetupFormWindow(*this, "Margins", true);

  constexpr unsigned B = LOOK_BOLD;
  using K = ControlKind;
  BuildControls({
      {frmMain, "frmMain", K::Panel, *this, nullptr, 120, 60, 3495, 3855, B},
      {lblExplain, "lblExplain", K::Label, frmMain, nullptr, 180, 180, 3012, 732,
       B | LOOK_CENTRED | LOOK_WRAP},
      {frmMargins, "frmMargins", K::Frame, frmMain, "&Margins (Inches) :", 180, 960, 3135, 2115, B},
      {Label1[0], "Label1(0)", K::Label, frmMargins, "Left", 120, 360, 1092, 252, B},
      {etMargLeft, "etMargLeft", K::TextBox, frmMargins, nullptr, 1920, 300, 1032, 312, B},
      {Label1[1], "Label1(1)", K::Label, frmMargins, "Top", 120, 780, 1092, 252, B},
      {etMargTop, "etMargTop", K::TextBox, frmMargins, nullptr, 1920, 720, 1032, 312, B},
      {Label1[2], "Label1(2)", K::Label, frmMargins, "Bottom", 120, 1200, 1092, 252, B},
      {etMargBot, "etMargBot", K::TextBox, frmMargins, nullptr, 1920, 1140, 1032, 312, B},
      // Designed at 120, 1680, 2835, 315 for a narrower system font: the left
      // edge goes out to the frame's edge so that the whole caption shows; the
      // box keeps its place at the right end.
      {xbTopSpace, "xbTopSpace", K::CheckBox, frmMargins, "Discard blank lines at top of page", 30, 1680,
       2925, 315, B},
      {pbCancel, "pbCancel", K::PushButton, frmMain, "&Cancel", 180, 3240, 1452, 372, B},
      {pbSave, "pbSave", K::PushButton, frmMain, "&OK", 1860, 3240, 1452, 372, B},
  });
  for (QLineEdit* box : {&etMargLeft, &etMargTop, &etMargBot}) {
    box->setMaxLength(MARGIN_LENGTH);
    box->installEventFilter(this);
    connect(box, &QLineEdit::textEdited, this, [box] { LimitTyping(*box, MARGIN_LENGTH); });
  }
  // The box at the right end, under the text boxes; the caption to its left.
  xbTopSpace.setLayoutDirection(Qt::RightToLeft);
  pbSave.setDefault(true);

  connect(&etMargLeft, &QLineEdit::textChanged, this, [this] { etMargLeft_Change(); });
  connect(&etMargTop, &QLineEdit::textChanged, this, [this] { etMargTop_Change(); });
  connect(&etMargBot, &QLineEdit::textChanged, this, [this] { etMargBot_Change(); });
  connect(&xbTopSpace, &QCheckBox::toggled, this, [this] { xbTopSpace_Click(); });
  connect(&pbSave, &QPushButton::clicked, this, [this] { pbSave_Click(); });
  connect(&pbCancel, &QPushButton::clicked, this, [this] { pbCancel_Click(); });
}

bool MarginsForm::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::FocusIn) {
    if (watched == &etMargLeft) etMargLeft_GotFocus();
    if (watched == &etMargTop) etMargTop_GotFocus();
    if (watched == &etMargBot) etMargBot_GotFocus();
    // A mouse click places the caret after the focus has come; select the
    // text again once the click is through.
    if (static_cast<QFocusEvent*>(event)->reason() == Qt::MouseFocusReason) {
      auto* box = static_cast<QLineEdit*>(watched);
      QTimer::singleShot(0, box, [box] { SelectAllText(*box); });
    }
  }
  return QDialog::eventFilter(watched, event);
}

void MarginsForm::Form_Load() {
  Loading = VB_TRUE;
  MarginsAccepted = VB_FALSE;
  FitFormToPanel(*this, frmMain);
  CentreForm(*this);
  ShowExplanation();
  ShowSettings();
  Changed = VB_FALSE;
  Loading = VB_FALSE;
  SetBusyPointer(0);
}

void MarginsForm::ShowExplanation() {
  lblExplain.setText(QStringLiteral("Please choose the margins for the currently selected layout"));
}

void MarginsForm::ShowSettings() {
  // The layout selected in the layout setup dialog; without one open, the
  // first layout, which that dialog selects when it opens.
  LayoutIndex = 0;
  if (Quodex != nullptr) {
    if (Quodex->rbFont[0].isChecked())
      LayoutIndex = 0;
    else if (Quodex->rbFont[1].isChecked())
      LayoutIndex = 1;
    else
      LayoutIndex = 2;
  }
  const LayoutSettings& layout = Layouts[LayoutIndex];
  // Shown whole: the limit is for typing only.
  SetLimitedText(etMargLeft, FromAnsi(FormatMargin(layout.LeftMargin)), MARGIN_LENGTH);
  SetLimitedText(etMargTop, FromAnsi(FormatMargin(layout.TopMargin)), MARGIN_LENGTH);
  SetLimitedText(etMargBot, FromAnsi(FormatMargin(layout.BottomMargin)), MARGIN_LENGTH);
  if (layout.DiscardBlanks == 1) xbTopSpace.setChecked(true);
  if (layout.DiscardBlanks == 0) xbTopSpace.setChecked(false);
}

void MarginsForm::etMargLeft_Change() {
  if (Loading == VB_FALSE) Changed = VB_TRUE;
}
void MarginsForm::etMargTop_Change() {
  if (Loading == VB_FALSE) Changed = VB_TRUE;
}
void MarginsForm::etMargBot_Change() {
  if (Loading == VB_FALSE) Changed = VB_TRUE;
}
void MarginsForm::xbTopSpace_Click() {
  if (Loading == VB_FALSE) Changed = VB_TRUE;
}

void MarginsForm::etMargLeft_GotFocus() { SelectAllText(etMargLeft); }
void MarginsForm::etMargTop_GotFocus() { SelectAllText(etMargTop); }
void MarginsForm::etMargBot_GotFocus() { SelectAllText(etMargBot); }

void MarginsForm::pbSave_Click() {
  MarginsAccepted = VB_TRUE;
  LayoutSettings& layout = Layouts[LayoutIndex];
  layout.LeftMargin = MarginOf(etMargLeft, layout.LeftMargin);
  layout.TopMargin = MarginOf(etMargTop, layout.TopMargin);
  layout.BottomMargin = MarginOf(etMargBot, layout.BottomMargin);
  layout.DiscardBlanks = xbTopSpace.isChecked() ? 1 : 0;
  Changed = VB_FALSE;
  close();
}

void MarginsForm::pbCancel_Click() { close(); }

void MarginsForm::Form_QueryUnload(std::int16_t& Cancel, std::int16_t /*UnloadMode*/) {
  Cancel = ConfirmDiscardChanges(Changed);
}

void MarginsForm::Form_Unload(std::int16_t& /*Cancel*/) { SetBusyPointer(1); }

void MarginsForm::closeEvent(QCloseEvent* event) { HandleCloseRequest(*this, event); }

void MarginsForm::reject() { pbCancel.click(); }

void ShowMarginsForm(QWidget* owner) {
  MarginsForm form(owner);
  ShowFormModal(form);
}
