#include "quodex/dialogs/controls.h"

#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLineEdit>
#include <QPainter>
#include <QRadioButton>
#include <QRegularExpression>
#include <QScreen>
#include <QStyle>
#include <QStyleHints>
#include <QStyleOptionButton>
#include <QTextBrowser>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

#include "platform/oem.h"
#include "quodex/settings/helpers.h"

namespace {

qreal ScreenDpiX() {
  const QScreen* screen = QGuiApplication::primaryScreen();
  return screen ? screen->logicalDotsPerInchX() : 96.0;
}

qreal ScreenDpiY() {
  const QScreen* screen = QGuiApplication::primaryScreen();
  return screen ? screen->logicalDotsPerInchY() : 96.0;
}

}  // namespace

QString FromAnsi(std::string_view text) {
  QString out;
  out.reserve(static_cast<qsizetype>(text.size()));
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    const std::uint32_t u = AnsiToUnicode(c);
    out.append(QChar(u != 0 || c == 0 ? static_cast<char16_t>(u) : char16_t{0xFFFD}));
  }
  return out;
}

std::string ToAnsi(const QString& text) {
  std::string out;
  out.reserve(static_cast<std::size_t>(text.size()));
  for (const QChar ch : text) {
    const char16_t u = ch.unicode();
    const unsigned char byte = UnicodeToAnsi(u);
    out += byte != 0 || u == 0 ? static_cast<char>(byte) : '?';
  }
  return out;
}

QString TextWithBreaks(std::string_view text) {
  QString out = FromAnsi(text);
  out.replace(QStringLiteral("\n\r"), QStringLiteral("\n"));
  out.replace(QChar('\r'), QChar('\n'));
  return out;
}

int TwipsToPixelsX(int twips) { return static_cast<int>(std::lround(twips * ScreenDpiX() / 1440.0)); }
int TwipsToPixelsY(int twips) { return static_cast<int>(std::lround(twips * ScreenDpiY() / 1440.0)); }

void PlaceControl(QWidget& control, QWidget& container, const QString& name, int left, int top, int width,
                  int height) {
  control.setParent(&container);
  control.setObjectName(name);
  // Edges are converted, not sizes, so that neighbours that meet in twips
  // meet in pixels too.
  const int x = TwipsToPixelsX(left);
  const int y = TwipsToPixelsY(top);
  control.setGeometry(x, y, TwipsToPixelsX(left + width) - x, TwipsToPixelsY(top + height) - y);
}

QFont DialogFont(bool bold) {
  static const bool substituted = [] {
    QFont::insertSubstitutions(QStringLiteral("MS Sans Serif"),
                               {QStringLiteral("Liberation Sans"), QStringLiteral("Arial"),
                                QStringLiteral("Helvetica"), QStringLiteral("DejaVu Sans")});
    return true;
  }();
  (void)substituted;
  QFont font(QStringLiteral("MS Sans Serif"));
  font.setPointSizeF(8.25);
  font.setBold(bold);
  return font;
}

QColor DialogGrey() { return QColor(192, 192, 192); }

QPalette DialogPalette() {
  const QColor grey = DialogGrey();
  const QColor dark(128, 128, 128);
  const QColor white(255, 255, 255);
  const QColor black(0, 0, 0);
  QPalette palette;
  for (const QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
    const bool disabled = group == QPalette::Disabled;
    const QColor text = disabled ? dark : black;
    palette.setColor(group, QPalette::Window, grey);
    palette.setColor(group, QPalette::WindowText, text);
    palette.setColor(group, QPalette::Base, disabled ? grey : white);
    palette.setColor(group, QPalette::AlternateBase, grey);
    palette.setColor(group, QPalette::Text, text);
    palette.setColor(group, QPalette::PlaceholderText, dark);
    palette.setColor(group, QPalette::Button, grey);
    palette.setColor(group, QPalette::ButtonText, text);
    palette.setColor(group, QPalette::BrightText, white);
    palette.setColor(group, QPalette::Light, white);
    palette.setColor(group, QPalette::Midlight, QColor(223, 223, 223));
    palette.setColor(group, QPalette::Mid, QColor(160, 160, 160));
    palette.setColor(group, QPalette::Dark, dark);
    palette.setColor(group, QPalette::Shadow, black);
    palette.setColor(group, QPalette::Highlight, disabled ? dark : QColor(0, 0, 128));
    palette.setColor(group, QPalette::HighlightedText, disabled ? grey : white);
    palette.setColor(group, QPalette::Link, QColor(0, 0, 255));
    palette.setColor(group, QPalette::LinkVisited, QColor(128, 0, 128));
    palette.setColor(group, QPalette::ToolTipBase, QColor(255, 255, 225));
    palette.setColor(group, QPalette::ToolTipText, black);
  }
  return palette;
}

