// Page output through the print device and a stand-in PDF printer driver,
// read back with poppler and qpdf.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <regex>

#include "platform/errors.h"
#include "platform/exit.h"
#include "platform/msgbox.h"
#include "platform/oem.h"
#include "platform/print/pdf_font.h"
#include "platform/print/printdev.h"
#include "platform/progdir.h"
#include "quodex/job/page_output.h"
#include "quodex/settings/helpers.h"
#include "quodex/settings/settings.h"
#include "tests/support/print_helpers.h"

using namespace printtest;
namespace fs = std::filesystem;

namespace {

// One message box as the handler in SetUp caught it. The tests check how many there are as well as
// their text, so an extra box fails a test just as a missing one does.
struct Box {
  std::string text;
  int style;
  std::string title;
};

// Gives a test its own folders: `prog` holds the driver and WIN.INI, `out` receives the PDFs and
// `in` holds the job file. The settings, the printer device, the message box handler and the
// environment belong to the process and outlast a test, so SetUp puts them into a known state and
// TearDown closes the printer and removes the handler.
class PageOutput : public ::testing::Test {
 protected:
  testsupport::TempDir prog, out, in;
  std::vector<Box> boxes;
  // Reply to a yes/no question; a box without the MB_YESNO bits gets IDOK whatever stands here.
  // Set it before printing, since the handler reads it at the moment the box appears.
  int answer = IDOK;

  void SetUp() override {
    fs::copy_file(TEST_DRIVER, prog / "TESTPDF.DRV");
    testsupport::WriteFile(prog / "WIN.INI", "[windows]\ndevice=Test Printer,TESTPDF,FILE:\n");
    platform::OverrideProgramDirectory(prog.path(), "quodex");
    InitGlobals();
    ResetSettingsModel();
    // Expected positions in the tests are worked out from these values. Margins are in inches and
    // 0.5 becomes 36 points at 72 to the inch. A test then changes just the fields it is about,
    // mostly in Layouts[0], the layout PrintJob takes by default.
    for (auto& l : Layouts) {
      l.FontName = FixedFontName("Courier New");
      l.FontSize = 10;
      l.Bold = 0;
      l.Orientation = 1;
      l.LeftMargin = 0.5f;
      l.TopMargin = 0.5f;
      l.BottomMargin = 0.5f;
      l.DiscardBlanks = 1;
    }
    DebugMode = 0;
    // Environment variables stay set for the life of the process. Without this, the landscape
    // orientation or the full spool device of one test would carry over into the next.
    for (const char* v :
         {"QDX_TEST_ORIENT", "QDX_TEST_PAPER", "QDX_TEST_INSET", "QDX_TEST_SPOOL", "QDX_TEST_UNREACHABLE"})
      unsetenv(v);
    setenv("QDX_TEST_OUT", out.path().c_str(), 1);
    // The handler holds a pointer to this fixture, so TearDown has to take it out before the
    // fixture is destroyed.
    platform::SetMessageBoxHandler([this](const std::string& text, int style, const std::string& title) {
      boxes.push_back({text, style, title});
      return (style & MB_YESNO) ? answer : IDOK;
    });
  }

  void TearDown() override {
    // Closes a document the test left open while the output folder and the message box handler are
    // still there. The check after it keeps an open document from leaking into the next test.
    platform::RunProgramEndWork();
    EXPECT_FALSE(platform::Printer().IsOpen());
    platform::SetMessageBoxHandler({});
  }

  // Prints `content` as job.txt with layout `index`; the PDF's path.
  std::string PrintJob(const std::string& content, std::int16_t index = 0, std::int16_t expected = VB_TRUE) {
    // The job name is fixed, so the PDF name is too. A test that prints more than once removes the
    // old PDF first, or it could read the earlier output. A wrong result code is recorded as a
    // failure but the path still comes back, whether or not a PDF was written.
    const std::string name = in / "job.txt";
    testsupport::WriteFile(name, content);
    EXPECT_EQ(PrintFile(name, index), expected);
    return out / "job.txt.pdf";
  }

  // Line height of layout `index` in points.
  double LineHeight(std::int16_t index = 0) const {
    // Uses the font's Windows ascent plus descent, scaled from font units to the point size; this
    // is the distance the tests expect between two lines. The layout is read at the time of the
    // call, so set FontSize and Bold before asking. The stored font name is cut of its trailing
    // blanks before the lookup, and bold means exactly 1.
    const auto& l = Layouts[static_cast<std::size_t>(index)];
    const auto* f = platform::pdf::ResolveFont(TrimTrailingBlanks(l.FontName), l.Bold == 1);
    return static_cast<double>(f->winAscent + f->winDescent) / f->unitsPerEm * l.FontSize;
  }

