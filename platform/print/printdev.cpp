#include "platform/print/printdev.h"

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <libdeflate.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <functional>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <utility>

#include "platform/default_printer.h"
#include "platform/errors.h"
#include "platform/exit.h"
#include "platform/files.h"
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

// The processors this job may run on: its affinity, not the machine's count
// (a job held to two processors that starts three workers waits for the one
// that is not running, and takes twice as long).
int Processors() {
  cpu_set_t set;
  CPU_ZERO(&set);
  return sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set)
                                                     : static_cast<int>(std::thread::hardware_concurrency());
}

// The workers asked for by QUODEX_DEFLATE_THREADS=N (0 to 8), for tests
// and benchmarks; -1 when it is not set to such a number.
int WorkersAskedFor() {
  if (const char* v = std::getenv("QUODEX_DEFLATE_THREADS"); v && *v) {
    char* end = nullptr;
    const long n = std::strtol(v, &end, 10);
    if (*end == '\0' && n >= 0 && n <= 8) return static_cast<int>(n);
  }
  return -1;
}

// Threads that deflate finished pages beside the job: as asked for, else
// one less than the processors, at most four (more only wait for the job
// that feeds them).
int DeflateWorkers() {
  const int asked = WorkersAskedFor();
  return asked >= 0 ? asked : std::clamp(Processors() - 1, 0, 4);
}

bool FiniteNonNegative(double v) { return std::isfinite(v) && v >= 0; }

bool& EndWorkRegistered() {
  static bool registered = false;
  return registered;
}

// The device Printer() answers on this thread: the program's own, or the
// composing device of a run PrintRuns hands to this thread.
thread_local PrintDevice* threadDevice = nullptr;

// Sets this thread's device for a while.
class DeviceOfThisThread {
 public:
  explicit DeviceOfThisThread(PrintDevice& device) : before_(std::exchange(threadDevice, &device)) {}
  ~DeviceOfThisThread() { threadDevice = before_; }
  DeviceOfThisThread(const DeviceOfThisThread&) = delete;
  DeviceOfThisThread& operator=(const DeviceOfThisThread&) = delete;

 private:
  PrintDevice* before_;
};

// The system log hears once per run of the program of text off the sheet.
std::atomic<bool> outsideNoted{false};

// Runs: a run is at least RUN_BYTES long (but for the last); a stretch of
// MAX_RUN_BYTES without a page start is printed as it stands, and so is a
// file shorter than RUNS_FROM_SIZE (threads would not pay).
constexpr std::size_t RUN_BYTES = 192 * 1024;
constexpr std::size_t MAX_RUN_BYTES = 4 << 20;
constexpr std::size_t READ_BYTES = 128 * 1024;  // read from the file at a time
constexpr std::uint64_t RUNS_FROM_SIZE = 1 << 20;

// Threads that lay out runs: as asked for, else one less than the
// processors, at most eight.
int RunWorkers() {
  const int asked = WorkersAskedFor();
  return asked >= 0 ? asked : std::clamp(Processors() - 1, 0, 8);
}

// Bytes in memory not filled before they are written; grown by doubling.
struct Bytes {
  std::unique_ptr<char[]> data;
  std::size_t size = 0, capacity = 0;
  void Reserve(std::size_t wanted) {
    if (wanted <= capacity) return;
    wanted = std::max(wanted, 2 * capacity);
    auto bigger = std::make_unique_for_overwrite<char[]>(wanted);
    if (size > 0) std::memcpy(bigger.get(), data.get(), size);
    data = std::move(bigger);
    capacity = wanted;
  }
  std::string_view View() const { return {data.get(), size}; }
};

}  // namespace

PrintDevice& Printer() {
  if (threadDevice) return *threadDevice;
  static PrintDevice device;
  return device;
}

// What a composing device keeps: its pages, deflated, the codes they use,
// and the page being composed.
struct PrintDevice::Composer {
  Composer(const pdf::PageGeometry& geometry, const pdf::FontFace* f, int index, int level)
      : face(f), fontIndex(index), page(geometry), compressor(pdf::NewCompressor(level)) {}
  const pdf::FontFace* face;  // the one face the document's writer knows as fontIndex
  int fontIndex;
  pdf::PageContent page;
  pdf::CompressorPtr compressor;
  // The pages, deflated one after the other into `packed`, each ending at
  // its entry of `ends`.
  Bytes* packed = nullptr;
  std::vector<std::size_t>* ends = nullptr;
  pdf::CodeSet* codes = nullptr;
  bool spoiled = false;  // asked for what only the program's own device does

