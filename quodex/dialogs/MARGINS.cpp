#include "quodex/dialogs/MARGINS.h"

#include <QCloseEvent>
#include <QFocusEvent>
#include <QTimer>

#include "quodex/dialogs/QUODEX.h"
#include "quodex/settings/helpers.h"

namespace {

// Each margin box takes at most this many typed characters.
constexpr int kMarginLength = 4;

void SetupText(QWidget& control) {
  control.setFont(DialogFont(true));
  PaintGrey(control);
}

// The number reading of the profile file: no value is refused, text without
// a number reads as 0. A number too large for the field (9E99) leaves the
// field as it was.
float MarginOf(const QLineEdit& box, float old) {
  float value = 0;
  return ReadSingle(ToAnsi(box.text()), value) ? value : old;
}

}  // namespace

MarginsForm::MarginsForm(QWidget* parent) : QDialog(parent), help(*this) {
  setObjectName(QStringLiteral("Margins"));
  setWindowTitle(QString::fromLatin1(DIALOG_CAPTION));
  setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
  setFont(DialogFont(true));
  PaintGrey(*this);

  PlaceControl(frmMain, *this, QStringLiteral("frmMain"), 120, 60, 3495, 3855);
  MakePanel(frmMain);
  PlaceControl(lblExplain, frmMain, QStringLiteral("lblExplain"), 180, 180, 3012, 732);
  lblExplain.setTextFormat(Qt::PlainText);
  lblExplain.setAlignment(Qt::AlignHCenter | Qt::AlignTop);
  lblExplain.setWordWrap(true);
  SetupText(lblExplain);

  PlaceControl(frmMargins, frmMain, QStringLiteral("frmMargins"), 180, 960, 3135, 2115);
  MakeFrame(frmMargins, QStringLiteral("&Margins (Inches) :"));
  frmMargins.setFont(DialogFont(true));
  const std::array<const char*, 3> captions = {"Left", "Top", "Bottom"};
  const std::array<QLineEdit*, 3> boxes = {&etMargLeft, &etMargTop, &etMargBot};
  const std::array<const char*, 3> names = {"etMargLeft", "etMargTop", "etMargBot"};
  for (int i = 0; i < 3; ++i) {
    PlaceControl(Label1[i], frmMargins, QStringLiteral("Label1(%1)").arg(i), 120, 360 + 420 * i, 1092, 252);
    Label1[i].setTextFormat(Qt::PlainText);
    Label1[i].setAlignment(Qt::AlignLeft | Qt::AlignTop);
    Label1[i].setText(QString::fromLatin1(captions[i]));
    SetupText(Label1[i]);
    QLineEdit& box = *boxes[i];
    PlaceControl(box, frmMargins, QString::fromLatin1(names[i]), 1920, 300 + 420 * i, 1032, 312);
    SetupText(box);
    QPalette palette = box.palette();
    palette.setColor(QPalette::Base, DialogGrey());
    box.setPalette(palette);
    box.setMaxLength(kMarginLength);
    box.installEventFilter(this);
  }
  // Designed at 120, 1680, 2835, 315 for a narrower system font: the left
  // edge goes out to the frame's edge so that the whole caption shows; the
  // box keeps its place at the right end.
  PlaceControl(xbTopSpace, frmMargins, QStringLiteral("xbTopSpace"), 30, 1680, 2925, 315);
  xbTopSpace.setText(QStringLiteral("Discard blank lines at top of page"));
  SetupText(xbTopSpace);
  // The box at the right end, under the text boxes; the caption to its left.
  xbTopSpace.setLayoutDirection(Qt::RightToLeft);

  PlaceControl(pbCancel, frmMain, QStringLiteral("pbCancel"), 180, 3240, 1452, 372);
  pbCancel.setText(QStringLiteral("&Cancel"));
  SetupText(pbCancel);
  PlaceControl(pbSave, frmMain, QStringLiteral("pbSave"), 1860, 3240, 1452, 372);
  pbSave.setText(QStringLiteral("&OK"));
  SetupText(pbSave);
  pbSave.setDefault(true);

  QWidget* order[] = {&etMargLeft, &etMargTop, &etMargBot, &xbTopSpace, &pbCancel, &pbSave};
  for (std::size_t i = 1; i < std::size(order); ++i) setTabOrder(order[i - 1], order[i]);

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
  etMargLeft.setText(FromAnsi(FormatMargin(layout.LeftMargin)));
  etMargTop.setText(FromAnsi(FormatMargin(layout.TopMargin)));
  etMargBot.setText(FromAnsi(FormatMargin(layout.BottomMargin)));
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
  form.Form_Load();
  form.exec();
}