  // Lists whatever is in the output folder, so a check for "nothing written" also catches a
  // leftover under an unexpected name.
  std::vector<std::string> OutputFiles() const {
    std::vector<std::string> files;
    for (const auto& e : fs::directory_iterator(out.path())) files.push_back(e.path().filename().string());
    return files;
  }
};

std::string Repeat(const std::string& line, int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += line + "\n";
  return s;
}

// The lines of a page's text, without the empty ones at its end.
std::vector<std::string> TextLines(const std::string& pdf, int page) {
  // Empty lines between text lines stay in the result, so an index into it still tells the line's
  // place among them.
  auto lines = Lines(PageText(pdf, page));
  while (!lines.empty() && lines.back().empty()) lines.pop_back();
  return lines;
}

}  // namespace

TEST_F(PageOutput, GeneratedListingReadsBackLineForLine) {
  // Lines of printable ASCII and OEM letters, with tabs and carriage returns
  // that the reader drops, and a form feed every 37 lines; all narrower than
  // the page (10 points: 6 points a character, 93 on the page).
  std::mt19937 rng(42);
  const std::string oemLetters = "\x81\x82\x84\x8E\x94\x99\x9A\xA4\xA5\xE1";
  std::string input;
  std::vector<std::vector<std::string>> pages(1);
  for (int i = 1; i <= 150; ++i) {
    // The number makes each line unique, so a lost or swapped line shows up in the comparison, and
    // it keeps a line of random length 0 from being blank and dropped.
    std::string kept = "L" + std::to_string(i) + ":";
    // mt19937 yields the same numbers with any standard library, while the results of the standard
    // distributions may differ. Plain remainders therefore keep the generated text, and with it
    // the widest line, the same everywhere.
    const int len = static_cast<int>(rng() % 70);
    for (int k = 0; k < len; ++k) {
      const unsigned r = rng() % 100;
      // 33 to 126 is printable ASCII without the blank. Blanks come from the next line alone, at
      // most one after a character, so no run of blanks arises that text extraction could render
      // differently.
      kept += r < 5 ? oemLetters[rng() % oemLetters.size()] : static_cast<char>(33 + rng() % 94);
      if (r > 90) kept += ' ';
    }
    std::string raw = kept;
    // The tab goes into the raw line but not into `kept`, from which the expected text is built:
    // the test passes only if the reader drops it.
    raw.insert(raw.size() / 2, "\t");
    // On every 37th line the form feed stands in place of the newline, so it has to end the line
    // as well as the page.
    input += raw + ((i % 37 == 0) ? "\r\f" : "\r\n");
    std::string ansi = kept;
    // Builds the expected text: OEM to ANSI in place, byte for byte, then without trailing blanks,
    // which leave nothing to read back, then as UTF-8 to match the extracted text.
    OemToAnsiBuff(ansi.data(), ansi.size());
    while (!ansi.empty() && ansi.back() == ' ') ansi.pop_back();
    pages.back().push_back(Utf8FromAnsi(ansi));
    if (i % 37 == 0) pages.emplace_back();
  }
  if (pages.back().empty()) pages.pop_back();
  const std::string pdf = PrintJob(input);
  EXPECT_TRUE(boxes.empty());
  std::string report;
  ASSERT_TRUE(QpdfCheck(pdf, &report)) << report;
  ASSERT_EQ(PageCount(pdf), static_cast<int>(pages.size()));
  for (std::size_t p = 0; p < pages.size(); ++p) {
    const auto got = TextLines(pdf, static_cast<int>(p + 1));
    EXPECT_EQ(got, pages[p]) << "page " << p + 1;
  }
  // Six capitals and a plus sign are the tag PDF puts before the name of a subset font. The two
  // "yes" columns say that the font is embedded and that it is a subset.
  EXPECT_TRUE(
      std::regex_search(Fonts(pdf), std::regex("[A-Z]{6}\\+LiberationMono +TrueType +WinAnsi +yes +yes")));
}

TEST_F(PageOutput, PageCountAndShapeFollowLayout) {
  struct Case {
    int orientation;
    std::int16_t size;
    float top, bottom;
    int lines;
  };
  // The last case sits just past a page boundary: 595.28 points of height at 12 points and no
  // margins take 44 lines, so 45 lines need a second page.
  for (const Case c : {Case{1, 10, 0.5f, 0.5f, 200}, Case{2, 7, 0.3f, 0.4f, 200}, Case{1, 6, 1.0f, 2.0f, 333},
                       Case{2, 12, 0.0f, 0.0f, 45}}) {
    SCOPED_TRACE(testing::Message() << "orientation " << c.orientation << " size " << c.size);
    // The page shape comes from this variable, which stands for the printer's own orientation;
    // Layouts[0].Orientation stays 1 in all four cases.
    setenv("QDX_TEST_ORIENT", std::to_string(c.orientation).c_str(), 1);
    Layouts[0].FontSize = c.size;
    Layouts[0].TopMargin = c.top;
    Layouts[0].BottomMargin = c.bottom;
    fs::remove(out / "job.txt.pdf");
    const std::string pdf = PrintJob(Repeat("Some listing line 0123456789", c.lines));
    const double height = (c.orientation == 2 ? 595.28 : 841.89) / 72;
    const double h = LineHeight() / 72;
    // Lines on a page: the first j with top + j * h + bottom >= height.
    const int perPage = static_cast<int>(std::ceil((height - c.bottom - c.top) / h - 1e-9));
    EXPECT_EQ(PageCount(pdf), (c.lines + perPage - 1) / perPage);
    const auto [w, hgt] = PageSize(pdf);
    EXPECT_EQ(w > hgt, c.orientation == 2);
    EXPECT_NEAR(std::max(w, hgt), 841.89, 0.5);
    // Page 1 must be completely filled, so a case needs at least as many lines as fit on one page.
    EXPECT_EQ(static_cast<int>(TextLines(pdf, 1).size()), perPage);
  }
}