void PaintGrey(QWidget& widget) { widget.setPalette(DialogPalette()); }

namespace {

// The palette of a text box: the grey of the form inside it too.
void PaintTextBox(QWidget& box) {
  QPalette palette = DialogPalette();
  for (const QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
    palette.setColor(group, QPalette::Base, DialogGrey());
  box.setPalette(palette);
}

// A caption wider than the room its control has for it (a screen whose
// text is larger in proportion than the designed one) is set a little
// smaller until it fits.
void FitCaption(QAbstractButton& control, ControlKind kind) {
  if (kind == ControlKind::PushButton) return;
  QStyleOptionButton option;
  option.initFrom(&control);
  option.rect = QRect(QPoint(0, 0), control.size());
  const auto element =
      kind == ControlKind::CheckBox ? QStyle::SE_CheckBoxContents : QStyle::SE_RadioButtonContents;
  const int room = control.style()->subElementRect(element, &option, &control).width();
  QString shown = control.text();
  shown.remove(QRegularExpression(QStringLiteral("&(?!&)")));
  QFont font = control.font();
  for (int i = 0; i < 20 && QFontMetrics(font).horizontalAdvance(shown) + 2 > room && font.pointSizeF() > 6;
       ++i)
    font.setPointSizeF(font.pointSizeF() * 0.96);
  control.setFont(font);
}

bool TakesFocus(const QWidget& w) { return (w.focusPolicy() & Qt::TabFocus) != 0; }

Qt::Alignment AlignmentOf(unsigned look) {
  if (look & LOOK_CENTRED) return Qt::AlignHCenter | Qt::AlignTop;
  if (look & LOOK_RIGHT) return Qt::AlignRight | Qt::AlignVCenter;
  return Qt::AlignLeft | Qt::AlignTop;
}

}  // namespace

void BuildControls(std::initializer_list<ControlRow> rows) {
  for (const ControlRow& row : rows) {
    PlaceControl(row.control, row.container, QString::fromLatin1(row.name), row.left, row.top, row.width,
                 row.height);
    const QString caption = row.caption ? QString::fromLatin1(row.caption) : QString();
    row.control.setFont(DialogFont((row.look & LOOK_BOLD) != 0));
    switch (row.kind) {
      case ControlKind::Panel: {
        auto& panel = static_cast<QFrame&>(row.control);
        panel.setFrameStyle(QFrame::Panel | QFrame::Raised);
        panel.setLineWidth(1);
        PaintGrey(panel);
        panel.setAutoFillBackground(true);
        break;
      }
      case ControlKind::Frame: static_cast<QGroupBox&>(row.control).setTitle(caption); break;
      case ControlKind::Label: {
        auto& label = static_cast<QLabel&>(row.control);
        label.setTextFormat(Qt::PlainText);
        label.setAlignment(AlignmentOf(row.look));
        label.setWordWrap((row.look & LOOK_WRAP) != 0);
        if (row.look & LOOK_BORDER) {
          label.setFrameStyle(QFrame::Box | QFrame::Plain);
          label.setLineWidth(1);
        }
        if (row.caption) label.setText(caption);
        break;
      }
      case ControlKind::OptionButton:
      case ControlKind::CheckBox:
      case ControlKind::PushButton:
        static_cast<QAbstractButton&>(row.control).setText(caption);
        FitCaption(static_cast<QAbstractButton&>(row.control), row.kind);
        break;
      case ControlKind::TextBox: PaintTextBox(row.control); break;
      case ControlKind::DropDownList: static_cast<QComboBox&>(row.control).setEditable(false); break;
      case ControlKind::SpinButton: break;
    }
  }

  // The option buttons of one container are drawn in one font: the
  // smallest that one of their captions needed.
  for (const ControlRow& row : rows) {
    if (row.kind != ControlKind::OptionButton) continue;
    for (const ControlRow& other : rows)
      if (other.kind == ControlKind::OptionButton && &other.container == &row.container &&
          other.control.font().pointSizeF() < row.control.font().pointSizeF())
        row.control.setFont(other.control.font());
  }

  // Tab order, and accelerators of labels and frames: the next control of
  // the table that takes the focus.
  QWidget* previous = nullptr;
  for (auto row = rows.begin(); row != rows.end(); ++row) {
    if (TakesFocus(row->control)) {
      if (previous) QWidget::setTabOrder(previous, &row->control);
      previous = &row->control;
    }
    const bool accelerator =
        row->caption != nullptr && std::string_view(row->caption).find('&') != std::string_view::npos;
    if (!accelerator || (row->kind != ControlKind::Label && row->kind != ControlKind::Frame)) continue;
    for (auto next = row + 1; next != rows.end(); ++next) {
      if (!TakesFocus(next->control)) continue;
      if (row->kind == ControlKind::Label) {
        static_cast<QLabel&>(row->control).setBuddy(&next->control);
      } else {
        row->control.setProperty("acceleratorTarget", QVariant::fromValue<QObject*>(&next->control));
      }
      break;
    }
  }
}

void SetupFormWindow(QDialog& form, const char* name, bool bold) {
  form.setObjectName(QString::fromLatin1(name));
  form.setWindowTitle(QString::fromLatin1(DIALOG_CAPTION));
  form.setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                      Qt::WindowCloseButtonHint);
  form.setFont(DialogFont(bold));
  PaintGrey(form);
  form.setAutoFillBackground(true);
}

