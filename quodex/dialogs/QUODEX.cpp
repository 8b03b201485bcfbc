#include "quodex/dialogs/QUODEX.h"

#include <QCloseEvent>
#include <QKeyEvent>
#include <QPainter>
#include <QPixmap>

#include <cfenv>
#include <cmath>

#include "platform/errors.h"
#include "platform/msgbox.h"
#include "quodex/dialogs/FILEPROC.h"
#include "quodex/dialogs/MARGINS.h"
#include "quodex/settings/helpers.h"
#include "quodex/settings/settings_io.h"

QuodexForm* Quodex = nullptr;

namespace {

FontDialogFunction& FontDialogHandler() {
  static FontDialogFunction handler;
  return handler;
}

QFont ShowFontDialog(bool& ok, const QFont& preset, QWidget* parent, QFontDialog::FontDialogOptions options) {
  if (const FontDialogFunction& handler = FontDialogHandler()) return handler(ok, preset, parent, options);
  return QFontDialog::getFont(&ok, preset, parent, QString(), options);
}

// Rounds to a whole number, a half going to the even neighbour.
double RoundHalfEven(double v) {
  const int saved = std::fegetround();
  std::fesetround(FE_TONEAREST);
  const double r = std::nearbyint(v);
  std::fesetround(saved);
  return r;
}

QString Decimal(int value) { return QString::number(value); }

void SetupLabel(QLabel& label, Qt::Alignment alignment, bool bold) {
  label.setTextFormat(Qt::PlainText);
  label.setAlignment(alignment);
  label.setFont(DialogFont(bold));
  PaintGrey(label);
}

void SetupOption(QAbstractButton& button, const char* caption, bool bold) {
  button.setText(QString::fromLatin1(caption));
  button.setFont(DialogFont(bold));
  PaintGrey(button);
}

}  // namespace

FontDialogFunction SetFontDialogHandler(FontDialogFunction handler) {
  FontDialogFunction old = std::move(FontDialogHandler());
  FontDialogHandler() = std::move(handler);
  return old;
}

QIcon ProgramIcon() {
  // A sheet of fanfold paper coming out of a printer, in the colours of the
  // standard 16-colour palette.
  QPixmap pixmap(32, 32);
  pixmap.fill(Qt::transparent);
  QPainter p(&pixmap);
  p.setPen(Qt::black);
  p.setBrush(Qt::white);
  p.drawRect(7, 1, 18, 18);
  p.setPen(QColor(0, 0, 128));
  for (int y = 5; y < 17; y += 3) p.drawLine(10, y, 22, y);
  p.setPen(QColor(128, 128, 128));
  for (int y = 3; y < 19; y += 4) {
    p.drawPoint(8, y);
    p.drawPoint(23, y);
  }
  p.setPen(Qt::black);
  p.setBrush(QColor(192, 192, 192));
  p.drawRect(1, 16, 29, 12);
  p.setBrush(QColor(128, 128, 128));
  p.drawRect(5, 19, 21, 3);
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(0, 255, 0));
  p.drawRect(25, 24, 3, 2);
  p.setBrush(QColor(128, 0, 0));
  p.drawRect(3, 29, 4, 2);
  p.drawRect(24, 29, 4, 2);
  p.end();
  return QIcon(pixmap);
}

