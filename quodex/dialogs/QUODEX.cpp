#include "quodex/dialogs/QUODEX.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QFontDatabase>
#include <QIntValidator>
#include <QKeyEvent>
#include <QLineEdit>
#include <QListView>
#include <QPainter>
#include <QPixmap>
#include <QRegularExpression>
#include <QRegularExpressionValidator>
#include <QSignalBlocker>
#include <QStringListModel>
#include <QWheelEvent>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <optional>

#include "platform/errors.h"
#include "platform/msgbox.h"
#include "platform/print/pdf_font.h"
#include "platform/profile.h"
#include "platform/rounding.h"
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

int RunFontDialog(QFontDialog& dialog) {
  if (const FontDialogFunction& handler = FontDialogHandler()) return handler(dialog);
  return dialog.exec();
}

// The font dialog as the operator uses it. Its list of faces holds exactly
// the faces the print device accepts, under the names it takes them by: the
// dialog fills its list itself (when it opens and whenever it is preset), and
// each filling is replaced by the printable faces, the face the dialog had
// picked (or else the preset's) picked again, in a style of the preset's
// weight that is not italic. The size box takes a size with decimals
// ("10.5"). What the operator chose is told apart from what the dialog
// shows on its own: a face or style counts as chosen once the operator
// picked one in its list, a size once the size box says another than at
// the start.
class FontChoice {
 public:
  FontChoice(QFontDialog& dialog, bool fixedPitchOnly, const QFont& preset);
  bool FaceChosen() const { return faceChosen_; }
  bool StyleChosen() const { return styleChosen_; }
  // The size the operator typed or picked; nothing when the size box says
  // what it said at the start, or no size.
  std::optional<double> ChosenSize() const;

 private:
  void Refill();
  void PickStyle();

  QObject context_;  // the connections go with this object
  QFontDialog& dialog_;
  QListView* faces_ = nullptr;
  QListView* styles_ = nullptr;
  QLineEdit* sizeBox_ = nullptr;
  QStringList printable_;
  QFont preset_;
  QString sizeShown_;
  bool refilling_ = false;
  bool faceChosen_ = false;
  bool styleChosen_ = false;
};

FontChoice::FontChoice(QFontDialog& dialog, bool fixedPitchOnly, const QFont& preset)
    : dialog_(dialog), preset_(preset) {
  // The dialog's face, style and size lists, in the order it makes them.
  const QList<QListView*> lists = dialog.findChildren<QListView*>();
  if (lists.size() >= 2) {
    faces_ = lists.at(0);
    styles_ = lists.at(1);
  }
  for (QLineEdit* box : dialog.findChildren<QLineEdit*>())
    if (qobject_cast<const QIntValidator*>(box->validator())) sizeBox_ = box;
  if (sizeBox_) {
    // Half points and tenths are typed with a point or a comma.
    sizeBox_->setValidator(new QRegularExpressionValidator(
        QRegularExpression(QStringLiteral("\\d{0,3}([.,]\\d{0,2})?")), sizeBox_));
    sizeShown_ = sizeBox_->text();
  }
  for (const std::string& family : platform::pdf::PrintableFamilies(fixedPitchOnly))
    printable_ << QString::fromStdString(family);
  auto* model = faces_ ? qobject_cast<QStringListModel*>(faces_->model()) : nullptr;
  if (model) {
    // After the dialog's own filling has run to its end.
    QObject::connect(
        model, &QAbstractItemModel::modelReset, &context_, [this] { Refill(); }, Qt::QueuedConnection);
    Refill();
    sizeShown_ = sizeBox_ ? sizeBox_->text() : QString();
  }
  for (QListView* list : {faces_, styles_}) {
    if (!list) continue;
    bool& chosen = list == faces_ ? faceChosen_ : styleChosen_;
    const auto pick = [this, &chosen] {
      if (!refilling_) chosen = true;
    };
    QObject::connect(list, &QAbstractItemView::clicked, &context_, pick);
    QObject::connect(list, &QAbstractItemView::activated, &context_, pick);
    if (list->selectionModel())
      QObject::connect(list->selectionModel(), &QItemSelectionModel::currentChanged, &context_, pick);
  }
  // The device prints Windows-1252 text: a choice of writing system means
  // nothing to it.
  if (auto* systems = dialog.findChild<QComboBox*>()) {
    systems->hide();
    for (QLabel* label : dialog.findChildren<QLabel*>())
      if (label->buddy() == systems) label->hide();
  }
}