void Frame3D::paintEvent(QPaintEvent*) {
  QPainter p(this);
  const QFontMetrics metrics(font());
  const QString caption = title();
  // The etched line: a dark line with a white one inside and below it.
  const int top = caption.isEmpty() ? 0 : metrics.height() / 2;
  const QRect outer = rect().adjusted(0, top, -1, -1);
  p.setPen(palette().color(QPalette::Dark));
  p.drawRect(outer.adjusted(0, 0, -1, -1));
  p.setPen(palette().color(QPalette::Light));
  p.drawRect(outer.adjusted(1, 1, 0, 0));
  if (caption.isEmpty()) return;
  // The caption on the top line, on the form's grey.
  const int flags = Qt::AlignLeft | Qt::AlignTop | Qt::TextShowMnemonic | Qt::TextSingleLine;
  const QRect text = metrics.boundingRect(QRect(0, 0, width(), metrics.height()), flags, caption);
  const QRect place(TwipsToPixelsX(90), 0, std::min(text.width() + 2, width() - TwipsToPixelsX(90)),
                    metrics.height());
  p.fillRect(place, palette().color(QPalette::Window));
  p.setPen(palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::WindowText));
  p.drawText(place.adjusted(1, 0, 0, 0), flags, caption);
}

bool Frame3D::event(QEvent* event) {
  if (event->type() == QEvent::Shortcut) {
    if (auto* target = qobject_cast<QWidget*>(property("acceleratorTarget").value<QObject*>())) {
      if (target->isEnabled()) target->setFocus(Qt::ShortcutFocusReason);
      return true;
    }
  }
  return QGroupBox::event(event);
}

namespace {

// The font of `label`, made smaller until a line of it fits the height.
QFont FontForHeight(const QFont& font, int height) {
  QFont fitted = font;
  for (int i = 0; i < 40 && QFontMetrics(fitted).height() > height && fitted.pointSizeF() > 2; ++i)
    fitted.setPointSizeF(std::max(2.0, fitted.pointSizeF() * 0.9));
  return fitted;
}

}  // namespace