TEST_F(PageOutput, FirstLineAtTopAndLeftMarginsWithAndWithoutDiscarding) {
  const auto* face = platform::pdf::ResolveFont("Courier New", false);
  // pdftotext puts a word's top at baseline - ascent, with the ascent from
  // the font descriptor (hhea ascender); the device puts the baseline at
  // Y + winAscent. Positions are written to 1/100 point.
  const double shift = static_cast<double>(face->winAscent - face->ascender) / face->unitsPerEm * 10;
  for (std::int16_t discard : {1, 0}) {
    SCOPED_TRACE(discard);
    Layouts[0].DiscardBlanks = discard;
    Layouts[0].TopMargin = 0.7f;
    Layouts[0].LeftMargin = 1.25f;
    fs::remove(out / "job.txt.pdf");
    // The job opens with three lines that count as blank: an empty one, one of blanks and one with
    // a tab, which the reader drops.
    const std::string pdf = PrintJob("\n   \n\t\nFirst line\nSecond\n\n  \nAfter two blanks\n");
    const auto words = Words(pdf);
    ASSERT_GE(words.size(), 4u);
    // 0.7 inch is 50.4 points. With discarding the three blank lines vanish and the text starts
    // there; without it they push the text down by three line heights.
    const double top = 0.7 * 72 + (discard == 1 ? 0 : 3 * LineHeight());
    EXPECT_EQ(words[0].text, "First");
    EXPECT_NEAR(words[0].yMin, top + shift, 0.05);
    EXPECT_NEAR(words[0].xMin, 1.25 * 72, 0.05);
    EXPECT_NEAR(words[2].yMin - words[0].yMin, LineHeight(), 0.05);  // "Second" one line below
    // Blank lines inside the page are printed (they move the position).
    EXPECT_EQ(words[3].text, "After");
    EXPECT_NEAR(words[3].yMin - words[0].yMin, 4 * LineHeight(), 0.05);
  }
}

TEST_F(PageOutput, BoldOnlyForOne) {
  // 2 is in the list to show that the flag is compared with 1 and not merely tested for being
  // nonzero.
  for (std::int16_t bold : {1, 2, 0}) {
    Layouts[0].Bold = bold;
    fs::remove(out / "job.txt.pdf");
    const std::string fonts = Fonts(PrintJob("Bold or not\n"));
    EXPECT_EQ(fonts.find("LiberationMono-Bold") != std::string::npos, bold == 1) << fonts;
  }
}

TEST_F(PageOutput, OemCharactersPrintAsTheirAnsiCounterparts) {
  // The last three bytes are box-drawing characters, which the ANSI set lacks; they are expected
  // as the look-alikes +=+.
  const std::string pdf = PrintJob("M\x81nchen \x84\x94\x9A \xE1 \xC9\xCD\xBB\n");
  EXPECT_EQ(TextLines(pdf, 1),
            std::vector<std::string>{"M\xC3\xBCnchen \xC3\xA4\xC3\xB6\xC3\x9C \xC3\x9F +=+"});
}

TEST_F(PageOutput, FormFeedsEndPagesWithoutBlankSheets) {
  struct Case {
    std::string input;
    std::vector<std::string> firstLines;  // first line of each page
  };
  // A form feed at the top of a page that has no text yet must not give a sheet. In "A\f   \fB"
  // the blank line is discarded, so the second form feed still finds the page empty. "C" in the
  // first case has no newline and must print all the same.
  for (const Case& c : {
           Case{"A\fB\nb\fC", {"A", "B", "C"}},
           Case{"\fFirst after a leading form feed\n", {"First after a leading form feed"}},
           Case{"\f\f\fA\n", {"A"}},
           Case{"A\f   \fB\n", {"A", "B"}},  // a blank line with a form feed at the top of a page
           Case{"A\f\n\nB\n", {"A", "B"}},
       }) {
    SCOPED_TRACE(c.input);
    fs::remove(out / "job.txt.pdf");
    const std::string pdf = PrintJob(c.input);
    ASSERT_EQ(PageCount(pdf), static_cast<int>(c.firstLines.size()));
    for (std::size_t p = 0; p < c.firstLines.size(); ++p)
      EXPECT_EQ(TextLines(pdf, static_cast<int>(p + 1)).at(0), c.firstLines[p]);
  }
  // With discarding off a blank page still carries no ink: no sheet either.
  Layouts[0].DiscardBlanks = 0;
  fs::remove(out / "job.txt.pdf");
  // The sheets are A and B. The leading form feed and the page holding two blank lines add none,
  // although the blank lines moved the position.
  EXPECT_EQ(PageCount(PrintJob("\fA\f\n\n\fB\n")), 2);
  EXPECT_TRUE(boxes.empty());
}