QuodexForm::QuodexForm(QWidget* parent) : QDialog(parent), help(*this) {
  Quodex = this;
  setObjectName(QStringLiteral("Quodex"));
  setWindowTitle(QString::fromLatin1(DIALOG_CAPTION));
  setWindowIcon(ProgramIcon());
  setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
  setFont(DialogFont(false));
  PaintGrey(*this);

  PlaceControl(pnlMain, *this, QStringLiteral("pnlMain"), 0, 0, 7392, 5232);
  MakePanel(pnlMain);

  PlaceControl(lblExplain, pnlMain, QStringLiteral("lblExplain"), 240, 180, 6912, 1452);
  SetupLabel(lblExplain, Qt::AlignHCenter | Qt::AlignTop, true);
  lblExplain.setWordWrap(true);

  PlaceControl(frmGroup, pnlMain, QStringLiteral("frmGroup"), 180, 1740, 6972, 2472);
  MakeFrame(frmGroup, QString());
  frmGroup.setFont(DialogFont(true));
  PlaceControl(frmSelect, frmGroup, QStringLiteral("frmSelect"), 0, 0, 1452, 2472);
  MakeFrame(frmSelect, QString());
  frmSelect.setFont(DialogFont(true));

  const std::array<const char*, 3> fontCaptions = {"Layout &1", "Layout &2", "Layout &3"};
  for (int i = 0; i < 3; ++i) {
    PlaceControl(rbFont[i], frmSelect, QStringLiteral("rbFont(%1)").arg(i), 180, 480 + 360 * i, 1032, 312);
    SetupOption(rbFont[i], fontCaptions[i], false);
  }

  PlaceControl(frmWidth, frmGroup, QStringLiteral("frmWidth"), 1620, 180, 1572, 2112);
  MakeFrame(frmWidth, QStringLiteral("Width: "));
  frmWidth.setFont(DialogFont(true));
  PlaceControl(rbOrient[0], frmWidth, QStringLiteral("rbOrient(0)"), 180, 300, 972, 312);
  SetupOption(rbOrient[0], "Portrait", false);
  PlaceControl(rbOrient[1], frmWidth, QStringLiteral("rbOrient(1)"), 180, 660, 1272, 312);
  SetupOption(rbOrient[1], "Landscape", false);
  PlaceControl(Label1[0], frmWidth, QStringLiteral("Label1(0)"), 180, 1080, 1212, 252);
  SetupLabel(Label1[0], Qt::AlignHCenter | Qt::AlignTop, false);
  Label1[0].setText(QStringLiteral("Line widths :"));
  PlaceControl(lblText[0], frmWidth, QStringLiteral("lblText(0)"), 180, 1320, 492, 252);
  SetupLabel(lblText[0], Qt::AlignHCenter | Qt::AlignTop, false);
  lblText[0].setText(QStringLiteral("From"));
  PlaceControl(lblSpin[0], frmWidth, QStringLiteral("lblSpin(0)"), 180, 1620, 492, 372);
  PlaceControl(spRange, frmWidth, QStringLiteral("spRange"), 660, 1620, 252, 372);
  PlaceControl(lblText[1], frmWidth, QStringLiteral("lblText(1)"), 900, 1320, 492, 252);
  SetupLabel(lblText[1], Qt::AlignHCenter | Qt::AlignTop, false);
  lblText[1].setText(QStringLiteral("To"));
  PlaceControl(lblSpin[1], frmWidth, QStringLiteral("lblSpin(1)"), 900, 1620, 492, 372);
  for (QLabel& spin : lblSpin) {
    SetupLabel(spin, Qt::AlignRight | Qt::AlignVCenter, false);
    spin.setFrameStyle(QFrame::Box | QFrame::Plain);
    spin.setLineWidth(1);
    spin.setMargin(1);
  }
  // The arrows stand between the two number labels.
  spRange.raise();

  PlaceControl(frmFace, frmGroup, QStringLiteral("frmFace"), 3360, 180, 3432, 2112);
  MakeFrame(frmFace, QStringLiteral("Select a face and size: "));
  frmFace.setFont(DialogFont(true));
  PlaceControl(pbFont, frmFace, QStringLiteral("pbFont"), 180, 300, 912, 372);
  SetupOption(pbFont, "&Modify", false);
  PlaceControl(xbFixed, frmFace, QStringLiteral("xbFixed"), 1260, 300, 1992, 372);
  SetupOption(xbFixed, "Show only &Fixed Fonts", false);
  PlaceControl(Label1[1], frmFace, QStringLiteral("Label1(1)"), 180, 840, 3012, 252);
  SetupLabel(Label1[1], Qt::AlignHCenter | Qt::AlignTop, false);
  Label1[1].setText(QStringLiteral("Example: "));
  PlaceControl(lblExample, frmFace, QStringLiteral("lblExample"), 180, 1200, 3012, 372);
  SetupLabel(lblExample, Qt::AlignHCenter | Qt::AlignTop, false);

  PlaceControl(frmCmd, pnlMain, QStringLiteral("frmCmd"), 180, 4260, 6972, 732);
  MakeFrame(frmCmd, QString());
  frmCmd.setFont(DialogFont(true));
  PlaceControl(pbFile, frmCmd, QStringLiteral("pbFile"), 180, 240, 1452, 372);
  SetupOption(pbFile, "F&ile processing", true);
  PlaceControl(pbMargins, frmCmd, QStringLiteral("pbMargins"), 1740, 240, 1452, 372);
  SetupOption(pbMargins, "M&argins", true);
  PlaceControl(pbSave, frmCmd, QStringLiteral("pbSave"), 3780, 240, 1452, 372);
  SetupOption(pbSave, "&Save", true);
  PlaceControl(pbCancel, frmCmd, QStringLiteral("pbCancel"), 5340, 240, 1452, 372);
  SetupOption(pbCancel, "&Cancel", true);
  // No button of this dialog is its default button: Enter presses only the
  // button that has the focus (keyPressEvent).
  for (QPushButton* button : {&pbFont, &pbFile, &pbMargins, &pbSave, &pbCancel}) {
    button->setAutoDefault(false);
    button->setDefault(false);
  }
  CMDialog1.setObjectName(QStringLiteral("CMDialog1"));

  // As the window was designed: the first layout selected, fixed fonts only.
  rbFont[0].setChecked(true);
  xbFixed.setChecked(true);

  QWidget* order[] = {&rbFont[0], &rbFont[1], &rbFont[2], &rbOrient[0], &rbOrient[1], &pbFont,
                      &xbFixed,   &pbFile,    &pbMargins, &pbSave,      &pbCancel};
  for (std::size_t i = 1; i < std::size(order); ++i) setTabOrder(order[i - 1], order[i]);

  for (std::int16_t i = 0; i < 3; ++i)
    connect(&rbFont[i], &QRadioButton::toggled, this, [this, i](bool on) {
      if (on) rbFont_Click(i);
    });
  for (std::int16_t i = 0; i < 2; ++i)
    connect(&rbOrient[i], &QRadioButton::toggled, this, [this, i](bool on) {
      if (on) rbOrient_Click(i);
    });
  connect(&spRange, &SpinButton::SpinUp, this, [this] { spRange_SpinUp(); });
  connect(&spRange, &SpinButton::SpinDown, this, [this] { spRange_SpinDown(); });
  connect(&pbFont, &QPushButton::clicked, this, [this] { pbFont_Click(); });
  connect(&pbFile, &QPushButton::clicked, this, [this] { pbFile_Click(); });
  connect(&pbMargins, &QPushButton::clicked, this, [this] { pbMargins_Click(); });
  connect(&pbSave, &QPushButton::clicked, this, [this] { pbSave_Click(); });
  connect(&pbCancel, &QPushButton::clicked, this, [this] { pbCancel_Click(); });
}

