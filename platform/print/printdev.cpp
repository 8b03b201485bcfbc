#include "platform/print/printdev.h"

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <new>
#include <thread>

#include "platform/default_printer.h"
#include "platform/errors.h"
#include "platform/exit.h"
#include "platform/printer_driver.h"
#include "platform/system_log.h"

namespace platform {
namespace {

// Deflate level of the page content: listings compress well at the fastest
// level, and the time goes into the pages, not the file size.
constexpr int CONTENT_LEVEL = 1;

// Lines wholly outside the printable area drawn on one page at most.
constexpr int MAX_OUTSIDE_LINES = 10000;

[[noreturn]] void PrinterError(const std::string& why) {
  RaiseError(ERR_PRINTER, ErrorText(ERR_PRINTER) + ": " + why);
}

// Points by which a character may cross an edge of the printable area and
// still count as outside it.
constexpr double EDGE_TOLERANCE = 0.001;

// A face or a driver that could not be had because the process has run out
// of file descriptors or memory is not refused: the job is out of files
// (67) or of memory (7), and says so. Returns when it is neither.
void RaiseIfOutOfResources() {
  if (const int shortage = ResourceShortage(); shortage != 0) RaiseError(shortage);
}

// Raises 380 for a face the device does not take, unless the lookup failed
// for want of files or memory.
[[noreturn]] void RefuseFace() {
  RaiseIfOutOfResources();
  RaiseError(ERR_INVALID_PROPERTY);
}

// Threads that deflate finished pages beside the job. The environment
// variable QUODEX_DEFLATE_THREADS=N (0 to 8) sets their number, for tests
// and benchmarks; without it, one less than the processors the job may run
// on (its affinity, not the machine's count: a job held to two processors
// that starts three workers waits for the one that is not running, and
// takes twice as long), at most four (more only wait for the job that
// feeds them).
int DeflateWorkers() {
  if (const char* v = std::getenv("QUODEX_DEFLATE_THREADS"); v && *v) {
    char* end = nullptr;
    const long n = std::strtol(v, &end, 10);
    if (*end == '\0' && n >= 0 && n <= 8) return static_cast<int>(n);
  }
  cpu_set_t set;
  CPU_ZERO(&set);
  const int processors = sched_getaffinity(0, sizeof set, &set) == 0
                             ? CPU_COUNT(&set)
                             : static_cast<int>(std::thread::hardware_concurrency());
  return std::clamp(processors - 1, 0, 4);
}

bool FiniteNonNegative(double v) { return std::isfinite(v) && v >= 0; }

bool& EndWorkRegistered() {
  static bool registered = false;
  return registered;
}

}  // namespace

PrintDevice& Printer() {
  static PrintDevice device;
  return device;
}

PrintDevice::PrintDevice() = default;

PrintDevice::~PrintDevice() {
  // At process exit the module table may be gone already: keep the driver.
  module_.release();
}

void PrintDevice::EnsureOpen() {
  if (!open_) Open();
}

void PrintDevice::Open() {
  // The default printer as the orientation access finds it, so that the
  // document goes where the orientation was set.
  std::string device, driver, port;
  if (!DefaultPrinter(device, driver, port) || device.empty()) PrinterError("no default printer");

  PrinterDriver open(device, driver, port, CallDeviceModeDirectly, nullptr);
  if (!open.ok()) {
    RaiseIfOutOfResources();
    PrinterError(open.failure());
  }
  auto geo = open.entry<DEVICEGEOMETRYPROC>(QDX_ENTRY_DEVICEGEOMETRY);
  auto start = open.entry<DEVICESTARTDOCPROC>(QDX_ENTRY_DEVICESTARTDOC);
  auto end = open.entry<DEVICEENDDOCPROC>(QDX_ENTRY_DEVICEENDDOC);
  if (!geo || !start || !end) PrinterError("driver " + open.file() + " is not a printer driver");
  if (open.size() < DEVMODE_PUBLIC_SIZE || open.size() > 0x10000 || open.copyStatus() < 1)
    PrinterError(device + " does not answer");
  // The document keeps the settings as the driver gave them.
  const auto* copied = reinterpret_cast<const unsigned char*>(open.devmode());
  std::vector<unsigned char> devmode(copied, copied + open.size());
  auto* dm = reinterpret_cast<DEVMODE*>(devmode.data());

  QDX_PAGEGEOMETRY g{};
  if (const std::int32_t rc = geo(device.c_str(), port.c_str(), dm, &g); rc != 0) RaiseError(rc);
  if (!(g.paperWidth > 0) || !(g.paperHeight > 0) || !std::isfinite(g.paperWidth) ||
      !std::isfinite(g.paperHeight) || !FiniteNonNegative(g.printableLeft) ||
      !FiniteNonNegative(g.printableTop) || !(g.printableWidth > 0) || !(g.printableHeight > 0) ||
      g.printableLeft + g.printableWidth > g.paperWidth + 0.5 ||
      g.printableTop + g.printableHeight > g.paperHeight + 0.5)
    PrinterError(device + " gives no usable page size");

  pdf::PageGeometry geometry;
  geometry.paperWidth = g.paperWidth;
  geometry.paperHeight = g.paperHeight;
  geometry.printableLeft = g.printableLeft;
  geometry.printableTop = g.printableTop;
  geometry.printableWidth = g.printableWidth;
  geometry.printableHeight = g.printableHeight;

  documentTitle_ = docName_.empty() ? std::string("Quodex") : docName_;
  writer_ = std::make_unique<pdf::PdfWriter>(
      geometry, [this] { return StartDocument(); }, documentTitle_, CONTENT_LEVEL, DeflateWorkers());
  module_ = std::move(open.module());
  startDoc_ = start;
  endDoc_ = end;
  device_ = std::move(device);
  port_ = std::move(port);
  devmode_ = std::move(devmode);
  geometry_ = geometry;
  started_ = false;
  spoolPath_.clear();
  x_ = y_ = 0;
  outsideOnPage_ = 0;
  linesCut_ = 0;
  fontChanged_ = true;
  open_ = true;

  if (!EndWorkRegistered()) {
    EndWorkRegistered() = true;
    AtProgramEnd([] {
      EndWorkRegistered() = false;
      if (Printer().IsOpen()) Printer().EndDoc();
    });
  }
}

int PrintDevice::StartDocument() {
  char path[4096] = {};
  std::int32_t fd = -1;
  const std::int32_t rc =
      startDoc_(device_.c_str(), port_.c_str(), reinterpret_cast<const DEVMODE*>(devmode_.data()),
                documentTitle_.c_str(), path, sizeof path, &fd);
  path[sizeof path - 1] = '\0';
  if (rc != 0) {
    if (fd >= 0) ::close(fd);
    if (path[0] != '\0')
      SystemLog(LOG_ERR,
                "printer \"" + device_ + "\" port \"" + port_ + "\" cannot start a document: " + path);
    RaiseError(rc);
  }
  if (path[0] == '\0' || fd < 0) {
    if (fd >= 0) ::close(fd);
    PrinterError(device_ + " gives no spool file");
  }
  started_ = true;
  spoolPath_ = path;
  spoolFile_ = fd;
  // The writer gets a descriptor of its own; this one stays open for the
  // driver's hand-over.
  const int writerFd = fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (writerFd < 0) RaiseErrno(errno);
  return writerFd;
}

void PrintDevice::Close() {
  writer_.reset();
  module_.reset();
  startDoc_ = nullptr;
  endDoc_ = nullptr;
  started_ = false;
  if (spoolFile_ >= 0) ::close(spoolFile_);
  spoolFile_ = -1;
  open_ = false;
  x_ = y_ = 0;
}

void PrintDevice::Abandon() noexcept {
  // Close the file before the driver removes it.
  writer_.reset();
  if (started_ && endDoc_) {
    endDoc_(device_.c_str(), port_.c_str(), reinterpret_cast<const DEVMODE*>(devmode_.data()),
            documentTitle_.c_str(), spoolPath_.c_str(), spoolFile_, 0, nullptr, 0);
  }
  Close();
}

void PrintDevice::SetScaleMode(int mode) {
  switch (mode) {
    case SCALE_TWIPS: scale_ = 20; break;
    case SCALE_POINTS: scale_ = 1; break;
    case SCALE_INCHES: scale_ = 1.0 / 72; break;
    case SCALE_MILLIMETRES: scale_ = 25.4 / 72; break;
    case SCALE_CENTIMETRES: scale_ = 2.54 / 72; break;
    default: RaiseError(ERR_INVALID_PROPERTY);
  }
  scaleMode_ = mode;
}

void PrintDevice::SetFontName(const std::string& face) {
  EnsureOpen();
  const pdf::FontFace* f = pdf::ResolveFont(face, bold_);
  if (!f) RefuseFace();
  if (f != face_) fontChanged_ = true;
  fontName_ = face;
  face_ = f;
}

void PrintDevice::SetFontSize(double points) {
  EnsureOpen();
  if (!(points > 0) || !(points <= MAX_FONT_SIZE)) RaiseError(ERR_INVALID_PROPERTY);
  if (points != fontSize_) fontChanged_ = true;
  fontSize_ = points;
}

void PrintDevice::SetFontBold(bool bold) {
  EnsureOpen();
  const pdf::FontFace* f = pdf::ResolveFont(fontName_, bold);
  if (!f) RefuseFace();
  if (f != face_ || bold != bold_) fontChanged_ = true;
  bold_ = bold;
  face_ = f;
}

const pdf::FontFace& PrintDevice::CurrentFace() {
  if (!face_) {
    face_ = pdf::ResolveFont(fontName_, bold_);
    if (!face_) PrinterError("no font " + fontName_);
    fontChanged_ = true;
  }
  return *face_;
}

double PrintDevice::LineHeightPoints() {
  const pdf::FontFace& f = CurrentFace();
  return static_cast<double>(f.winAscent + f.winDescent) / f.unitsPerEm * fontSize_;
}

double PrintDevice::ScaleWidth() {
  EnsureOpen();
  return geometry_.printableWidth * scale_;
}

double PrintDevice::ScaleHeight() {
  EnsureOpen();
  return geometry_.printableHeight * scale_;
}

double PrintDevice::TextHeight() {
  EnsureOpen();
  return LineHeightPoints() * scale_;
}

bool PrintDevice::Outside(const pdf::FontFace& f, double lineHeight, std::string_view text) const {
  if (y_ + lineHeight <= 0 || y_ >= geometry_.printableHeight || x_ >= geometry_.printableWidth) return true;
  if (x_ >= 0) return false;
  double width = 0;
  for (unsigned char c : text) width += f.widths[c];
  return x_ + width * fontSize_ / 1000 <= 0;
}

double PrintDevice::WidestAdvance(const pdf::FontFace& f) {
  if (&f != widestOf_) {
    widestOf_ = &f;
    widest_ = *std::max_element(f.widths.begin(), f.widths.end());
  }
  return widest_ * fontSize_ / 1000;
}

std::size_t PrintDevice::CharactersAcross(const pdf::FontFace& f, std::string_view text, double width) {
  // Most lines fit: no character needs to be measured.
  if (static_cast<double>(text.size()) * WidestAdvance(f) <= width) return text.size();
  const double scale = fontSize_ / 1000;
  std::size_t n = 0;
  for (double at = 0; n < text.size() && at < width - EDGE_TOLERANCE; ++n)
    at += f.widths[static_cast<unsigned char>(text[n])] * scale;
  return n;
}

std::string_view PrintDevice::OnSheet(const pdf::FontFace& f, std::string_view text, double& x) {
  const double scale = fontSize_ / 1000;
  std::size_t first = 0;
  double left = x;
  // A character that ends within a thousandth of a point of the edge lies
  // outside: the sums of the advances are not exact.
  while (left < 0 && first < text.size()) {
    const double right = left + f.widths[static_cast<unsigned char>(text[first])] * scale;
    if (right > EDGE_TOLERANCE) break;
    left = right;
    ++first;
  }
  const std::size_t end = first + CharactersAcross(f, text.substr(first), geometry_.printableWidth - left);
  const auto inked = [](std::string_view part) {
    return part.find_first_not_of(' ') != std::string_view::npos;
  };
  if (inked(text.substr(0, first)) || inked(text.substr(end))) ++linesCut_;
  x = left;
  return text.substr(first, end - first);
}

void PrintDevice::Print(std::string_view text) {
  EnsureOpen();
  const pdf::FontFace& f = CurrentFace();
  const double lineHeight = LineHeightPoints();
  if (fontChanged_) {
    writer_->SetFont(&f, fontSize_, lineHeight, bold_ && !f.bold);
    fontChanged_ = false;
  }
  if (!text.empty()) {
    // A line wholly outside the printable area is drawn where it belongs all
    // the same (the page clips it), and the job goes on; the system log
    // hears of it once.
    // Past MAX_OUTSIDE_LINES such lines on one page (a margin far below the
    // paper and no form feed), further ones are left out: nobody can see
    // them, and the page would grow without bound.
    bool draw = true;
    const bool outside =
        text.find_first_not_of(' ') != std::string_view::npos && Outside(f, lineHeight, text);
    if (outside) {
      if (!outsideNoted_) {
        outsideNoted_ = true;
        SystemLog(LOG_WARNING, "Text fell outside the sheet in " + documentTitle_ +
                                   ": the layout's margins put lines beyond the printable area");
      }
      draw = ++outsideOnPage_ <= MAX_OUTSIDE_LINES;
    }
    if (draw) {
      // Only what reaches the sheet across is drawn: a line wider than the
      // printable area is cut at its edge. Of a line wholly outside, as
      // much as would span the sheet.
      double x = x_;
      const std::string_view shown =
          outside ? text.substr(0, CharactersAcross(f, text, geometry_.printableWidth)) : OnSheet(f, text, x);
      const double baseline =
          geometry_.printableTop + y_ + static_cast<double>(f.winAscent) / f.unitsPerEm * fontSize_;
      writer_->Text(geometry_.printableLeft + x, baseline, shown);
    }
  }
  x_ = 0;
  y_ += lineHeight;
}

void PrintDevice::NewPage() {
  EnsureOpen();
  try {
    writer_->EndPage();
  } catch (...) {
    Abandon();
    throw;
  }
  x_ = y_ = 0;
  outsideOnPage_ = 0;
  fontChanged_ = true;
}

void PrintDevice::EndDoc() {
  if (!open_) return;
  try {
    writer_->Finish();
  } catch (...) {
    Abandon();
    throw;
  }
  const std::size_t pages = writer_->PageCount();
  std::int32_t rc = 0;
  if (started_) {
    writer_.reset();
    char where[4096] = {};
    rc = endDoc_(device_.c_str(), port_.c_str(), reinterpret_cast<const DEVMODE*>(devmode_.data()),
                 documentTitle_.c_str(), spoolPath_.c_str(), spoolFile_, 1, where, sizeof where);
    where[sizeof where - 1] = '\0';
    if (rc == 0) {
      pagesDelivered_ += pages;
      lastDelivery_ = where;
    }
  }
  if (linesCut_ > 0)
    SystemLog(LOG_WARNING, "Lines were cut at the sheet's edge in " + documentTitle_ + ": " +
                               std::to_string(linesCut_) + (linesCut_ == 1 ? " line runs" : " lines run") +
                               " past the printable area");
  Close();
  if (rc != 0) RaiseError(rc);
}

}  // namespace platform
