// The print device: the printer object of the default printer, as page output
// uses it. Positions and heights are in the current scale mode's units
// (5 = inches), measured from the top left of the printable area.
//
// The device is opened on first use (normally the font setting) with the
// default printer of that moment: WIN.INI's [windows] device names the
// printer and its driver module; the driver's device mode (EXTDEVICEMODE,
// DM_COPY) gives the orientation and paper, DEVICEGEOMETRY the page and its
// printable rectangle. The driver stays loaded while the document is open.
// A printer that cannot be reached is error 482.
//
// The document is PDF, written page by page (platform/print/pdf_writer.h) through
// the descriptor of the spool file that the driver's DEVICESTARTDOC makes, and
// handed to the driver by DEVICEENDDOC when it ends. Pages:
// - A page on which nothing visible was printed (nothing, or blanks only)
//   does not become a sheet: "new page" on such a page only starts over, and
//   a document that ends without any page produces no document at all (the
//   driver is never asked for a spool file).
// - A line is drawn where the position puts it, and the printable area
//   clips it: a line wider than the page is cut at its edge (the characters
//   beyond it are not drawn), and one wholly outside (margins that put text
//   off the paper) is on no sheet. The job goes on to the end of its file;
//   the first visible line that falls wholly outside is noted in the system
//   log, once for the program's run, and a document with lines cut at the
//   edge ends with one line in the system log saying how many. Past 10,000
//   lines wholly outside on one page, further ones are left out.
// - Any position prints: one far beyond the paper (a margin of 1e30 inches)
//   is held at the largest number the document may hold, off the sheet.
// - A write error (disk full: 61) abandons the document: the driver removes
//   the spool file, and no partial document is delivered.
// - From its fourth page on, a document's pages are deflated on worker
//   threads (one less than the processors the job may run on, at most four;
//   the environment variable QUODEX_DEFLATE_THREADS=N, 0 to 8, sets the
//   number); the file is the same whatever the number, and the job's flow
//   stays on its thread. A long file's pages are also laid out on threads
//   (PrintRuns: one less than the processors, at most eight; the same
//   variable sets their number).
// - A driver that cannot start a document (an output folder that cannot be
//   made) may say why; that goes to the system log with the printer's name,
//   the error itself to the caller.
// - A document still open when the program ends is ended then
//   (platform::AtProgramEnd), so pages printed before an error come out.
//
// Fonts (platform/print/pdf_font.h): a face is accepted when fontconfig resolves it
// to that family or to a face it binds to it as the same (its
// metric-compatible substitute), by ResolveFont, the one rule the font
// dialog offers its faces by too; sizes from above 0 up to 1000 points. Any
// other face or size is error 380. Bold picks the family's bold face; a
// family without one is emboldened. The line height is the face's Windows
// text height: (usWinAscent + usWinDescent) / unitsPerEm x size; a line's
// baseline lies winAscent / unitsPerEm x size below its Y position.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/driver.h"
#include "platform/modules.h"
#include "platform/print/pdf_writer.h"

namespace platform {

// Scale modes the device understands.
constexpr int SCALE_TWIPS = 1;
constexpr int SCALE_POINTS = 2;
constexpr int SCALE_INCHES = 5;
constexpr int SCALE_MILLIMETRES = 6;
constexpr int SCALE_CENTIMETRES = 7;

// The largest font size the device sets, in points.
constexpr double MAX_FONT_SIZE = 1000;

class InputFile;

// Where in a file a new page begins with nothing carried over from the page
// before, so that the lines from there on are laid out the same whatever
// came before them (see PrintDevice::PrintRuns):
//   AFTER_FORM_FEED      right after a form feed (it ends its line and page);
//   AFTER_FORM_FEED_ASA  that, and where a line begins with the ASA control
//                        "1" (a line begins after a line feed or form feed).
enum class RunStart { AFTER_FORM_FEED, AFTER_FORM_FEED_ASA };

class PrintDevice {
 public:
  PrintDevice();
  ~PrintDevice();
  PrintDevice(const PrintDevice&) = delete;
  PrintDevice& operator=(const PrintDevice&) = delete;

  // The name the next document is handed over with (the input file's name
  // without its directory).
  void SetDocumentName(const std::string& name) { docName_ = name; }

  void SetScaleMode(int mode);  // 380 for a mode not listed above
  int ScaleMode() const { return scaleMode_; }

  void SetFontName(const std::string& face);  // 380 when refused
  const std::string& FontName() const { return fontName_; }
  void SetFontSize(double points);  // 380 when out of range
  double FontSize() const { return fontSize_; }
  void SetFontBold(bool bold);
  bool FontBold() const { return bold_; }