void FontChoice::Refill() {
  auto* model = qobject_cast<QStringListModel*>(faces_->model());
  if (!model) return;
  refilling_ = true;
  if (model->stringList() != printable_) {
    const QString picked =
        faces_->currentIndex().isValid() ? faces_->currentIndex().data().toString() : QString();
    model->setStringList(printable_);
    qsizetype row = printable_.indexOf(picked);
    if (row < 0) row = printable_.indexOf(preset_.family());
    if (row < 0) row = 0;
    if (!printable_.isEmpty()) faces_->setCurrentIndex(model->index(static_cast<int>(row)));
  }
  PickStyle();
  refilling_ = false;
}

void FontChoice::PickStyle() {
  if (!styles_ || !faces_->currentIndex().isValid()) return;
  const QString family = faces_->currentIndex().data().toString();
  // Upright (neither italic nor oblique), bold or not as the preset.
  const auto fits = [&](const QString& style) {
    const QFont font = QFontDatabase::font(family, style, 10);
    return font.style() == QFont::StyleNormal && font.bold() == preset_.bold();
  };
  QAbstractItemModel* model = styles_->model();
  if (styles_->currentIndex().isValid() && fits(styles_->currentIndex().data().toString())) return;
  for (int row = 0; row < model->rowCount(); ++row) {
    if (!fits(model->index(row, 0).data().toString())) continue;
    styles_->setCurrentIndex(model->index(row, 0));
    return;
  }
}

std::optional<double> FontChoice::ChosenSize() const {
  if (!sizeBox_) {
    const double shown = dialog_.currentFont().pointSizeF();
    if (shown > 0 && shown != preset_.pointSizeF()) return shown;
    return std::nullopt;
  }
  if (sizeBox_->text() == sizeShown_) return std::nullopt;
  QString typed = sizeBox_->text();
  typed.replace(QChar(','), QChar('.'));
  bool ok = false;
  const double size = typed.toDouble(&ok);
  if (!ok || size <= 0) return std::nullopt;
  return size;
}

QString Decimal(int value) { return QString::number(value); }