TEST_F(PageOutput, RefusedFontReports) {
  struct Case {
    std::string face;
    std::int16_t size;
    bool unreachable;
    int number;
  };
  // The first five cases are refused for the font's name or size: unknown, overlong, zero,
  // negative and above the limit, where 1001 is too much. The last has a good font but a printer
  // that can't be reached, so it carries another number and no advice to pick a new font.
  for (const Case& c : {Case{"No Such Face", 10, false, 380}, Case{std::string(100, 'X'), 10, false, 380},
                        Case{"Courier New", 0, false, 380}, Case{"Courier New", -5, false, 380},
                        Case{"Courier New", 1001, false, 380}, Case{"Courier New", 10, true, 482}}) {
    SCOPED_TRACE(c.face + " " + std::to_string(c.size));
    boxes.clear();
    Layouts[0].FontName = FixedFontName(c.face);
    Layouts[0].FontSize = c.size;
    if (c.unreachable) setenv("QDX_TEST_UNREACHABLE", "1", 1);
    PrintJob("text\n", 0, PRINT_FONT_ERROR);
    unsetenv("QDX_TEST_UNREACHABLE");
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].style, MB_OK | MB_ICONEXCLAMATION);
    EXPECT_EQ(boxes[0].title, APP_TITLE);
    // rfind with start position 0 finds a match at the very beginning or nowhere, which makes this
    // a "starts with" test. The description after the quote mark is left open here; FontErrorText
    // below is checked in full.
    EXPECT_EQ(
        boxes[0].text.rfind(
            "Error setting fonts on printer\n\r\n\rError number : " + std::to_string(c.number) + "\n\r\"", 0),
        0u)
        << boxes[0].text;
    EXPECT_EQ(boxes[0].text.find("This probably means") != std::string::npos, c.number == 380);
    // A document left open is written when the program ends, so the folder is checked after that
    // work has run. Checked earlier, it could look empty just because the output was still
    // pending.
    platform::RunProgramEndWork();
    EXPECT_TRUE(OutputFiles().empty());
  }
  EXPECT_EQ(FontErrorText(380, "Invalid property value"),
            "Error setting fonts on printer\n\r\n\rError number : 380\n\r\"Invalid property value\"\n\r\n\r"
            "This probably means that your printer can't use the font you selected.\n\r"
            "Please choose a new font from the Setup dialog.");
  EXPECT_EQ(FontErrorText(482, "Printer error"),
            "Error setting fonts on printer\n\r\n\rError number : 482\n\r\"Printer error\"");
  EXPECT_EQ(PrintingErrorText(61, "Disk full"),
            "Error number 61 encountered during printing\n\r\n\r\"Disk full\"");
}

TEST_F(PageOutput, TheDeviceTakesExactlyTheFacesTheFontDialogOffers) {
  auto faces = platform::pdf::PrintableFamilies(false);
  ASSERT_FALSE(faces.empty());
  // These names may or may not be installed on the machine, and some are aliases. The expected
  // result is therefore taken from ResolvedFamily and not written down: an empty family must go
  // with a refusal, a found one with acceptance.
  for (const char* other :
       {"Courier New", "Arial", "Monospace", "Sans Serif", "Nimbus Mono PS [urw]", "No Such Face"})
    faces.emplace_back(other);
  for (const auto& face : faces) {
    SCOPED_TRACE(face);
    const bool offered = !platform::pdf::ResolvedFamily(face).empty();
    bool taken = true;
    try {
      platform::Printer().SetFontName(face);
    } catch (const RuntimeError& e) {
      EXPECT_EQ(e.number(), ERR_INVALID_PROPERTY);
      taken = false;
    }
    EXPECT_EQ(taken, offered);
  }
}

TEST_F(PageOutput, TheDocumentGoesToThePrinterWhoseOrientationIsSet) {
  // The driver file is found as the orientation access finds it: a name that
  // ends in ".drv" in any case is taken as it stands.
  fs::rename(prog / "TESTPDF.DRV", prog / "TESTPDF.drv");
  // On a file system that tells case apart, adding a second extension or changing the case would
  // miss the renamed file. SetUp's entry, plain TESTPDF, covers the other way, where the extension
  // has to be added.
  testsupport::WriteFile(prog / "WIN.INI", "[windows]\ndevice=Test Printer,TESTPDF.drv,FILE:\n");
  EXPECT_EQ(PageCount(PrintJob("text\n")), 1);
  EXPECT_TRUE(boxes.empty());
}

