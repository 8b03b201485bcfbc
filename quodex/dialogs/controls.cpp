#include "quodex/dialogs/controls.h"

#include <QApplication>
#include <QDialog>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLineEdit>
#include <QScreen>
#include <QTextBrowser>
#include <QTimer>
#include <QVBoxLayout>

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
    if (u < 0x80 || (u >= 0xA0 && u <= 0xFF)) {
      out += static_cast<char>(u);
      continue;
    }
    char byte = '?';
    for (unsigned code = 0x80; code < 0xA0; ++code)
      if (AnsiToUnicode(static_cast<unsigned char>(code)) == u) byte = static_cast<char>(code);
    out += byte;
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

void PaintGrey(QWidget& widget) {
  QPalette palette = widget.palette();
  palette.setColor(QPalette::Window, DialogGrey());
  palette.setColor(QPalette::Button, DialogGrey());
  palette.setColor(QPalette::WindowText, Qt::black);
  palette.setColor(QPalette::ButtonText, Qt::black);
  widget.setPalette(palette);
  widget.setAutoFillBackground(true);
}

void MakePanel(QFrame& panel) {
  panel.setFrameStyle(QFrame::Panel | QFrame::Raised);
  panel.setLineWidth(1);
  PaintGrey(panel);
}

void MakeFrame(QGroupBox& frame, const QString& caption) {
  frame.setTitle(caption);
  frame.setFlat(false);
}

SpinButton::SpinButton(QWidget* parent) : QWidget(parent), up_(this), down_(this) {
  setFocusPolicy(Qt::NoFocus);
  for (QToolButton* arrow : {&up_, &down_}) {
    arrow->setFocusPolicy(Qt::NoFocus);
    arrow->setAutoRepeat(true);
    arrow->setAutoRepeatDelay(400);
    arrow->setAutoRepeatInterval(80);
  }
  up_.setArrowType(Qt::UpArrow);
  down_.setArrowType(Qt::DownArrow);
  up_.setObjectName(QStringLiteral("SpinUpArrow"));
  down_.setObjectName(QStringLiteral("SpinDownArrow"));
  connect(&up_, &QToolButton::clicked, this, &SpinButton::SpinUp);
  connect(&down_, &QToolButton::clicked, this, &SpinButton::SpinDown);
}

void SpinButton::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  const int half = height() / 2;
  up_.setGeometry(0, 0, width(), half);
  down_.setGeometry(0, half, width(), height() - half);
}

void SelectAllText(QLineEdit& box) { box.setSelection(0, static_cast<int>(box.text().size())); }

void CentreForm(QWidget& window) {
  const QScreen* screen = window.screen() ? window.screen() : QGuiApplication::primaryScreen();
  if (!screen) return;
  const QRect area = screen->geometry();
  const QRect outer = window.frameGeometry();
  window.move(area.x() + area.width() / 2 - outer.width() / 2, area.y() + area.height() / 2 - outer.height() / 2);
}

void FitFormToPanel(QWidget& window, QWidget& panel) {
  panel.move(0, 0);
  // The client area becomes the panel; the frame the window system adds
  // around it stays what it is. The border is fixed.
  window.setFixedSize(panel.size());
}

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
    window_->resize(TwipsToPixelsX(9000), TwipsToPixelsY(8000));
  }
  const QString path = FromAnsi(HelpFilePath);
  QFile file(path);
  if (file.open(QIODevice::ReadOnly)) {
    browser->setSearchPaths({QFileInfo(path).absolutePath()});
    browser->setHtml(QString::fromUtf8(file.readAll()));
  } else {
    browser->setPlainText(QStringLiteral("The help file \"%1\" cannot be opened.").arg(path));
  }
  window_->show();
  window_->raise();
  window_->activateWindow();
}