QuodexForm::~QuodexForm() {
  if (Quodex == this) Quodex = nullptr;
}

void QuodexForm::Form_Load() {
  Loading = VB_TRUE;
  Changed = VB_FALSE;
  FitFormToPanel(*this, pnlMain);
  CentreForm(*this);
  ShowExplanation();
  CurrentLayout = 0;
  ShowLayout();
  ShowExample();
  SetBusyPointer(0);
  Loading = VB_FALSE;
}

void QuodexForm::ShowExplanation() {
  lblExplain.setText(TextWithBreaks(
      "This screen allows you to define how a print file arriving at your PC via TCP/IP" + NL +
      "will be processed. Specify orientation, line widths and font names and sizes." + NL + "" + NL +
      "Please select non-proportional fonts, for example, Courier New or Line Printer," + NL +
      "    so that the column layouts sent by the mainframe line up correctly." + NL + "" + NL +
      "Press F1 for help"));
}

void QuodexForm::ShowLayout() {
  const LayoutSettings& layout = Layouts[CurrentLayout];
  ShowExample();
  if (layout.Orientation == DMORIENT_PORTRAIT) rbOrient[0].setChecked(true);
  if (layout.Orientation == DMORIENT_LANDSCAPE) rbOrient[1].setChecked(true);
  const int m1 = Layouts[0].MaxLineSize;
  const int m2 = Layouts[1].MaxLineSize;
  switch (CurrentLayout) {
    case 0:
      lblSpin[0].setText(QStringLiteral("1"));
      lblSpin[1].setText(Decimal(m1));
      spRange.setEnabled(true);
      break;
    case 1:
      lblSpin[0].setText(Decimal(m1 + 1));
      lblSpin[1].setText(Decimal(m2));
      spRange.setEnabled(true);
      break;
    default:
      lblSpin[0].setText(Decimal(m2 + 1));
      lblSpin[1].setText(QStringLiteral("0"));
      spRange.setEnabled(false);
      break;
  }
}

void QuodexForm::ShowExample() {
  const LayoutSettings& layout = Layouts[CurrentLayout];
  const std::string name = TrimTrailingBlanks(layout.FontName);
  lblExample.setText(FromAnsi(name + " " + std::to_string(layout.FontSize)));
  QFont font(FromAnsi(name));
  // A size the label cannot take leaves it at what the platform gives.
  if (layout.FontSize > 0) font.setPointSize(layout.FontSize);
  font.setBold(layout.Bold == 1);
  font.setItalic(false);
  lblExample.setFont(font);
  lblExample.update();
}

void QuodexForm::rbFont_Click(std::int16_t Index) {
  if (Loading == VB_FALSE) StoreLayout();
  CurrentLayout = Index;
  Loading = VB_TRUE;
  ShowLayout();
  Loading = VB_FALSE;
}

void QuodexForm::StoreLayout() {
  LayoutSettings& layout = Layouts[CurrentLayout];
  layout.Orientation = rbOrient[0].isChecked() ? DMORIENT_PORTRAIT : DMORIENT_LANDSCAPE;
  std::int16_t width = 0;
  if (ReadInteger(ToAnsi(lblSpin[1].text()), width)) layout.MaxLineSize = width;
}

