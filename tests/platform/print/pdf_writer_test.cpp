// The PDF writer on its own, with a page geometry given directly.
#include <gtest/gtest.h>

#include "platform/errors.h"
#include "platform/print/pdf_font.h"
#include "platform/print/pdf_syntax.h"
#include "platform/print/pdf_writer.h"
#include "tests/support/print_helpers.h"

#include <cmath>
#include <functional>
#include <random>
#include <regex>

using namespace printtest;
using platform::pdf::PdfWriter;

namespace {

const platform::pdf::FontFace& Mono(bool bold = false) {
  const auto* face = platform::pdf::ResolveFont("Courier New", bold);
  if (!face) throw std::runtime_error("no Courier New substitute installed");
  return *face;
}

}  // namespace

TEST(FontRule, MetricCompatibleSubstitutesAreAcceptedOthersRefused) {
  const auto* courier = platform::pdf::ResolveFont("Courier New", false);
  ASSERT_NE(courier, nullptr);
  EXPECT_EQ(courier->family, "Liberation Mono");
  EXPECT_FALSE(courier->bold);
  const auto* bold = platform::pdf::ResolveFont("Courier New", true);
  ASSERT_NE(bold, nullptr);
  EXPECT_TRUE(bold->bold);
  EXPECT_NE(bold->file, courier->file);
  EXPECT_EQ(platform::pdf::ResolveFont("liberation mono", false), courier);  // letter case does not matter
  EXPECT_NE(platform::pdf::ResolveFont("Arial", false), nullptr);
  EXPECT_EQ(platform::pdf::ResolveFont("No Such Face Anywhere", false), nullptr);
  EXPECT_EQ(platform::pdf::ResolveFont(std::string(100, 'A'), false), nullptr);
  EXPECT_EQ(platform::pdf::ResolveFont("", false), nullptr);
  EXPECT_EQ(platform::pdf::ResolveFont("monospace", false), nullptr);  // a generic, not a face
  // Windows text height of Liberation Mono: (winAscent + winDescent) / upm.
  EXPECT_GT(courier->winAscent, 0);
  EXPECT_GT(courier->winDescent, 0);
  EXPECT_NEAR(courier->widths['M'], 600, 1);
}

TEST(PdfWriter, StreamsPagesEmbedsSubsetAndDropsEmptyPages) {
  testsupport::TempDir dir;
  const std::string path = dir / "out.pdf";
  int opened = 0;
  {
    platform::pdf::PageGeometry g;  // A4 portrait, printable all over
    PdfWriter w(
        g,
        [&] {
          ++opened;
          return path;
        },
        "t\xC3\xA9st.txt");
    const auto& face = Mono();
    w.SetFont(&face, 10, 11.33, false);
    w.EndPage();  // nothing drawn: no page, no file yet
    EXPECT_EQ(opened, 0);
    EXPECT_FALSE(w.Text(72, 100, "      "));  // blanks carry no ink
    w.EndPage();
    EXPECT_EQ(opened, 0);
    EXPECT_TRUE(w.Text(72, 100, "Paren ( and ) and \\ back"));
    EXPECT_TRUE(w.Text(72, 111.33, "caf\xE9 \x80 \x93quoted\x94"));
    w.EndPage();
    EXPECT_EQ(opened, 1);
    EXPECT_TRUE(w.Text(72, 100, "Second page"));
    w.Finish();
    EXPECT_EQ(w.PageCount(), 2u);
  }
  std::string report;
  EXPECT_TRUE(QpdfCheck(path, &report)) << report;
  EXPECT_EQ(PageCount(path), 2);
  const auto page1 = Lines(PageText(path, 1));
  ASSERT_GE(page1.size(), 2u);
  EXPECT_EQ(page1[0], "Paren ( and ) and \\ back");
  EXPECT_EQ(page1[1], Utf8FromAnsi("caf\xE9 \x80 \x93quoted\x94"));
  EXPECT_NE(PageText(path, 2).find("Second page"), std::string::npos);
  const std::string fonts = Fonts(path);
  EXPECT_TRUE(
      std::regex_search(fonts, std::regex("[A-Z]{6}\\+LiberationMono\\s+TrueType\\s+WinAnsi\\s+yes\\s+yes")))
      << fonts;
  const std::string info = Shell("pdfinfo " + Quote(path));
  EXPECT_NE(info.find("t\xC3\xA9st.txt"), std::string::npos) << info;
}