QFont FittingLabel::DrawnFont() const {
  const QRect box = contentsRect();
  QFont drawn = FontForHeight(font(), box.height());
  // Numbers are shrunk until they fit; names no smaller than the dialog's
  // own text (what is still too wide is then elided).
  const qreal smallest =
      fit_ == Fit::Shrink ? 2.0 : std::min(font().pointSizeF(), DialogFont(false).pointSizeF());
  for (int i = 0; i < 60 && QFontMetrics(drawn).horizontalAdvance(text()) > box.width() - 2 &&
                  drawn.pointSizeF() * 0.95 >= smallest;
       ++i)
    drawn.setPointSizeF(drawn.pointSizeF() * 0.95);
  return drawn;
}

QString FittingLabel::DrawnText() const { return TextIn(DrawnFont()); }

QString FittingLabel::TextIn(const QFont& drawn) const {
  if (fit_ == Fit::Shrink) return text();
  return QFontMetrics(drawn).elidedText(text(), Qt::ElideRight, contentsRect().width());
}

void FittingLabel::paintEvent(QPaintEvent* event) {
  QFrame::paintEvent(event);  // the border
  QPainter p(this);
  const QRect box = contentsRect();
  QColor ink = palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::WindowText);
  if (hasFocus()) {
    p.fillRect(box.adjusted(1, 1, -1, -1), palette().color(QPalette::Active, QPalette::Highlight));
    ink = palette().color(QPalette::Active, QPalette::HighlightedText);
  }
  const QFont drawn = DrawnFont();
  p.setFont(drawn);
  p.setPen(ink);
  p.drawText(box.adjusted(1, 0, -1, 0), static_cast<int>(alignment()) | Qt::TextSingleLine, TextIn(drawn));
}

SpinButton::SpinButton(QWidget* parent) : QWidget(parent), up_(this), down_(this) {
  setFocusPolicy(Qt::NoFocus);
  // Held down, an arrow steps no faster than the desktop repeats a key.
  const int rate = QGuiApplication::styleHints()->keyboardAutoRepeatRate();
  const int interval = std::max(80, rate > 0 ? 1000 / rate : 80);
  for (QToolButton* arrow : {&up_, &down_}) {
    arrow->setFocusPolicy(Qt::NoFocus);
    arrow->setAutoRepeat(true);
    arrow->setAutoRepeatDelay(400);
    arrow->setAutoRepeatInterval(interval);
    arrow->installEventFilter(this);
  }
  up_.setArrowType(Qt::UpArrow);
  down_.setArrowType(Qt::DownArrow);
  up_.setObjectName(QStringLiteral("SpinUpArrow"));
  down_.setObjectName(QStringLiteral("SpinDownArrow"));
  connect(&up_, &QToolButton::clicked, this, &SpinButton::SpinUp);
  connect(&down_, &QToolButton::clicked, this, &SpinButton::SpinDown);
}

bool SpinButton::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::MouseButtonPress && static_cast<QWidget*>(watched)->isEnabled())
    emit RunStarted();
  return QWidget::eventFilter(watched, event);
}

void SpinButton::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  if (event->type() == QEvent::EnabledChange) {
    up_.update();
    down_.update();
  }
}

void SpinButton::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  const int half = height() / 2;
  up_.setGeometry(0, 0, width(), half);
  down_.setGeometry(0, half, width(), height() - half);
}

namespace {

// An option button of a group: the buttons that select one of themselves,
// in one container.
const QRadioButton* GroupedOption(const QWidget* w) {
  const auto* option = qobject_cast<const QRadioButton*>(w);
  return option != nullptr && option->autoExclusive() ? option : nullptr;
}

bool TakesTabIn(const QWidget& w, const QWidget& window) {
  // Qt takes Tab from the buttons of a group but the one that last had the
  // focus, whichever is selected: a grouped button counts as long as it
  // takes the focus at all.
  const Qt::FocusPolicy policy = w.focusPolicy();
  const bool tab = GroupedOption(&w) ? policy != Qt::NoFocus : (policy & Qt::TabFocus) == Qt::TabFocus;
  return tab && w.window() == &window && w.isEnabled() && w.isVisibleTo(&window) && w.focusProxy() == nullptr;
}

// The selected button of the group of `option`, or null when none is.
const QRadioButton* SelectedInGroup(const QRadioButton& option) {
  for (const QRadioButton* other :
       option.parentWidget()->findChildren<QRadioButton*>(Qt::FindDirectChildrenOnly))
    if (other->autoExclusive() && other->isChecked()) return other;
  return nullptr;
}

}  // namespace