TEST_F(PageOutput, TinyAndHugeSizesPrint) {
  Layouts[0].FontSize = 1;
  EXPECT_EQ(PageCount(PrintJob(Repeat("tiny", 10))), 1);
  fs::remove(out / "job.txt.pdf");
  Layouts[0].FontSize = 500;  // 7.9 inches a line: the second one runs off the page's foot
  // The first line starts at 0.5 inch and the second at 8.4. Adding the bottom margin gives 8.9,
  // still less than the 11.69 inches of paper, so the second stays on page 1. The third would
  // start at 16.3 and goes to page 2.
  EXPECT_EQ(PageCount(PrintJob("A\nB\nC\n")), 2);
  EXPECT_TRUE(boxes.empty());
}

TEST_F(PageOutput, DebugQuestionAnsweredNoPrintsNothing) {
  DebugMode = 1;
  answer = IDNO;
  PrintJob("text\n", 0, PRINT_DECLINED);
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, "Do you really want to print the file?");
  EXPECT_EQ(boxes[0].title, "Debug");
  // MB_DEFBUTTON2 makes No the default, so pressing Enter does not print.
  EXPECT_EQ(boxes[0].style, MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2);
  platform::RunProgramEndWork();
  EXPECT_TRUE(OutputFiles().empty());
  answer = IDYES;
  EXPECT_EQ(PageCount(PrintJob("text\n")), 1);
}

TEST_F(PageOutput, DiskFullAbandonsTheDocument) {
  // Writes to /dev/full fail with "no space left on device", which gives a full disk without
  // filling one.
  setenv("QDX_TEST_SPOOL", "/dev/full", 1);
  for (const char* threads : {"0", "3"}) {
    SCOPED_TRACE(threads);
    boxes.clear();
    setenv("QUODEX_DEFLATE_THREADS", threads, 1);
    // Lines of 132 characters are wider than the page and get clipped without a message, so the
    // one box expected below is the disk error. Both thread settings must report it once and leave
    // neither an open document nor a file.
    PrintJob(Repeat(std::string(132, 'x'), 2000), 0, VB_FALSE);
    unsetenv("QUODEX_DEFLATE_THREADS");
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, PrintingErrorText(61, "Disk full"));
    EXPECT_FALSE(platform::Printer().IsOpen());
    EXPECT_TRUE(OutputFiles().empty());
  }
}

// The lines of the page contents, uncompressed.
std::string Contents(const std::string& pdf) {
  // Text extraction leaves out what lies off the sheet. In qpdf's uncompressed form the strings
  // can be searched for directly, as in "(second)", which shows that a line was drawn even where
  // it can't be seen.
  return Shell("qpdf --qdf --object-streams=disable " + Quote(pdf) + " -");
}

TEST_F(PageOutput, MarginsOffThePageDrawWhereTheLayoutPutsThem) {
  // A top margin below the page: each line on a page of its own, off the
  // sheet, and the job goes on to the end.
  Layouts[0].TopMargin = 20;
  std::string pdf = PrintJob("first\nsecond\n");
  EXPECT_TRUE(boxes.empty());
  EXPECT_EQ(PageCount(pdf), 2);
  EXPECT_NE(Contents(pdf).find("(second)"), std::string::npos);
  fs::remove(pdf);

  // A negative bottom margin runs the lines off the paper's foot, all on
  // the first page.
  Layouts[0].TopMargin = 0.5f;
  Layouts[0].BottomMargin = -30;
  // 200 lines take about 31.5 inches. With 0.5 at the top and -30 at the bottom the sum is about
  // 2, far less than the paper's height, so no page break comes.
  pdf = PrintJob(Repeat("line", 199) + "last line\n");
  EXPECT_TRUE(boxes.empty());
  EXPECT_EQ(PageCount(pdf), 1);
  const auto visible = TextLines(pdf, 1);
  EXPECT_GT(visible.size(), 60u);
  EXPECT_EQ(visible.back(), "line");  // the rest is below the paper
  EXPECT_NE(Contents(pdf).find("(last line)"), std::string::npos);
  fs::remove(pdf);

  // A negative left margin and a line wider than the page are clipped, silently.
  Layouts[0].BottomMargin = 0.5f;
  Layouts[0].LeftMargin = -0.3f;
  pdf = PrintJob("ABCDEFGHIJ" + std::string(300, 'w') + "\n");
  EXPECT_TRUE(boxes.empty());
  const auto words = Words(pdf);
  ASSERT_EQ(words.size(), 1u);
  // A, B and C lie left of the paper; D is cut by its edge.
  EXPECT_EQ(words[0].text.substr(0, 10), "DEFGHIJwww");
  // The line starts at -21.6 points and a character is 6 wide, so D runs from -3.6 to 2.4 and is
  // the first to touch the paper.
  EXPECT_NEAR(words[0].xMin, -0.3 * 72 + 3 * 6, 0.05);
}