// The document's title is the input file's name: UTF-8 when it is
// well-formed UTF-8, else the program's ANSI text (Windows-1252), never
// bytes a reader takes for other characters.
TEST(PdfWriter, TheTitleReadsAsTheNameMeantIt) {
  struct Case {
    const char* name;
    const char* title;  // as pdfinfo shows it (UTF-8)
  } cases[] = {
      {"JOB1.TXT", "JOB1.TXT"},
      {"caf\xC3\xA9 \xE2\x82\xAC.txt", "caf\xC3\xA9 \xE2\x82\xAC.txt"},  // UTF-8
      {"Gr\xF6\xDF"
       "e \x80.txt",
       "Gr\xC3\xB6\xC3\x9F"
       "e \xE2\x82\xAC.txt"},                                // Windows-1252
      {"over\xC0\xAFlong", "over\xC3\x80\xC2\xAFlong"},      // not UTF-8: overlong
      {"half\xE2\x82", "half\xC3\xA2\xE2\x80\x9A"},          // cut short
      {"\xF0\x9F\x96\xA8 print", "\xF0\x9F\x96\xA8 print"},  // beyond the BMP
      {"undefined \x81", "undefined \xEF\xBF\xBD"},
  };
  testsupport::TempDir dir;
  for (const auto& c : cases) {
    const std::string path = dir / "title.pdf";
    {
      PdfWriter w(
          {}, [&] { return path; }, c.name);
      w.SetFont(&Mono(), 10, 11, false);
      w.Text(72, 100, "x");
      w.Finish();
    }
    std::string report;
    EXPECT_TRUE(QpdfCheck(path, &report)) << report;
    const std::string info = Shell("pdfinfo -enc UTF-8 " + Quote(path));
    const std::size_t at = info.find("Title:");
    ASSERT_NE(at, std::string::npos) << info;
    const std::size_t from = info.find_first_not_of(' ', at + 6);
    EXPECT_EQ(info.substr(from, info.find('\n', at) - from), c.title) << c.name;
  }
}

// Writes `pages` pages reading "Page <n>", page n in `face(n)`.
void WritePages(const std::string& path, int pages, int workers,
                const std::function<const platform::pdf::FontFace&(int)>& face) {
  PdfWriter w(
      {}, [&] { return path; }, "t", 1, workers);
  for (int page = 1; page <= pages; ++page) {
    w.SetFont(&face(page), 10, 11, false);
    w.Text(72, 100, "Page " + std::to_string(page));
    w.EndPage();
  }
  w.Finish();
}

// The document at `path` is sound and has those pages, in order.
void ExpectPages(const std::string& path, int pages) {
  std::string report;
  ASSERT_TRUE(QpdfCheck(path, &report)) << report;
  ASSERT_EQ(PageCount(path), pages);
  for (int page = 1; page <= pages; ++page)
    EXPECT_EQ(Lines(PageText(path, page)).at(0), "Page " + std::to_string(page));
}

TEST(PdfWriter, PagesStayInOrderAcrossFontChangesWithAndWithoutWorkers) {
  // A face that comes in mid-document takes object numbers between pages.
  testsupport::TempDir dir;
  for (int workers : {0, 2}) {
    SCOPED_TRACE(workers);
    const std::string path = dir / ("out" + std::to_string(workers) + ".pdf");
    WritePages(path, 12, workers,
               [](int page) -> const platform::pdf::FontFace& { return Mono(page >= 5 && page % 2 == 1); });
    ExpectPages(path, 12);
  }
}