// The save did not reach the profile file: the operator is told which file,
// why, and that the edits are still in the dialog.
void ReportSaveFailure(const SaveOutcome& outcome) {
  const std::string file = platform::ProfileWriteTarget(IniPath).value_or(IniPath);
  // A file that cannot be made is one whose folder is not there.
  const int number = outcome.error == ENOENT ? ERR_PATH_NOT_FOUND : ErrorFromErrno(outcome.error);
  const std::string written = outcome.failed >= outcome.writes
                                  ? "None of the settings were written; the file is as it was."
                                  : std::to_string(outcome.failed) + " of " + std::to_string(outcome.writes) +
                                        " settings were not written; the others are in the file.";
  MsgBox("The settings could not be saved in" + NL + NL + QUOTE + file + QUOTE + NL + NL +
             "Error Number : " + std::to_string(number) + NL + "Error Text   : " + QUOTE + ErrorText(number) +
             QUOTE + NL + NL + written + NL + NL + "Your changes are still in this dialog: save again once" +
             NL + "the file may be written, or leave with Cancel.",
         MB_OK | MB_ICONSTOP, APP_TITLE);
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

QuodexForm::QuodexForm(QWidget* parent) : DialogForm(parent), help(*this) {
  Quodex = this;
  SetupFormWindow(*this, "Quodex", false);
  setWindowIcon(ProgramIcon());
  // The To box takes the keyboard focus: arrows and page keys step it.
  lblSpin[1].setFocusPolicy(Qt::StrongFocus);

  constexpr unsigned B = LOOK_BOLD, R = LOOK_REGULAR;
  using K = ControlKind;
  BuildControls({
      {pnlMain, "pnlMain", K::Panel, *this, nullptr, 0, 0, 7392, 5232, R},
      {lblExplain, "lblExplain", K::Label, pnlMain, nullptr, 240, 180, 6912, 1452,
       B | LOOK_CENTRED | LOOK_WRAP},
      {frmGroup, "frmGroup", K::Frame, pnlMain, nullptr, 180, 1740, 6972, 2472, B},
      {frmSelect, "frmSelect", K::Frame, frmGroup, nullptr, 0, 0, 1452, 2472, B},
      {rbFont[0], "rbFont(0)", K::OptionButton, frmSelect, "Layout &1", 180, 480, 1032, 312, R},
      {rbFont[1], "rbFont(1)", K::OptionButton, frmSelect, "Layout &2", 180, 840, 1032, 312, R},
      {rbFont[2], "rbFont(2)", K::OptionButton, frmSelect, "Layout &3", 180, 1200, 1032, 312, R},
      {frmWidth, "frmWidth", K::Frame, frmGroup, "Width: ", 1620, 180, 1572, 2112, B},
      {rbOrient[0], "rbOrient(0)", K::OptionButton, frmWidth, "Portrait", 180, 300, 972, 312, R},
      {rbOrient[1], "rbOrient(1)", K::OptionButton, frmWidth, "Landscape", 180, 660, 1272, 312, R},
      {Label1[0], "Label1(0)", K::Label, frmWidth, "Line widths :", 180, 1080, 1212, 252, R | LOOK_CENTRED},
      {lblText[0], "lblText(0)", K::Label, frmWidth, "From", 180, 1320, 492, 252, R | LOOK_CENTRED},
      {lblSpin[0], "lblSpin(0)", K::Label, frmWidth, nullptr, 180, 1620, 492, 372,
       R | LOOK_RIGHT | LOOK_BORDER},
      {spRange, "spRange", K::SpinButton, frmWidth, nullptr, 660, 1620, 252, 372, R},
      {lblText[1], "lblText(1)", K::Label, frmWidth, "To", 900, 1320, 492, 252, R | LOOK_CENTRED},
      {lblSpin[1], "lblSpin(1)", K::Label, frmWidth, nullptr, 900, 1620, 492, 372,
       R | LOOK_RIGHT | LOOK_BORDER},
      {frmFace, "frmFace", K::Frame, frmGroup, "Select a face and size: ", 3360, 180, 3432, 2112, B},
      {pbFont, "pbFont", K::PushButton, frmFace, "&Modify", 180, 300, 912, 372, R},
      {xbFixed, "xbFixed", K::CheckBox, frmFace, "Show only &Fixed Fonts", 1260, 300, 1992, 372, R},
      {Label1[1], "Label1(1)", K::Label, frmFace, "Example: ", 180, 840, 3012, 252, R | LOOK_CENTRED},
      {lblExample, "lblExample", K::Label, frmFace, nullptr, 180, 1200, 3012, 372, R | LOOK_CENTRED},
      {frmCmd, "frmCmd", K::Frame, pnlMain, nullptr, 180, 4260, 6972, 732, B},
      {pbFile, "pbFile", K::PushButton, frmCmd, "F&ile processing", 180, 240, 1452, 372, B},
      {pbMargins, "pbMargins", K::PushButton, frmCmd, "M&argins", 1740, 240, 1452, 372, B},
      {pbSave, "pbSave", K::PushButton, frmCmd, "&Save", 3780, 240, 1452, 372, B},
      {pbCancel, "pbCancel", K::PushButton, frmCmd, "&Cancel", 5340, 240, 1452, 372, B},
  });
  // The arrows stand between the two number labels.
  spRange.raise();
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

  for (std::int16_t i = 0; i < 3; ++i)
    connect(&rbFont[i], &QRadioButton::toggled, this, [this, i](bool on) {
      if (on) rbFont_Click(i);
    });
  for (std::int16_t i = 0; i < 2; ++i)
    connect(&rbOrient[i], &QRadioButton::toggled, this, [this, i](bool on) {
      if (on) rbOrient_Click(i);
    });
  connect(&spRange, &SpinButton::RunStarted, this, [this] { refusedInRun_ = false; });
  connect(&spRange, &SpinButton::SpinUp, this, [this] { spRange_SpinUp(); });
  connect(&spRange, &SpinButton::SpinDown, this, [this] { spRange_SpinDown(); });
  lblSpin[1].installEventFilter(this);
  spRange.installEventFilter(this);
  connect(&pbFont, &QPushButton::clicked, this, [this] { pbFont_Click(); });
  connect(&pbFile, &QPushButton::clicked, this, [this] { pbFile_Click(); });
  connect(&pbMargins, &QPushButton::clicked, this, [this] { pbMargins_Click(); });
  connect(&pbSave, &QPushButton::clicked, this, [this] { pbSave_Click(); });
  connect(&pbCancel, &QPushButton::clicked, this, [this] { pbCancel_Click(); });
}

QuodexForm::~QuodexForm() {
  if (Quodex == this) Quodex = nullptr;
  // The controls are destroyed after this body, one by one, and send events
  // while they go: none may reach eventFilter once the form is half gone.
  lblSpin[1].removeEventFilter(this);
  spRange.removeEventFilter(this);
}

void QuodexForm::Form_Load() {
  Loading = VB_TRUE;
  Changed = VB_FALSE;
  FitFormToPanel(*this, pnlMain);
  CentreForm(*this);
  ShowExplanation();
  CurrentLayout = OpeningLayout >= 0 && OpeningLayout <= 2 ? OpeningLayout : 0;
  {
    // Its button selected as the operator's own choice would be, but not
    // as one: the filling below shows the layout.
    const QSignalBlocker quiet(rbFont[CurrentLayout]);
    rbFont[CurrentLayout].setChecked(true);
  }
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
  // Layout 3's fixed "0" cannot change: it takes no focus.
  lblSpin[1].setFocusPolicy(CurrentLayout == 2 ? Qt::NoFocus : Qt::StrongFocus);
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

void QuodexForm::spRange_SpinUp() { StepInRun(+1, true); }
void QuodexForm::spRange_SpinDown() { StepInRun(-1, true); }

void QuodexForm::StepInRun(std::int16_t delta, bool repeat) {
  if (!repeat || (delta > 0) != (lastDelta_ > 0)) refusedInRun_ = false;
  lastDelta_ = delta;
  if (refusedInRun_) return;
  if (!StepLineWidth(delta)) refusedInRun_ = true;
}

bool QuodexForm::eventFilter(QObject* watched, QEvent* event) {
  if (watched != &lblSpin[1] && watched != &spRange) return QDialog::eventFilter(watched, event);
  // Layout 3 has no upper width to step.
  if (!spRange.isEnabled()) return QDialog::eventFilter(watched, event);
  if (event->type() == QEvent::KeyPress && watched == &lblSpin[1]) {
    const auto* key = static_cast<QKeyEvent*>(event);
    int steps = 0;
    switch (key->key()) {
      case Qt::Key_Up: steps = 1; break;
      case Qt::Key_Down: steps = -1; break;
      case Qt::Key_PageUp: steps = 10; break;
      case Qt::Key_PageDown: steps = -10; break;
      default: return QDialog::eventFilter(watched, event);
    }
    const std::int16_t delta = steps > 0 ? 1 : -1;
    for (int i = 0; i < std::abs(steps); ++i) StepInRun(delta, i > 0 || key->isAutoRepeat());
    return true;
  }
  if (event->type() == QEvent::Wheel) {
    const auto* wheel = static_cast<QWheelEvent*>(event);
    wheelAngle_ += wheel->angleDelta().y();
    for (; wheelAngle_ >= 120; wheelAngle_ -= 120) StepInRun(+1, true);
    for (; wheelAngle_ <= -120; wheelAngle_ += 120) StepInRun(-1, true);
    return true;
  }
  return QDialog::eventFilter(watched, event);
}

bool QuodexForm::StepLineWidth(std::int16_t delta) {
  std::int16_t shown = 0;
  if (!ReadInteger(ToAnsi(lblSpin[1].text()), shown)) {
    Beep();
    return false;
  }
  const int v = shown + delta;
  // The width is a 16-bit integer: a step beyond its range is refused as a
  // step beyond the layout's bounds is.
  if (v > 32767 || v < -32768) {
    Beep();
    return false;
  }
  const int m1 = Layouts[0].MaxLineSize;
  const int m2 = Layouts[1].MaxLineSize;
  // Layout 1 stays below layout 2's upper width and above 1; layout 2 stays
  // above layout 1's. When the stored widths overlap, a step back towards
  // order is always taken, so that neither width is locked.
  if (CurrentLayout == 0 && (v <= 1 || (v >= m2 && delta > 0))) {
    Beep();
    return false;
  }
  if (CurrentLayout == 1 && v <= m1 && delta < 0) {
    Beep();
    return false;
  }
  lblSpin[1].setText(Decimal(v));
  Changed = VB_TRUE;
  return true;
}

void QuodexForm::pbFont_Click() { ChooseLayoutFont(Layouts[CurrentLayout]); }

void QuodexForm::ChooseLayoutFont(LayoutSettings& layout) {
  long flags = CF_BOTH | CF_FORCEFONTEXIST;
  if (xbFixed.isChecked()) flags |= CF_FIXEDPITCHONLY;
  const bool fixedPitchOnly = (flags & CF_FIXEDPITCHONLY) != 0;
  QFontDialog::FontDialogOptions options = QFontDialog::DontUseNativeDialog;
  if (fixedPitchOnly) options |= QFontDialog::MonospacedFonts;

  // The preset is the face the print device would use for the stored one
  // (Courier New prints as Liberation Mono here); a face it refuses is
  // preset as it stands.
  const std::string stored = TrimTrailingBlanks(layout.FontName);
  const std::string printed = platform::pdf::ResolvedFamily(stored);
  QFont preset(printed.empty() ? FromAnsi(stored) : QString::fromStdString(printed));
  if (layout.FontSize > 0) preset.setPointSize(layout.FontSize);
  preset.setBold(layout.Bold == 1);
  preset.setItalic(false);

  // What the operator chose; the stored values for what was not chosen, and
  // when the dialog fails for any other reason than a cancel, so that the
  // layout keeps its font.
  QString face = preset.family();
  double size = layout.FontSize;
  bool bold = layout.Bold == 1;
  try {
    QFontDialog dialog(this);
    dialog.setObjectName(QStringLiteral("FontDialog"));
    dialog.setPalette(DialogPalette());
    dialog.setOptions(options);
    dialog.setCurrentFont(preset);
    const FontChoice choice(dialog, fixedPitchOnly, preset);
    const HelpKey helpKey(dialog);
    // A cancel (the font dialog's cancel error) leaves the layout as it is.
    // It is not raised: the program's RaiseError lives in the executable,
    // whose C++ run time is its own, and no exception crosses from it into
    // the dialogs.
    if (RunFontDialog(dialog) != QDialog::Accepted) return;
    const QFont chosen = dialog.currentFont();
    if (choice.FaceChosen()) face = chosen.family();
    if (choice.FaceChosen() || choice.StyleChosen()) bold = chosen.bold();
    if (const std::optional<double> typed = choice.ChosenSize()) size = *typed;
  } catch (const RuntimeError& e) {
    if (e.number() == ERR_CANCEL) return;
  } catch (...) {
  }

  // The face as stored stays unless the operator chose another than the one
  // preset for it.
  if (face != preset.family()) layout.FontName = FixedFontName(ToAnsi(face));
  const double rounded = platform::RoundHalfEven(size);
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
  const SaveOutcome outcome = SaveSettings();
  if (outcome.failed > 0) {
    // The edits would be lost with the dialog: it stays open with them.
    ReportSaveFailure(outcome);
    SetBusyPointer(0);
    return;
  }
  Changed = VB_FALSE;
  SetupSaved = VB_TRUE;
  close();
}

void QuodexForm::pbCancel_Click() {
  SetupSaved = VB_FALSE;
  close();
}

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

void ShowQuodexForm(std::int16_t layout) {
  QuodexForm form;
  form.OpeningLayout = layout;
  form.Form_Load();
  form.exec();
}