TEST_F(PageOutput, ADocumentLeftOpenComesOutWhenTheProgramEnds) {
  // Drives the device directly, without PrintFile, so nothing ends the document before the
  // program-end work does. The document name gives the PDF its name.
  platform::Printer().SetDocumentName("open.txt");
  platform::Printer().SetFontName("Courier New");
  platform::Printer().Print("kept");
  platform::Printer().NewPage();
  platform::Printer().Print("kept too");
  ASSERT_TRUE(platform::Printer().IsOpen());
  platform::RunProgramEndWork();
  const std::string pdf = out / "open.txt.pdf";
  EXPECT_EQ(PageCount(pdf), 2);
  EXPECT_EQ(TextLines(pdf, 2), std::vector<std::string>{"kept too"});
}

TEST_F(PageOutput, ListingLooksRightAsAPicture) {
  setenv("QDX_TEST_ORIENT", "2", 1);
  Layouts[0].FontSize = 7;
  Layouts[0].Orientation = 2;
  std::string input;
  for (int i = 1; i <= 70; ++i) {
    char head[64];
    std::snprintf(head, sizeof head, "%05d  ACCOUNT %-10d  ", i, i * 7919);
    std::string line = head;
    while (line.size() < 132) line += static_cast<char>('A' + line.size() % 26);
    input += line + "\n";
  }
  const std::string pdf = PrintJob(input);
  const std::string png = std::string(PRINT_ARTIFACTS) + "/listing-page1";
  int status = -1;
  // The picture is for looking at; the test itself checks just that the page can be rendered. With
  // -singlefile no page number is added, so the file is exactly the given name plus ".png".
  Shell("pdftoppm -r 60 -f 1 -l 1 -png -singlefile " + Quote(pdf) + " " + Quote(png), &status);
  EXPECT_EQ(status, 0);
  EXPECT_TRUE(testsupport::Exists(png + ".png"));
}

// Mainframe print files: ASA carriage control and the sender's code page.
namespace {

// Runs the same fixture with column 1 read as ASA carriage control. Job lines in these tests
// therefore need a control character in front, a blank for ordinary single spacing.
class MainframePageOutput : public PageOutput {
 protected:
  void SetUp() override {
    // The base comes first because it resets the settings; a carriage control set before it could
    // be lost.
    PageOutput::SetUp();
    CarriageControl = CARRIAGE_ASA;
  }
  void TearDown() override {
    // Puts the global settings back, or later tests would have the first character of their lines
    // taken as a control.
    CarriageControl = CARRIAGE_NONE;
    CodePage = CODE_PAGE_437;
    PageOutput::TearDown();
  }

  // Where pdftotext puts the top of a word printed at the top margin.
  double TopY() const {
    const auto* face = platform::pdf::ResolveFont("Courier New", false);
    return Layouts[0].TopMargin * 72 +
           static_cast<double>(face->winAscent - face->ascender) / face->unitsPerEm * Layouts[0].FontSize;
  }
};

// The first word `text` of page `page`; fails the test when there is none.
Word Find(const std::string& pdf, const std::string& text, int page = 1) {
  // Compares whole words, so underlines of different lengths can be told apart. After a failure it
  // returns a word of zeros, and the caller's position checks then fail too instead of stopping
  // the test.
  for (const Word& w : Words(pdf, page))
    if (w.text == text) return w;
  ADD_FAILURE() << "no word " << text << " on page " << page;
  return {0, 0, 0, 0, ""};
}

// The words of page `page` on the line whose top is nearest the page's top,
// joined by single blanks.
std::string FirstLine(const std::string& pdf, int page) {
  auto words = Words(pdf, page);
  if (words.empty()) return "";
  double top = words[0].yMin;
  for (const Word& w : words) top = std::min(top, w.yMin);
  std::vector<Word> line;
  for (const Word& w : words)
    if (std::abs(w.yMin - top) < 0.01) line.push_back(w);
  // Words are put in order by their left edge, because the order in which they were drawn need not
  // be the reading order.
  std::sort(line.begin(), line.end(), [](const Word& a, const Word& b) { return a.xMin < b.xMin; });
  std::string text;
  for (const Word& w : line) text += (text.empty() ? "" : " ") + w.text;
  return text;
}

std::string Fixture(const std::string& name) {
  return testsupport::ReadFile(std::string(MAINFRAME_FIXTURES) + "/" + name);
}

}  // namespace