bool FocusNextTabStop(QWidget& window, bool next) {
  QWidget* from = window.focusWidget();
  if (from == nullptr) return false;
  const QRadioButton* fromOption = GroupedOption(from);
  QWidget* w = from;
  for (int steps = 0; steps < 1000; ++steps) {
    w = next ? w->nextInFocusChain() : w->previousInFocusChain();
    if (w == nullptr || w == from) return false;
    if (!TakesTabIn(*w, window)) continue;
    if (const QRadioButton* option = GroupedOption(w)) {
      if (fromOption != nullptr && fromOption->parentWidget() == option->parentWidget()) continue;
      const QRadioButton* selected = SelectedInGroup(*option);
      if (selected != nullptr && selected != option && TakesTabIn(*selected, window)) continue;
    }
    w->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
    return true;
  }
  return false;
}

void SelectAllText(QLineEdit& box) { box.setSelection(0, static_cast<int>(box.text().size())); }

namespace {

void MoveToCentre(QWidget& window) {
  const QScreen* screen = window.screen() ? window.screen() : QGuiApplication::primaryScreen();
  if (!screen) return;
  const QRect area = screen->geometry();
  const QRect outer = window.frameGeometry();
  window.move(area.x() + area.width() / 2 - outer.width() / 2,
              area.y() + area.height() / 2 - outer.height() / 2);
}

// Until the window manager has framed a window, its outer size is its client
// size: it is centred again, once, when the frame is known.
class CentreWhenFramed : public QObject {
 public:
  static constexpr const char* NAME = "CentreWhenFramed";
  explicit CentreWhenFramed(QWidget& window) : QObject(&window), window_(window) {
    setObjectName(QString::fromLatin1(NAME));
    window.installEventFilter(this);
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == &window_ && !done_) {
      const QEvent::Type type = event->type();
      if (type == QEvent::Move || type == QEvent::Resize || type == QEvent::Show || type == QEvent::Paint ||
          type == QEvent::WindowActivate) {
        if (window_.frameGeometry().size() != window_.geometry().size()) {
          done_ = true;
          MoveToCentre(window_);
        }
      }
    }
    return false;
  }

 private:
  QWidget& window_;
  bool done_ = false;
};

}  // namespace

void CentreForm(QWidget& window) {
  MoveToCentre(window);
  if (window.frameGeometry().size() == window.geometry().size() &&
      !window.findChild<QObject*>(QString::fromLatin1(CentreWhenFramed::NAME), Qt::FindDirectChildrenOnly)) {
    // The window owns the watcher.
    std::make_unique<CentreWhenFramed>(window).release();  // NOLINT(bugprone-unused-return-value)
  }
}

void FitFormToPanel(QWidget& window, QWidget& panel) {
  panel.move(0, 0);
  // The client area becomes the panel; the frame the window system adds
  // around it stays what it is. The border is fixed.
  window.setFixedSize(panel.size());
}

void SetLimitedText(QLineEdit& box, const QString& text, int limit) {
  box.setMaxLength(std::max(limit, static_cast<int>(text.size())));
  box.setText(text);
}

void LimitTyping(QLineEdit& box, int limit) {
  box.setMaxLength(std::max(limit, static_cast<int>(box.text().size())));
}