void QuodexForm::rbOrient_Click(std::int16_t Index) {
  Layouts[CurrentLayout].Orientation = Index == 0 ? DMORIENT_PORTRAIT : DMORIENT_LANDSCAPE;
  if (Loading == VB_FALSE) Changed = VB_TRUE;
}

void QuodexForm::spRange_SpinUp() { StepLineWidth(+1); }
void QuodexForm::spRange_SpinDown() { StepLineWidth(-1); }

void QuodexForm::StepLineWidth(std::int16_t delta) {
  std::int16_t shown = 0;
  if (!ReadInteger(ToAnsi(lblSpin[1].text()), shown)) {
    Beep();
    return;
  }
  const int v = shown + delta;
  // The width is a 16-bit integer: a step beyond its range is refused as a
  // step beyond the layout's bounds is.
  if (v > 32767 || v < -32768) {
    Beep();
    return;
  }
  const int m1 = Layouts[0].MaxLineSize;
  const int m2 = Layouts[1].MaxLineSize;
  if (CurrentLayout == 0 && (v >= m2 || v <= 1)) {
    Beep();
    return;
  }
  if (CurrentLayout == 1 && v <= m1) {
    Beep();
    return;
  }
  lblSpin[1].setText(Decimal(v));
  Changed = VB_TRUE;
}

void QuodexForm::pbFont_Click() { ChooseLayoutFont(Layouts[CurrentLayout]); }

void QuodexForm::ChooseLayoutFont(LayoutSettings& layout) {
  long flags = CF_BOTH | CF_FORCEFONTEXIST;
  if (xbFixed.isChecked()) flags |= CF_FIXEDPITCHONLY;
  CMDialog1.setProperty("Flags", static_cast<qlonglong>(flags));
  QFontDialog::FontDialogOptions options;
  if (flags & CF_FIXEDPITCHONLY) options |= QFontDialog::MonospacedFonts;

  QFont preset(FromAnsi(TrimTrailingBlanks(layout.FontName)));
  if (layout.FontSize > 0) preset.setPointSize(layout.FontSize);
  preset.setBold(layout.Bold == 1);
  preset.setItalic(false);

  // What the operator chose; the preset when the dialog fails for any other
  // reason than a cancel, so that the layout keeps its font.
  QString face = preset.family();
  double size = layout.FontSize;
  bool bold = layout.Bold == 1;
  try {
    bool ok = false;
    const QFont chosen = ShowFontDialog(ok, preset, this, options);
    if (!ok) RaiseError(ERR_CANCEL);  // the dialog reports a cancel as an error
    face = chosen.family();
    if (chosen.pointSizeF() > 0) size = chosen.pointSizeF();
    bold = chosen.bold();
  } catch (const RuntimeError& e) {
    if (e.number() == ERR_CANCEL) return;
  } catch (...) {
  }

  layout.FontName = FixedFontName(ToAnsi(face));
  const double rounded = RoundHalfEven(size);
  if (rounded >= -32768 && rounded <= 32767) layout.FontSize = static_cast<std::int16_t>(rounded);
  layout.Bold = bold ? 1 : 0;
  Changed = VB_TRUE;
  ShowExample();
}

void QuodexForm::pbFile_Click() {
  SetBusyPointer(1);
  ShowFileProcForm(this);
  if (FileProcAccepted == VB_TRUE) Changed = VB_TRUE;
  SetBusyPointer(0);
}

void QuodexForm::pbMargins_Click() {
  SetBusyPointer(1);
  ShowMarginsForm(this);
  if (MarginsAccepted == VB_TRUE) Changed = VB_TRUE;
  SetBusyPointer(0);
}

void QuodexForm::pbSave_Click() {
  SetBusyPointer(1);
  StoreLayout();
  SaveSettings();
  Changed = VB_FALSE;
  SetupSaved = VB_TRUE;
  close();
}

void QuodexForm::pbCancel_Click() {
  SetupSaved = VB_FALSE;
  close();
}

void QuodexForm::Form_QueryUnload(std::int16_t& Cancel, std::int16_t /*UnloadMode*/) {
  Cancel = ConfirmDiscardChanges(Changed);
}

void QuodexForm::Form_Unload(std::int16_t& /*Cancel*/) { SetBusyPointer(1); }

void QuodexForm::closeEvent(QCloseEvent* event) { HandleCloseRequest(*this, event); }

void QuodexForm::reject() { pbCancel.click(); }

void QuodexForm::keyPressEvent(QKeyEvent* event) {
  const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
  if (enter && (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
    if (auto* button = qobject_cast<QPushButton*>(focusWidget())) {
      button->click();
      return;
    }
  }
  QDialog::keyPressEvent(event);
}

void ShowQuodexForm() {
  QuodexForm form;
  form.Form_Load();
  form.exec();
}