TEST_F(MainframePageOutput, JobLogIn850AndUtf8) {
  std::vector<std::string> texts;
  for (const auto& [file, page] :
       {std::pair{"joblog-850.asa", CODE_PAGE_850}, std::pair{"joblog-utf8.asa", CODE_PAGE_UTF8}}) {
    SCOPED_TRACE(file);
    CodePage = page;
    fs::remove(out / "job.txt.pdf");
    const std::string pdf = PrintJob(Fixture(file));
    std::string report;
    ASSERT_TRUE(QpdfCheck(pdf, &report)) << report;
    // "1" starts each page; the first one gives no empty sheet before it.
    ASSERT_EQ(PageCount(pdf), 2);
    EXPECT_EQ(FirstLine(pdf, 1), "QDXSYS1 J O B L O G -- N O D E Z\xC3\x9CRICH PAGE 0001");
    EXPECT_EQ(FirstLine(pdf, 2), "QDXSYS1 J O B L O G -- N O D E Z\xC3\x9CRICH PAGE 0002");
    const double h = LineHeight();
    const Word header = Find(pdf, "QDXSYS1");
    EXPECT_NEAR(header.yMin, TopY(), 0.05) << "the control column is not printed";
    EXPECT_NEAR(header.xMin, Layouts[0].LeftMargin * 72, 0.05);
    EXPECT_NEAR(Find(pdf, "QDXSYS1", 2).yMin, TopY(), 0.05);
    // "0": one blank line before; "-": two.
    const Word zero = Find(pdf, "WEDNESDAY,");
    // The "0" line skips one line and then takes its own, which is two line heights below the
    // header. In the same way "-" comes to three.
    EXPECT_NEAR(zero.yMin - header.yMin, 2 * h, 0.05);
    const Word classA = Find(pdf, "CLASS");
    const Word stepname = Find(pdf, "STEPNAME");
    EXPECT_NEAR(stepname.yMin - classA.yMin, 3 * h, 0.05);
    // "+": the underline lies on the heading and does not move the position.
    const Word underline = Find(pdf, "________");
    EXPECT_NEAR(underline.yMin, stepname.yMin, 0.01);
    EXPECT_NEAR(underline.xMin, stepname.xMin, 0.01);
    EXPECT_NEAR(Find(pdf, "EXTRACT").yMin - stepname.yMin, h, 0.05);
    EXPECT_NEAR(Find(pdf, "ELAPSED").xMin, Find(pdf, "_______").xMin, 0.01);
    // The sender's characters, converted.
    for (const char* word : {"M\xC3\x9CLLER", "S\xC3\x98RENSEN,",
                             "FA\xC3\x87"
                             "ADE",
                             "GR\xC3\x96\xC3\x9F"
                             "E",
                             "\xC2\xBD", "NAME-M\xC3\x9CLLER", "\xC2\xA3", "\xC2\xB1"})
      EXPECT_EQ(Find(pdf, word).text, word);
    for (const char* word :
         {"CAF\xC3\x89", "\xC2\xAB\xC3\xA9t\xC3\xA9\xC2\xBB", "\xC3\xA5\xC3\xA6\xC3\xB8", "\xC2\xB5s"})
      EXPECT_EQ(Find(pdf, word, 2).text, word);
    texts.push_back(Shell("pdftotext -bbox " + Quote(pdf) + " - | grep '<word'"));
  }
  // The bbox output holds each word with its coordinates, so equality here covers the positions as
  // well as the converted text.
  EXPECT_EQ(texts[0], texts[1]) << "the same text from either code page";
}

