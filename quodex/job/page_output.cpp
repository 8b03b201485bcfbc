#include "quodex/job/page_output.h"

#include <memory>

#include "platform/errors.h"
#include "platform/files.h"
#include "platform/msgbox.h"
#include "platform/print/printdev.h"
#include "quodex/job/input_scan.h"
#include "quodex/settings/helpers.h"
#include "quodex/settings/settings.h"

namespace {

const LayoutSettings& LayoutAt(std::int16_t index) {
  if (index < 0 || static_cast<std::size_t>(index) >= Layouts.size()) RaiseError(ERR_SUBSCRIPT);
  return Layouts[static_cast<std::size_t>(index)];
}

// The face, size and weight of a layout and the layout as the operator
// knows it: "Courier New 8 pt bold, Layout 1".
std::string FontOfLayout(std::int16_t index) {
  if (index < 0 || static_cast<std::size_t>(index) >= Layouts.size())
    return "Layout " + std::to_string(index + 1);
  const LayoutSettings& layout = Layouts[static_cast<std::size_t>(index)];
  return TrimTrailingBlanks(layout.FontName) + " " + std::to_string(layout.FontSize) + " pt" +
         (layout.Bold == 1 ? " bold" : "") + ", Layout " + std::to_string(index + 1);
}

bool IsBlank(const std::string& line) { return line.find_first_not_of(' ') == std::string::npos; }

// The input file's name without its directory ("/" or "\" separate).
std::string BaseName(const std::string& path) {
  const auto slash = path.find_last_of("/\\");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Where the lines of one document go on its pages, by the layout's two
// rules: a blank line at the top of a page (before anything non-blank on it)
// is dropped when the layout discards blanks, and a page is full once its
// position reaches the bottom margin.
class LinePlacer {
 public:
  explicit LinePlacer(std::int16_t index)
      : index_(index), layout_(LayoutAt(index)), printer_(platform::Printer()), lineY_(printer_.CurrentY()) {}

  // Prints `text` at the current position, unless the blank-line rule drops
  // it; the position moves on either way.
  void Place(const std::string& text) {
    if (!Keeps(text)) return;
    lineY_ = printer_.CurrentY();
    PrintLine(text, index_);
    printed_ = true;
  }

  // Prints `text` over the line placed last, under the same rule, without
  // moving the position.
  void Overprint(const std::string& text) {
    if (!Keeps(text)) return;
    const double y = printer_.CurrentY();
    printer_.SetCurrentY(lineY_);
    PrintLine(text, index_);
    printer_.SetCurrentY(y);
    printed_ = true;
  }

  bool Full() const { return printer_.CurrentY() + layout_.BottomMargin >= printer_.ScaleHeight(); }
  // A line has been printed on this page.
  bool Printed() const { return printed_; }

  // Ends the page and starts the next with the layout's font at the top
  // margin. False when the font was refused (reported by SetPrinterFont).
  bool NewPage() {
    const std::int16_t r = StartNewPage(index_);
    seen_ = printed_ = false;
    lineY_ = printer_.CurrentY();
    return r == VB_TRUE;
  }

 private:
  bool Keeps(const std::string& text) {
    const bool blank = IsBlank(text);
    if (!blank) seen_ = true;
    return !(blank && !seen_ && layout_.DiscardBlanks == 1);
  }

  std::int16_t index_;
  const LayoutSettings& layout_;
  platform::PrintDevice& printer_;
  bool seen_ = false;     // something non-blank on this page
  bool printed_ = false;  // a line has been printed on this page
  double lineY_;          // where the last line on this page was printed
};

// Prints the rest of `file` line by line: a page ends when it is full or
// after a line that a form feed ends. False when a new page's font was
// refused.
bool PrintPlainLines(platform::InputFile& file, const std::int16_t& index) {
  LinePlacer page(index);
  std::string line;
  line.reserve(1024);
  char terminator = 0;
  while (!file.AtEnd()) {
    ReadTextLineInto(file, line, terminator);
    page.Place(line);
    if ((page.Full() || terminator == '\f') && !page.NewPage()) return false;
  }
  return true;
}

// Prints the rest of `file` as ASA carriage-control lines: the first
// character of each line is its spacing control and is not printed.
//   "1"  the line starts a new page, unless nothing is printed on this page yet
//   "0"  one blank line before the line, "-" two
//   "+"  the line is printed over the line before and does not move the position
//   any other character, and an empty line: single spacing
// Blank lines, the ones that "0" and "-" add included, move the position and
// are dropped at the top of a page when the layout discards blanks. A form
// feed ends the page after its line. A page that reaches its foot ends
// before the next line that is not an overprint, so an underline stays with
// the line it underlines. False when a new page's font was refused
// (reported by SetPrinterFont).
bool PrintAsaLines(platform::InputFile& file, const std::int16_t& index) {
  LinePlacer page(index);
  bool full = false;  // the page has reached its foot
  const auto newPage = [&] {
    full = false;
    return page.NewPage();
  };
  // One line at the current position, as in PrintPlainLines.
  const auto printLine = [&](const std::string& text) {
    if (full && !newPage()) return false;
    page.Place(text);
    full = page.Full();
    return true;
  };

  static const std::string blankLine;
  std::string line;
  line.reserve(1024);
  char terminator = 0;
  while (!file.AtEnd()) {
    ReadTextLineInto(file, line, terminator);
    const char control = line.empty() ? ' ' : line.front();
    if (!line.empty()) line.erase(0, 1);
    if (control == '1' && (page.Printed() || full) && !newPage()) return false;
    const int blanksBefore = control == '0' ? 1 : control == '-' ? 2 : 0;
    for (int b = 0; b < blanksBefore; ++b)
      if (!printLine(blankLine)) return false;
    if (control == '+') {
      page.Overprint(line);
    } else if (!printLine(line)) {
      return false;
    }
    if (terminator == '\f' && !newPage()) return false;
  }
  return true;
}

}  // namespace

std::string FontErrorText(int number, const std::string& text) {
  std::string message = "Error setting fonts on printer" + NL + NL +
                        "Error number : " + std::to_string(number) + NL + QUOTE + text + QUOTE;
  if (number == ERR_INVALID_PROPERTY)
    message += NL + NL + "This probably means that your printer can't use the font you selected." + NL +
               "Please choose a new font from the Setup dialog.";
  return message;
}

std::string PrintingErrorText(int number, const std::string& text) {
  return "Error number " + std::to_string(number) + " encountered during printing" + NL + NL + QUOTE + text +
         QUOTE;
}

std::int16_t SetPrinterFont(const std::int16_t& index) {
  std::int16_t result = VB_FALSE;
  int number = 0;
  std::string text;
  try {
    const LayoutSettings& layout = LayoutAt(index);
    platform::PrintDevice& printer = platform::Printer();
    printer.SetFontName(TrimTrailingBlanks(layout.FontName));
    printer.SetFontSize(layout.FontSize);
    printer.SetFontBold(layout.Bold == 1);
    result = VB_TRUE;
  } catch (...) {
    const RuntimeError e = CaughtError();
    // A job out of files or memory has not had its font refused: that is a
    // printing error, which the caller reports.
    if (e.number() == ERR_TOO_MANY_FILES || e.number() == ERR_OUT_OF_MEMORY) throw e;
    number = e.number();
    text = e.text() + " (" + FontOfLayout(index) + ")";
  }
  if (result != VB_TRUE) MsgBox(FontErrorText(number, text), MB_OK | MB_ICONEXCLAMATION, APP_TITLE);
  return result;
}

std::int16_t StartNewPage(const std::int16_t& index) {
  platform::PrintDevice& printer = platform::Printer();
  printer.NewPage();
  const std::int16_t r = SetPrinterFont(index);
  printer.SetCurrentY(LayoutAt(index).TopMargin);
  return r;
}

void PrintLine(const std::string& text, const std::int16_t& index) {
  platform::PrintDevice& printer = platform::Printer();
  printer.SetCurrentX(LayoutAt(index).LeftMargin);
  printer.Print(text);
}

std::int16_t PrintFile(const std::string& name, const std::int16_t& index) {
  std::unique_ptr<platform::InputSource> input;
  try {
    input = std::make_unique<platform::InputSource>(name);
  } catch (...) {
    const RuntimeError e = CaughtError();
    try {
      MsgBox(PrintingErrorText(e.number(), e.text()), MB_OK | MB_ICONEXCLAMATION, APP_TITLE);
    } catch (...) {
    }
    return VB_FALSE;
  }
  return PrintFile(*input, name, index);
}

std::int16_t PrintFile(const platform::InputSource& input, const std::string& name,
                       const std::int16_t& index) {
  std::int16_t result = VB_FALSE;
  std::int16_t n = 0;
  int number = 0;
  std::string text;
  try {
    n = platform::FreeFile();
    platform::OpenForInput(n, input, INPUT_BUFFER_SIZE);
    platform::PrintDevice& printer = platform::Printer();
    if (!printer.IsOpen()) printer.SetDocumentName(BaseName(name));

    if (SetPrinterFont(index) != VB_TRUE) {
      platform::CloseFile(n);
      return PRINT_FONT_ERROR;
    }

    int answer = IDYES;
    if (DebugMode != 0)
      answer = MsgBox("Do you really want to print the file?", MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2,
                      "Debug");

    if (answer == IDYES) {
      const LayoutSettings& layout = LayoutAt(index);
      printer.SetScaleMode(platform::SCALE_INCHES);
      printer.SetCurrentY(layout.TopMargin);
      // A file with ASA carriage control is printed by a loop of its own.
      // Either loop prints the file in runs that each begin a page afresh
      // (after a form feed, or at an ASA "1"), a long file's runs side by
      // side (PrintRuns); each run starts at the top margin.
      platform::InputFile& file = platform::InputFileAt(n);
      const bool asa = CarriageControl == CARRIAGE_ASA;
      const double top = layout.TopMargin;
      const bool done = printer.PrintRuns(
          file, asa ? platform::RunStart::AFTER_FORM_FEED_ASA : platform::RunStart::AFTER_FORM_FEED,
          [&](platform::InputFile& run) {
            platform::Printer().SetCurrentY(top);
            return asa ? PrintAsaLines(run, index) : PrintPlainLines(run, index);
          });
      if (!done) {
        printer.EndDoc();
        platform::CloseFile(n);
        return PRINT_FONT_ERROR;
      }
      printer.EndDoc();
    }
    result = answer == IDYES ? VB_TRUE : PRINT_DECLINED;
  } catch (...) {
    const RuntimeError e = CaughtError();
    number = e.number();
    text = e.text();
  }
  if (number != 0) {
    result = VB_FALSE;
    try {
      MsgBox(PrintingErrorText(number, text), MB_OK | MB_ICONEXCLAMATION, APP_TITLE);
    } catch (...) {
    }
  }
  try {
    if (n > 0) platform::CloseFile(n);
  } catch (...) {
  }
  return result;
}