  void SetCurrentX(double x) { x_ = x / scale_; }
  double CurrentX() const { return x_ * scale_; }
  void SetCurrentY(double y) { y_ = y / scale_; }
  double CurrentY() const { return y_ * scale_; }

  // The printable area's size.
  double ScaleWidth();
  double ScaleHeight();
  // The height of one line of the current font.
  double TextHeight();

  // Draws `text` (Windows-1252) at the current position, then moves to the
  // left edge of the next line.
  void Print(std::string_view text);
  void NewPage();

  // Prints the rest of `file` as `printRun` prints lines, in runs laid out
  // side by side: the file is cut where `start` says a page begins afresh,
  // and each run is printed by `printRun` on a thread of its own, on a
  // device of that thread's (Printer() there) that composes and deflates its
  // pages, which then go into the document in the file's order. The document
  // is the same byte for byte as one printRun over the whole rest on this
  // thread. `printRun` gets each run as a file of its own and starts on a
  // fresh page at the current font; it returns false when a font was
  // refused. A run that cannot be printed aside (any error, or false) is
  // printed again here, where it fails as it would have; a file too short
  // to gain, or a stretch of it with no page start for a few megabytes, is
  // printed here as it stands. Returns what printRun returned.
  bool PrintRuns(InputFile& file, RunStart start, const std::function<bool(InputFile&)>& printRun);
  // Ends the last page and hands the document to the printer.
  void EndDoc();

  bool IsOpen() const { return open_; }
  // Pages of every document handed to the printer so far.
  std::size_t PagesDelivered() const { return pagesDelivered_; }
  // Where the driver says the last document went (a file, or a queue and
  // its job); empty before the first one.
  const std::string& LastDelivery() const { return lastDelivery_; }

 private:
  struct Composer;
  class RunPrinter;
  // A device that composes pages for PrintRuns: the geometry, font and
  // scale of `real`, its pages kept by `composer`.
  PrintDevice(const PrintDevice& real, Composer& composer);
  void EnsureOpen();
  void Open();
  void Close();
  void Abandon() noexcept;
  int StartDocument();
  const pdf::FontFace& CurrentFace();
  double LineHeightPoints();
  // Whether `text` at the current position lies wholly outside the
  // printable area.
  bool Outside(const pdf::FontFace& f, double lineHeight, std::string_view text) const;
  // The widest advance of a character of `f` at the current size, in points.
  double WidestAdvance(const pdf::FontFace& f);
  // How many characters from the start of `text` it takes to span `width`
  // points (all of them when they span less).
  std::size_t CharactersAcross(const pdf::FontFace& f, std::string_view text, double width);
  // The part of `text` drawn from `x` that reaches into the printable area
  // across, and in `x` where that part starts; counts the line as cut when a
  // character left out is not a blank.
  std::string_view OnSheet(const pdf::FontFace& f, std::string_view text, double& x);

  bool open_ = false;
  Module module_;  // the driver, loaded while the document is open
  DEVICESTARTDOCPROC startDoc_ = nullptr;
  DEVICEENDDOCPROC endDoc_ = nullptr;
  std::string device_, port_;
  std::vector<unsigned char> devmode_;
  pdf::PageGeometry geometry_;
  std::unique_ptr<pdf::PdfWriter> writer_;
  bool started_ = false;  // the driver has named a spool file
  std::string spoolPath_;
  int spoolFile_ = -1;  // the driver's descriptor of the spool file
  std::string docName_;
  std::string documentTitle_;
  std::size_t pagesDelivered_ = 0;

  int scaleMode_ = SCALE_TWIPS;
  double scale_ = 20;  // units per point
  std::string fontName_ = "Courier New";
  double fontSize_ = 10;
  bool bold_ = false;
  const pdf::FontFace* face_ = nullptr;
  bool fontChanged_ = true;
  double x_ = 0, y_ = 0;      // points from the printable area's top left
  int outsideOnPage_ = 0;     // lines wholly outside drawn on this page
  std::size_t linesCut_ = 0;  // lines of this document cut at the sheet's edge
  const pdf::FontFace* widestOf_ = nullptr;
  double widest_ = 0;  // the widest advance of widestOf_, 1/1000 em
  std::string lastDelivery_;
  Composer* composer_ = nullptr;  // set on a device that composes for PrintRuns
};

// The one print device of the program.
PrintDevice& Printer();

}  // namespace platform