// Deflating the one page of a short job costs it more than the bytes it
// saves: that page is kept as it is. With a second page both are deflated,
// the first one written before the second as always.
TEST(PdfWriter, OnlyTheOnePageOfAOnePageDocumentIsKeptUndeflated) {
  testsupport::TempDir dir;
  for (int pages : {1, 2}) {
    SCOPED_TRACE(pages);
    const std::string path = dir / ("out" + std::to_string(pages) + ".pdf");
    WritePages(path, pages, 0, [](int) -> const platform::pdf::FontFace& { return Mono(); });
    ExpectPages(path, pages);
    const std::string bytes = testsupport::ReadFile(path);
    std::size_t deflated = 0;
    for (std::size_t at = 0; (at = bytes.find("/FlateDecode", at)) != std::string::npos; ++at) ++deflated;
    // The font program is deflated in either.
    EXPECT_EQ(deflated, pages == 1 ? 1u : 3u);
    EXPECT_EQ(bytes.find("(Page 1)") != std::string::npos, pages == 1);
  }
}

TEST(PdfWriter, CodesMarkedAsUsedAreExactlyThoseOfTheText) {
  // Lines of every length around the sixteen-byte steps, mostly of codes
  // seen before, now and then a new one or one at or above 128.
  std::mt19937 rng(3);
  platform::pdf::CodeSet set;
  std::array<bool, 256> expected{};
  for (int line = 0; line < 3000; ++line) {
    std::string text(rng() % 70, ' ');
    for (char& c : text) {
      const unsigned r = rng() % 1000;
      c = static_cast<char>(r < 5 ? rng() % 256 : r < 30 ? 32 + rng() % 96 : 'A' + rng() % 20);
    }
    platform::pdf::MarkCodes(set, text);
    for (unsigned char c : text) expected[c] = true;
    ASSERT_EQ(set.used, expected) << "after line " << line;
  }
}

TEST(PdfWriter, DocumentWithoutPagesCreatesNoFile) {
  int opened = 0;
  PdfWriter w(
      {},
      [&] {
        ++opened;
        return std::string("/nonexistent/x.pdf");
      },
      "x");
  w.SetFont(&Mono(), 10, 11, false);
  w.Text(10, 10, "   ");
  w.Finish();
  EXPECT_EQ(opened, 0);
  EXPECT_EQ(w.PageCount(), 0u);
}

TEST(PdfWriter, WriteErrorIsDiskFull) {
  PdfWriter w(
      {}, [] { return std::string("/dev/full"); }, "x");
  w.SetFont(&Mono(), 10, 11, false);
  try {
    for (int page = 0; page < 100; ++page) {
      for (int i = 0; i < 60; ++i)
        w.Text(10, 20 + i * 11, std::string(132, static_cast<char>('A' + (i + page) % 26)));
      w.EndPage();
    }
    w.Finish();
    FAIL() << "no error on a full disk";
  } catch (const RuntimeError& e) {
    EXPECT_EQ(e.number(), ERR_DISK_FULL);
  }
}

// Any position, however far off the sheet or not a number at all, is written
// as a number a reader takes, and the document stays valid.
TEST(PdfWriter, PositionsOfAnySizeWriteValidNumbers) {
  const struct {
    double v;
    const char* written;
  } numbers[] = {
      {1e30, "32767"},     {-1e30, "-32767"},     {1e17, "32767"},          {-9.3e18, "-32767"},
      {32767.5, "32767"},  {-0.004, "0"},         {12.345, "12.35"},        {std::nan(""), "0"},
      {INFINITY, "32767"}, {-INFINITY, "-32767"}, {-32766.99, "-32766.99"},
  };
  for (const auto& n : numbers) {
    std::string out;
    platform::pdf::PutNumber(out, n.v);
    EXPECT_EQ(out, n.written) << n.v;
  }
  testsupport::TempDir dir;
  const std::string path = dir / "far.pdf";
  {
    PdfWriter w(
        platform::pdf::PageGeometry{}, [&] { return path; }, "far.txt");
    const auto& face = Mono();
    w.SetFont(&face, 10, 11.33, false);
    for (const double at : {1e30, -1e30, 1e17, -1e17, std::nan(""), 100.0}) {
      w.Text(at, 100, "x");
      w.Text(100, at, "y");
    }
    w.Finish();
  }
  std::string report;
  EXPECT_TRUE(QpdfCheck(path, &report)) << report;
}