  void EndPage() {
    if (page.Ink()) {
      const std::string& content = page.Finished();
      const std::size_t bound = libdeflate_zlib_compress_bound(compressor.get(), content.size());
      packed->Reserve(packed->size + bound);
      const std::size_t size = libdeflate_zlib_compress(compressor.get(), content.data(), content.size(),
                                                        packed->data.get() + packed->size, bound);
      if (size == 0) RaiseError(ERR_OUT_OF_MEMORY);
      packed->size += size;
      ends->push_back(packed->size);
    }
    page.Clear();
  }
};

PrintDevice::PrintDevice() = default;

PrintDevice::PrintDevice(const PrintDevice& real, Composer& composer)
    : open_(true),
      geometry_(real.geometry_),
      documentTitle_(real.documentTitle_),
      scaleMode_(real.scaleMode_),
      scale_(real.scale_),
      fontName_(real.fontName_),
      fontSize_(real.fontSize_),
      bold_(real.bold_),
      face_(real.face_),
      composer_(&composer) {}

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
  if (composer_) {
    // Only the program's own device resolves a font: a run that asks for
    // another one is printed again there.
    if (face != fontName_) composer_->spoiled = true;
    return;
  }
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
  if (composer_) {
    if (bold != bold_) composer_->spoiled = true;
    return;
  }
  const pdf::FontFace* f = pdf::ResolveFont(fontName_, bold);
  if (!f) RefuseFace();
  if (f != face_ || bold != bold_) fontChanged_ = true;
  bold_ = bold;
  face_ = f;
}

const pdf::FontFace& PrintDevice::CurrentFace() {
  if (!face_) {
    if (composer_) PrinterError("no font " + fontName_);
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
    if (composer_) {
      if (&f != composer_->face) composer_->spoiled = true;
      composer_->page.SetFont(composer_->fontIndex, composer_->codes, fontSize_, lineHeight,
                              bold_ && !f.bold);
    } else {
      writer_->SetFont(&f, fontSize_, lineHeight, bold_ && !f.bold);
    }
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
      if (!outsideNoted.exchange(true)) {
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
      if (composer_)
        composer_->page.Text(geometry_.printableLeft + x, baseline, shown);
      else
        writer_->Text(geometry_.printableLeft + x, baseline, shown);
    }
  }
  x_ = 0;
  y_ += lineHeight;
}