TEST_F(MainframePageOutput, ControlsAndBadInputs) {
  // Where a word must stand. `lines` counts from 0 for the line at the top margin, so a word after
  // one "0" control has 2.
  struct Placed {
    const char* word;
    int page;
    double lines;  // below the top margin, in line heights
  };
  struct Case {
    const char* what;
    std::string input;
    std::int16_t discard;
    int pages;
    std::vector<Placed> placed;
  };
  const Case cases[] = {
      {"blank and other controls single-space",
       "1A\n B\n2C\nAD\n",
       1,
       1,
       {{"A", 1, 0}, {"B", 1, 1}, {"C", 1, 2}, {"D", 1, 3}}},
      {"an empty line is a blank line", "1A\n\n B\n", 1, 1, {{"A", 1, 0}, {"B", 1, 2}}},
      {"a line of only 0 is two blank lines", "1A\n0\n B\n", 1, 1, {{"A", 1, 0}, {"B", 1, 3}}},
      {"a line of only -", "1A\n-\n B\n", 1, 1, {{"A", 1, 0}, {"B", 1, 4}}},
      {"a line of only 1 starts a page", "1A\n1\n B\n", 1, 2, {{"A", 1, 0}, {"B", 2, 0}}},
      {"... whose empty line is kept without discarding", "1A\n1\n B\n", 0, 2, {{"A", 1, 0}, {"B", 2, 1}}},
      {"a line of only +", "1A\n+\n B\n", 1, 1, {{"A", 1, 0}, {"B", 1, 1}}},
      {"+ as the very first line", "+OVER\n B\n", 1, 1, {{"OVER", 1, 0}, {"B", 1, 0}}},
      {"+ first on a page after a form feed", "1A\f+OVER\n B\n", 1, 2, {{"OVER", 2, 0}, {"B", 2, 0}}},
      {"0 and - at the top of a page are dropped when discarding",
       "0A\n-B\f-C\n",
       1,
       2,
       {{"A", 1, 0}, {"B", 1, 3}, {"C", 2, 0}}},
      {"... and kept without", "0A\n-B\f-C\n", 0, 2, {{"A", 1, 1}, {"B", 1, 4}, {"C", 2, 2}}},
      {"form feeds mixed with 1: no empty sheets",
       "1A\n B\f1C\f\f1D\n1\f E\n",
       1,
       4,
       {{"A", 1, 0}, {"C", 2, 0}, {"D", 3, 0}, {"E", 4, 0}}},
      {"1 inside a page", "1A\n B\n1C\n", 1, 2, {{"A", 1, 0}, {"B", 1, 1}, {"C", 2, 0}}},
      {"carriage returns and tabs are dropped before the control is taken",
       "\t1A\r\n\t0B\r\n",
       1,
       1,
       {{"A", 1, 0}, {"B", 1, 2}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Layouts[0].DiscardBlanks = c.discard;
    fs::remove(out / "job.txt.pdf");
    const std::string pdf = PrintJob(c.input);
    ASSERT_EQ(PageCount(pdf), c.pages);
    for (const Placed& p : c.placed) {
      const Word w = Find(pdf, p.word, p.page);
      EXPECT_NEAR(w.yMin, TopY() + p.lines * LineHeight(), 0.05) << p.word;
      EXPECT_NEAR(w.xMin, Layouts[0].LeftMargin * 72, 0.05) << p.word;
    }
  }
  EXPECT_TRUE(boxes.empty());

  // Without the setting, column 1 is text as before.
  CarriageControl = CARRIAGE_NONE;
  fs::remove(out / "job.txt.pdf");
  // If the controls were still obeyed, the 1 and the + would be missing and B would lie on A.
  const std::string pdf = PrintJob("1A\n+B\n");
  EXPECT_EQ(TextLines(pdf, 1), (std::vector<std::string>{"1A", "+B"}));
}

TEST_F(MainframePageOutput, AnUnderlineAtThePageFootStaysWithItsLine) {
  // Fill page 1 to its foot; the last line is underlined.
  const double height = 841.89 / 72;
  const int perPage = static_cast<int>(std::ceil((height - 0.5 - 0.5) / (LineHeight() / 72) - 1e-9));
  std::string input;
  for (int i = 1; i <= perPage; ++i) input += " LINE" + std::to_string(i) + "\n";
  // Page 1 is full when the underline arrives. A break made right after the last line would put
  // the underline on page 2, so the break has to wait for a line that really moves down, here
  // NEXT.
  input += "+_____\n NEXT\n";
  const std::string pdf = PrintJob(input);
  ASSERT_EQ(PageCount(pdf), 2);
  const Word last = Find(pdf, "LINE" + std::to_string(perPage));
  const Word underline = Find(pdf, "_____");
  EXPECT_NEAR(underline.yMin, last.yMin, 0.01);
  EXPECT_EQ(FirstLine(pdf, 2), "NEXT");
  EXPECT_NEAR(Find(pdf, "NEXT", 2).yMin, TopY(), 0.05);
}

TEST_F(MainframePageOutput, UnknownSettingValuesPrintAsTheDefaults) {
  // Values the settings do not know act as 437 and no carriage control.
  CodePage = 1234;
  CarriageControl = 7;
  // The leading 1 must come out as text and the byte \x81 as the 437 letter, which shows both
  // fallbacks in one line.
  const std::string pdf = PrintJob("1M\x81nchen\n");
  EXPECT_EQ(TextLines(pdf, 1), std::vector<std::string>{"1M\xC3\xBCnchen"});
}

TEST_F(MainframePageOutput, Utf8CutInTheMiddleOfACharacter) {
  // The job's file ends inside a three-byte character: "?" for each byte that
  // arrived, and the line before it is whole.
  CodePage = CODE_PAGE_UTF8;
  // The literal is split before "e" because a hex escape takes in all hex digits that follow, and
  // "\x9Fe" would be one escape. The last line ends without a newline after two bytes of a
  // three-byte sequence, and both must show as "?".
  const std::string pdf = PrintJob(
      " Gr\xC3\xBC\xC3\x9F"
      "e\n TOTAL \xE2\x82");
  EXPECT_EQ(TextLines(pdf, 1), (std::vector<std::string>{"Gr\xC3\xBC\xC3\x9F"
                                                         "e",
                                                         "TOTAL ??"}));
  EXPECT_TRUE(boxes.empty());
}

TEST_F(MainframePageOutput, JobLogLooksRightAsAPicture) {
  CodePage = CODE_PAGE_UTF8;
  const std::string pdf = PrintJob(Fixture("joblog-utf8.asa"));
  const std::string png = std::string(PRINT_ARTIFACTS) + "/joblog-page1";
  int status = -1;
  // Rendered at a higher resolution than the listing, with page 1 left among the artifacts for a
  // look by eye.
  Shell("pdftoppm -r 110 -f 1 -l 1 -png -singlefile " + Quote(pdf) + " " + Quote(png), &status);
  EXPECT_EQ(status, 0);
  EXPECT_TRUE(testsupport::Exists(png + ".png"));
}