namespace {

// Places the window `help` of client size `size` where it hides as little
// of `dialog` as the screen allows: in the largest free strip right of,
// left of, below or above the dialog, made smaller to fit it but not below
// a readable size; where no strip is that large, over the dialog's right
// half, so that its left half stays in sight.
void PlaceBeside(QWidget& help, const QWidget& dialog, QSize size) {
  const QScreen* screen = dialog.screen() ? dialog.screen() : QGuiApplication::primaryScreen();
  if (!screen) return;
  const QRect area = screen->availableGeometry();
  const QRect outer = dialog.frameGeometry();
  const QRect inner = dialog.geometry();
  // The help window gets a frame like the dialog's.
  const QSize frame(outer.width() - inner.width(), outer.height() - inner.height());
  const QSize least(TwipsToPixelsX(3600), TwipsToPixelsY(3600));
  const QRect strips[] = {
      QRect(QPoint(outer.right() + 1, area.top()), area.bottomRight()),
      QRect(area.topLeft(), QPoint(outer.left() - 1, area.bottom())),
      QRect(QPoint(area.left(), outer.bottom() + 1), area.bottomRight()),
      QRect(area.topLeft(), QPoint(area.right(), outer.top() - 1)),
  };
  QRect best;
  long bestArea = 0;
  for (const QRect& strip : strips) {
    const QSize room = strip.size() - frame;
    if (room.width() < least.width() || room.height() < least.height()) continue;
    const QSize fits = size.boundedTo(room);
    const long fitArea = static_cast<long>(fits.width()) * fits.height();
    if (fitArea <= bestArea) continue;
    bestArea = fitArea;
    // Beside the dialog, its top or left edge in line with the dialog's.
    const QSize whole = fits + frame;
    const int x = std::clamp(strip.left() == outer.right() + 1   ? strip.left()
                             : strip.right() == outer.left() - 1 ? strip.right() + 1 - whole.width()
                                                                 : outer.left(),
                             strip.left(), strip.right() + 1 - whole.width());
    const int y = std::clamp(strip.top() == outer.bottom() + 1   ? strip.top()
                             : strip.bottom() == outer.top() - 1 ? strip.bottom() + 1 - whole.height()
                                                                 : outer.top(),
                             strip.top(), strip.bottom() + 1 - whole.height());
    best = QRect(QPoint(x, y), fits);
  }
  if (bestArea == 0) {
    // From the middle of the dialog to the screen's right edge.
    const int from = outer.left() + outer.width() / 2;
    QSize fits = size.boundedTo(area.size() - frame);
    fits.setWidth(std::max(least.width(), std::min(fits.width(), area.right() + 1 - from - frame.width())));
    const QSize whole = fits + frame;
    const int x = std::clamp(from, area.left(), std::max(area.left(), area.right() + 1 - whole.width()));
    const int y =
        std::clamp(outer.top(), area.top(), std::max(area.top(), area.bottom() + 1 - whole.height()));
    best = QRect(QPoint(x, y), fits);
  }
  help.resize(best.size());
  help.move(best.topLeft());  // a window's position is that of its frame
}

}  // namespace

HelpKey::HelpKey(QDialog& dialog) : dialog_(dialog), key_(QKeySequence(Qt::Key_F1), &dialog) {
  key_.setContext(Qt::WindowShortcut);
  QObject::connect(&key_, &QShortcut::activated, &dialog, [this] { ShowHelp(); });
}

HelpKey::~HelpKey() = default;

void HelpKey::ShowHelp() {
  if (!window_) {
    window_ = std::make_unique<QDialog>(&dialog_);
    window_->setObjectName(QStringLiteral("HelpWindow"));
    window_->setWindowTitle(QString::fromLatin1(APP_TITLE) + QStringLiteral(" - Help"));
    window_->setModal(false);
    // Black on white whatever the desktop's theme, as the dialogs.
    window_->setPalette(DialogPalette());
  }
  auto* browser = window_->findChild<QTextBrowser*>();
  if (!browser) {
    // The layout and the browser are children of the help window, which
    // deletes them with itself.
    auto layout = std::make_unique<QVBoxLayout>();
    auto view = std::make_unique<QTextBrowser>();
    view->setObjectName(QStringLiteral("HelpText"));
    view->setOpenExternalLinks(false);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(view.get());
    browser = view.release();
    window_->setLayout(layout.release());
  }
  const QString path = FromAnsi(HelpFilePath);
  QFile file(path);
  if (file.open(QIODevice::ReadOnly)) {
    browser->setSearchPaths({QFileInfo(path).absolutePath()});
    browser->setHtml(QString::fromUtf8(file.readAll()));
  } else {
    browser->setPlainText(QStringLiteral("The help file \"%1\" cannot be opened.").arg(path));
  }
  if (!window_->isVisible())
    PlaceBeside(*window_, dialog_, QSize(TwipsToPixelsX(9000), TwipsToPixelsY(8000)));
  window_->show();
  window_->raise();
  window_->activateWindow();
}