void PrintDevice::NewPage() {
  EnsureOpen();
  if (composer_) {
    composer_->EndPage();
  } else {
    try {
      writer_->EndPage();
    } catch (...) {
      Abandon();
      throw;
    }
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

// The runs of PrintRuns: cut by this thread from the file, laid out by the
// workers (and by this thread while it waits), delivered by this thread in
// the file's order. A ring of a few runs keeps memory bounded.
class PrintDevice::RunPrinter {
 public:
  RunPrinter(PrintDevice& real, RunStart start, const std::function<bool(InputFile&)>& printRun, int workers)
      : real_(real),
        start_(start),
        printRun_(printRun),
        fontIndex_(real.writer_->FontIndex(&real.CurrentFace())),
        ring_(static_cast<std::size_t>(workers) + 2) {
    mine_ = MakeComposer();
    for (int i = 0; i < workers; ++i) composers_.push_back(MakeComposer());
    try {
      for (int i = 0; i < workers; ++i) threads_.emplace_back([this, i] { Work(*composers_[i]); });
    } catch (...) {
      Stop();
      throw;
    }
  }
  ~RunPrinter() { Stop(); }
  RunPrinter(const RunPrinter&) = delete;
  RunPrinter& operator=(const RunPrinter&) = delete;

  bool Print(InputFile& file) {
    std::exception_ptr readError;
    for (;;) {
      try {
        HandOver(file);
      } catch (...) {
        readError = std::current_exception();
        exhausted_ = true;
      }
      if (released_ == submitted_) break;
      Run& oldest = ring_[released_ % ring_.size()];
      WaitFor(oldest);
      const bool ok = Deliver(oldest);
      ++released_;
      if (!ok) return false;
    }
    if (readError) {
      // The whole lines read before the error are printed, as they would
      // have been line by line; then the error.
      const std::size_t end = pending_.View().find_last_of("\n\f");
      if (end != std::string::npos) {
        InputFile part(pending_.View().substr(0, end + 1));
        printRun_(part);
      }
      std::rethrow_exception(readError);
    }
    if (!longStretch_) return true;
    // No page start for a long stretch: the rest as it stands, here.
    file.Unread(pending_.View());
    pending_ = Bytes{};
    return printRun_(file);
  }

 private:
  enum class State { WAITING, TAKEN, DONE, FAILED };
  struct Run {
    Bytes bytes;
    Bytes packed;  // its pages, deflated, one after the other
    std::vector<std::size_t> ends;
    pdf::CodeSet codes;
    std::size_t linesCut = 0;  // lines it cut at the sheet's edge
    State state = State::WAITING;
  };

  std::unique_ptr<Composer> MakeComposer() const {
    return std::make_unique<Composer>(real_.geometry_, &real_.CurrentFace(), fontIndex_, CONTENT_LEVEL);
  }

  // Cuts runs from the file and hands them over while the ring has room.
  void HandOver(InputFile& file) {
    while (!exhausted_ && !longStretch_ && submitted_ - released_ < ring_.size()) {
      Bytes bytes;
      if (!Cut(file, bytes)) return;
      Run& run = ring_[submitted_ % ring_.size()];
      run.bytes = std::move(bytes);
      run.packed.size = 0;
      run.ends.clear();
      run.codes = pdf::CodeSet{};
      run.state = State::WAITING;
      {
        std::lock_guard lock(mutex_);
        ++submitted_;
      }
      work_.notify_one();
    }
  }

  // The next run's bytes: from the file's position up to the first page
  // start at least RUN_BYTES on, or to the end. False at the end, and for a
  // stretch with no page start (longStretch_; its bytes stay in pending_).
  bool Cut(InputFile& file, Bytes& run) {
    for (;;) {
      if (pending_.size > RUN_BYTES) {
        const std::size_t at = NextStart(std::max(RUN_BYTES, searched_));
        if (at != std::string::npos) {
          // The run keeps the buffer; what follows its end starts the next.
          Bytes next;
          next.Reserve(RUN_BYTES + READ_BYTES);
          next.size = pending_.size - at;
          std::memcpy(next.data.get(), pending_.data.get() + at, next.size);
          run = std::move(pending_);
          run.size = at;
          pending_ = std::move(next);
          searched_ = 0;
          return true;
        }
        searched_ = pending_.size - 1;  // the last byte may start a line
        if (pending_.size >= MAX_RUN_BYTES) {
          longStretch_ = true;
          return false;
        }
      }
      pending_.Reserve(std::max(pending_.size + READ_BYTES, RUN_BYTES + READ_BYTES));
      const std::size_t got = file.Read(pending_.data.get() + pending_.size, READ_BYTES);
      if (got == 0) {
        exhausted_ = true;
        if (pending_.size == 0) return false;
        run = std::move(pending_);
        pending_ = Bytes{};
        return true;
      }
      pending_.size += got;
    }
  }

  // The first page start in pending_ at or after `from` (which is above 0),
  // or npos.
  std::size_t NextStart(std::size_t from) const {
    const char* data = pending_.data.get();
    const std::size_t size = pending_.size;
    if (start_ == RunStart::AFTER_FORM_FEED) {
      const void* ff = std::memchr(data + from - 1, '\f', size - from + 1);
      return ff ? static_cast<std::size_t>(static_cast<const char*>(ff) - data) + 1 : std::string::npos;
    }
    // After a form feed, or a line feed before a line that starts with "1".
    for (std::size_t i = from - 1; i + 1 < size;) {
      const char* lf = static_cast<const char*>(std::memchr(data + i, '\n', size - i));
      const std::size_t end = lf ? static_cast<std::size_t>(lf - data) : size;
      if (const void* ff = std::memchr(data + i, '\f', end - i))
        return static_cast<std::size_t>(static_cast<const char*>(ff) - data) + 1;
      if (!lf || end + 1 >= size) return std::string::npos;
      if (data[end + 1] == '1') return end + 1;
      i = end + 1;
    }
    return std::string::npos;
  }

  void Work(Composer& composer) {
    std::unique_lock lock(mutex_);
    for (;;) {
      work_.wait(lock, [&] { return stop_ || taken_ < submitted_; });
      if (stop_) return;
      ComposeNext(lock, composer);
    }
  }

  // Takes the oldest run not taken yet and lays it out, without the lock.
  void ComposeNext(std::unique_lock<std::mutex>& lock, Composer& composer) {
    Run& run = ring_[taken_++ % ring_.size()];
    run.state = State::TAKEN;
    lock.unlock();
    const bool ok = Compose(run, composer);
    lock.lock();
    run.state = ok ? State::DONE : State::FAILED;
    done_.notify_all();
  }

  // Lays `run` out on a composing device of this thread's.
  bool Compose(Run& run, Composer& composer) noexcept {
    try {
      composer.packed = &run.packed;
      composer.ends = &run.ends;
      composer.codes = &run.codes;
      composer.spoiled = false;
      composer.page.Clear();
      PrintDevice device(real_, composer);
      const DeviceOfThisThread scope(device);
      InputFile part(run.bytes.View());
      if (!printRun_(part) || composer.spoiled) return false;
      composer.EndPage();  // the last page: the document's next would end it
      run.linesCut = device.linesCut_;
      return true;
    } catch (...) {
      return false;  // printed again by the program's own device
    }
  }

  // Waits until `run` is laid out, laying out runs no worker has taken yet
  // meanwhile.
  void WaitFor(Run& run) {
    std::unique_lock lock(mutex_);
    while (run.state == State::WAITING || run.state == State::TAKEN) {
      if (taken_ < submitted_)
        ComposeNext(lock, *mine_);
      else
        done_.wait(lock);
    }
  }

  // Puts the run's pages into the document; one that could not be laid out
  // aside is printed here, as it would have been. False when printRun was.
  bool Deliver(Run& run) {
    if (run.state == State::DONE) {
      try {
        real_.linesCut_ += run.linesCut;
        real_.writer_->AddCodes(fontIndex_, run.codes);
        std::size_t from = 0;
        for (const std::size_t end : run.ends) {
          real_.writer_->AddDeflatedPage(run.packed.View().substr(from, end - from));
          from = end;
        }
      } catch (...) {
        real_.Abandon();  // as a page that cannot be written line by line
        throw;
      }
      return true;
    }
    InputFile part(run.bytes.View());
    if (!printRun_(part)) return false;
    real_.NewPage();  // the runs after it start on a page of their own
    return true;
  }

  void Stop() noexcept {
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
    }
    work_.notify_all();
    for (auto& t : threads_) t.join();
    threads_.clear();
  }

  PrintDevice& real_;
  RunStart start_;
  const std::function<bool(InputFile&)>& printRun_;
  int fontIndex_;
  std::vector<Run> ring_;
  std::unique_ptr<Composer> mine_;  // this thread's, while it waits
  std::vector<std::unique_ptr<Composer>> composers_;
  std::vector<std::thread> threads_;
  std::mutex mutex_;
  std::condition_variable work_, done_;
  // Runs handed over, taken by a worker (under the mutex), and delivered
  // (this thread only).
  std::size_t submitted_ = 0, taken_ = 0, released_ = 0;
  bool stop_ = false;
  // The bytes read past the last run cut, and how far they were searched.
  Bytes pending_;
  std::size_t searched_ = 0;
  bool exhausted_ = false;
  bool longStretch_ = false;
};

bool PrintDevice::PrintRuns(InputFile& file, RunStart start,
                            const std::function<bool(InputFile&)>& printRun) {
  EnsureOpen();
  const int workers = composer_ ? 0 : RunWorkers();
  if (workers == 0 || file.Size() < RUNS_FROM_SIZE) return printRun(file);
  CurrentFace();
  std::unique_ptr<RunPrinter> runs;
  try {
    runs = std::make_unique<RunPrinter>(*this, start, printRun, workers);
  } catch (const std::system_error&) {
    return printRun(file);  // no threads to be had: line by line here
  }
  return runs->Print(file);
}

}  // namespace platform
