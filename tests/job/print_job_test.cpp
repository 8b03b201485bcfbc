// Whole jobs: the built program in a program folder of its own, printing on
// the built-in PDF printer and on a queue of a private CUPS scheduler.
#include <gtest/gtest.h>
#include <libdeflate.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <random>
#include <regex>

#include "tests/support/job_folder.h"
#include "tests/support/print_helpers.h"
#include "tests/support/private_cupsd.h"

using namespace printtest;
namespace fs = std::filesystem;

namespace {

class Job : public ::testing::Test {
 protected:
  testsupport::TempDir prog, out, files, home;

  void SetUp() override {
    testsupport::CopyProgramDir(prog.path());
    SetDevice("PDF Printer,PDFPRINT,PDF:");
    Settings("");
  }
  void SetDevice(const std::string& device) {
    testsupport::WriteFile(prog / "WIN.INI", "[windows]\ndevice=" + device +
                                                 "\n\n[PDF Printer,PDF:]\nPaper=A4\n"
                                                 "Output Folder=" +
                                                 out.path() + "\n");
  }
  // quodex.INI: no post-printing action, then `more`.
  void Settings(const std::string& more) {
    testsupport::WriteFile(prog / "quodex.INI", "[File Processing]\nPost-Printing Action=No action\n" + more);
  }
  testsupport::RunResult RunOn(const std::string& name, const std::string& content,
                               std::vector<std::string> env = {}) {
    testsupport::WriteFile(files / name, content);
    if (env.empty()) env = {"HOME=" + home.path()};
    return testsupport::Run(prog / "quodex", {files / name}, env);
  }
  std::vector<std::string> Delivered() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(out.path())) names.push_back(e.path().filename().string());
    return names;
  }
};

std::vector<std::string> TextLinesOf(const std::string& pdf, int page) {
  auto lines = Lines(PageText(pdf, page));
  while (!lines.empty() && lines.back().empty()) lines.pop_back();
  return lines;
}

std::string Listing(int lines, int width) {
  std::string s;
  for (int i = 1; i <= lines; ++i) {
    std::string line = "LINE " + std::to_string(i) + " ";
    while (static_cast<int>(line.size()) < width) line += static_cast<char>('a' + line.size() % 26);
    s += line + "\n";
  }
  return s;
}

}  // namespace

TEST_F(Job, WideListingComesOutLandscapeOnThePdfPrinter) {
  const auto run = RunOn("JOB1.TXT", Listing(150, 132));
  EXPECT_EQ(run.err, "");
  ASSERT_EQ(Delivered(), std::vector<std::string>{"JOB1.TXT.pdf"});
  const std::string pdf = out / "JOB1.TXT.pdf";
  std::string report;
  EXPECT_TRUE(QpdfCheck(pdf, &report)) << report;
  const auto [w, h] = PageSize(pdf);
  EXPECT_NEAR(w, 841.89, 0.5);  // layout 2: 7 points, landscape
  EXPECT_NEAR(h, 595.28, 0.5);
  // 8.27 inches less 2 x 0.5 of margins at 7.93 points a line: 66 a page.
  EXPECT_EQ(PageCount(pdf), 3);
  EXPECT_EQ(TextLinesOf(pdf, 3).back().substr(0, 9), "LINE 150 ");
  // The printer's orientation is back to portrait, as WIN.INI has it: no
  // job writes WIN.INI.
  EXPECT_EQ(testsupport::ReadFile(prog / "WIN.INI").find("Orientation="), std::string::npos);
  EXPECT_TRUE(testsupport::Exists(files / "JOB1.TXT"));
}

TEST_F(Job, ABottomMarginBelowThePaperPrintsToTheLastLine) {
  // The lines run off the page's foot: each is drawn where the layout puts
  // it (the page clips it), the job goes on to the end of the file, and the
  // system log hears of it once.
  Settings("[Font1]\nBottom Margin=-30\n");
  jobtest::LogListener log;
  const auto run = RunOn("JOB2.TXT", Listing(200, 60), {"HOME=" + home.path(), log.Env()});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err, "");
  const std::string pdf = out / "JOB2.TXT.pdf";
  ASSERT_TRUE(QpdfCheck(pdf));
  EXPECT_EQ(PageCount(pdf), 1);
  EXPECT_EQ(TextLinesOf(pdf, 1).front().substr(0, 7), "LINE 1 ");
  const std::string content = Shell("qpdf --qdf --object-streams=disable " + Quote(pdf) + " -");
  EXPECT_NE(content.find("(LINE 200 "), std::string::npos) << "the last line was not drawn";
  EXPECT_EQ(log.Starting("Text fell outside the sheet").size(), 1u);
}

// Any margin prints a valid document: a line far outside the sheet is on no
// sheet, as any line outside it is, and the system log hears of it.
TEST_F(Job, EveryMarginPrintsAValidDocument) {
  struct Case {
    const char* margin;
    bool seen;  // the lines show on the page
  };
  const Case cases[] = {
      {"Top Margin=-1e30", false},   {"Top Margin=1e17", false},   {"Left Margin=1e30", false},
      {"Left Margin=-1e30", false},  {"Bottom Margin=1e30", true}, {"Top Margin=-1e-30", true},
      {"Left Margin=3.4e38", false}, {"Top Margin=1e39", true},  // beyond a float: not stored
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.margin);
    for (const auto& e : fs::directory_iterator(out.path())) fs::remove(e.path());
    Settings(std::string("[Font1]\n") + c.margin + "\n");
    jobtest::LogListener log;
    const auto run = RunOn("JOB11.TXT", Listing(3, 40), {"HOME=" + home.path(), log.Env()});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "");
    const std::string pdf = out / "JOB11.TXT.pdf";
    std::string report;
    EXPECT_TRUE(QpdfCheck(pdf, &report)) << report;
    EXPECT_EQ(PageText(pdf).find("LINE 1 ") != std::string::npos, c.seen);
    EXPECT_EQ(log.Starting("Text fell outside the sheet").size(), c.seen ? 0u : 1u);
  }
}

// A line wider than the printable area is cut at its edge: what is beyond
// it is not drawn, and one line in the system log counts the lines cut.
TEST_F(Job, LinesWiderThanTheSheetAreCutAtItsEdge) {
  // Layout 1 takes every width: 8 points, portrait, 1229/2048 em = 4.8008
  // points a character (Liberation Mono); A4 is 595.28 points wide.
  const std::string wide = Listing(4, 190) + "short\n";
  struct Case {
    const char* margin;
    std::size_t from, count;  // the characters of each line on the sheet
    std::string logged;
  };
  const Case cases[] = {
      {"Left Margin=0.5", 0, 117, "4 lines run"},  // (595.28 - 36) / 4.8008, the last one in part
      {"Left Margin=-1", 14, 125, "4 lines run"},  // the 15th ends 0.01 right of the edge; "short" is
                                                   // wholly outside
      {"Left Margin=0", 0, 124, "4 lines run"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.margin);
    for (const auto& e : fs::directory_iterator(out.path())) fs::remove(e.path());
    Settings(std::string("[Font1]\nMaximum Line Size=0\n") + c.margin + "\n");
    jobtest::LogListener log;
    const auto run = RunOn("JOB12.TXT", wide, {"HOME=" + home.path(), log.Env()});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "");
    const std::string pdf = out / "JOB12.TXT.pdf";
    ASSERT_TRUE(QpdfCheck(pdf));
    // Drawn: the characters that reach the sheet, the one across its edge
    // included.
    const std::string first = Lines(wide)[0];
    const std::string content = Shell("qpdf --qdf --object-streams=disable " + Quote(pdf) + " -");
    EXPECT_NE(content.find("(" + first.substr(c.from, c.count) + ")"), std::string::npos);
    EXPECT_EQ(content.find("TAIL"), std::string::npos);
    EXPECT_EQ(log.Starting("Lines were cut at the sheet's edge in JOB12.TXT: ").size(), 1u);
    EXPECT_EQ(log.Starting(std::string("Lines were cut at the sheet's edge in JOB12.TXT: ") + c.logged +
                           " past the printable area")
                  .size(),
              1u);
  }
  // Nothing cut: no line about it.
  for (const auto& e : fs::directory_iterator(out.path())) fs::remove(e.path());
  Settings("");
  jobtest::LogListener log;
  EXPECT_EQ(RunOn("JOB12.TXT", Listing(4, 60), {"HOME=" + home.path(), log.Env()}).status, 0);
  EXPECT_TRUE(log.Starting("Lines were cut").empty());
}

// A person at a terminal answers the wide-file question for a line wider
// than 16 bits hold: it prints in the widest layout, each line cut at the
// sheet's edge, and the person learns where the document went.
TEST_F(Job, ALineWiderThan16BitsPrintsInTheWidestLayoutWhenAskedTo) {
  testsupport::WriteFile(files / "JOB13.TXT", Listing(3, 40000));
  jobtest::LogListener log;
  const auto run = jobtest::RunOnTerminal(prog / "quodex", {files / "JOB13.TXT"},
                                          {"HOME=" + home.path(), log.Env()}, "y\n");
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.err.find("The input file contains lines which are up to 40000 characters long!"),
            std::string::npos)
      << run.err;
  const std::string pdf = out / "JOB13.TXT.pdf";
  EXPECT_NE(run.err.find("quodex: \"" + (files / "JOB13.TXT") + "\": 1 page to " + pdf + "\n"),
            std::string::npos)
      << run.err;
  ASSERT_TRUE(QpdfCheck(pdf));
  const auto [w, h] = PageSize(pdf);
  EXPECT_NEAR(w, 841.89, 0.5);  // layout 3: 6 points, landscape, 3.6 points a character
  const auto lines = TextLinesOf(pdf, 1);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0].substr(lines[0].find_first_not_of(' ')), Lines(Listing(1, 40000))[0].substr(0, 224));
  EXPECT_EQ(log.Starting("Lines were cut at the sheet's edge in JOB13.TXT: 3 lines run").size(), 1u);
  EXPECT_NE(log.Starting("job ").at(0).find(" longest=40000 layout=3 "), std::string::npos);
}

// Only a person at a terminal is told where the document went; a print
// server's job says nothing.
TEST_F(Job, AHandRunSaysWhereTheDocumentWent) {
  testsupport::WriteFile(files / "JOB14.TXT", Listing(150, 40));
  const std::string pdf = out / "JOB14.TXT.pdf";
  const auto hand = jobtest::RunOnTerminal(prog / "quodex", {files / "JOB14.TXT"}, {"HOME=" + home.path()});
  EXPECT_EQ(hand.status, 0);
  EXPECT_EQ(hand.err, "quodex: \"" + (files / "JOB14.TXT") + "\": 2 pages to " + pdf + "\n");
  fs::remove(pdf);
  const auto server = RunOn("JOB14.TXT", Listing(150, 40));
  EXPECT_EQ(server.status, 0);
  EXPECT_EQ(server.err, "");
  EXPECT_TRUE(testsupport::Exists(pdf));
}

// The PDF without its creation date, the one part that differs between runs.
std::string Undated(const std::string& pdf) {
  return std::regex_replace(testsupport::ReadFile(pdf), std::regex("/CreationDate \\(D:[0-9]+Z\\)"), "");
}

TEST_F(Job, ThePdfIsTheSameWhateverTheNumberOfDeflateThreads) {
  // Enough pages for the threads to start, with form feeds and blank lines.
  std::string listing;
  for (int i = 1; i <= 3000; ++i)
    listing += "ROW " + std::to_string(i) + std::string(static_cast<std::size_t>(i % 97), '=') +
               (i % 61 == 0   ? "\f"
                : i % 13 == 0 ? "\n\n"
                              : "\n");
  std::string first;
  for (const char* threads : {"0", "1", "3"}) {
    SCOPED_TRACE(threads);
    for (const auto& e : fs::directory_iterator(out.path())) fs::remove(e.path());
    const auto run =
        RunOn("JOB6.TXT", listing, {"HOME=" + home.path(), std::string("QUODEX_DEFLATE_THREADS=") + threads});
    EXPECT_EQ(run.err, "");
    const std::string pdf = out / "JOB6.TXT.pdf";
    std::string report;
    ASSERT_TRUE(QpdfCheck(pdf, &report)) << report;
    EXPECT_GT(PageCount(pdf), 40);
    if (first.empty())
      first = Undated(pdf);
    else
      EXPECT_TRUE(Undated(pdf) == first) << "differs from the one written without threads";
  }
}

TEST_F(Job, ALongFileLaidOutSideBySideGivesTheSameDocumentWhateverTheNumberOfThreads) {
  // Files long enough to be laid out in runs on several threads: each must
  // give the document of one thread, byte for byte.
  std::mt19937 rng(11);
  auto row = [&](int i) {
    std::string line = "ROW " + std::to_string(i) + " ";
    line += std::string(rng() % 110, static_cast<char>('A' + rng() % 26));
    return line;
  };
  std::string formFeeds, asa, longStretch, rareFeeds;
  for (int i = 1; i <= 30000; ++i) {
    // Form feeds, blank lines, a page that only holds blanks, CR LF.
    formFeeds += (i % 7 == 0 ? std::string() : row(i)) + (i % 61 == 0    ? "\f"
                                                          : i % 500 == 0 ? "\f\n\n\f"
                                                                         : "\r\n");
    // ASA controls: "1" new page, "0" and "-" blank lines, "+" overprint;
    // a "1" right after a page filled up; a form feed now and then.
    static const char CONTROLS[] = "1  0-+     ";
    const char control = i % 45 == 0 ? '1' : CONTROLS[rng() % 11];
    asa += std::string(1, control) + row(i) + (i % 333 == 0 ? "\f" : "\n");
    // A form feed every 300 lines: pages that fill up between them.
    rareFeeds += row(i) + (i % 300 == 0 ? "\f" : "\n");
  }
  // Over 4 MB without a form feed, then pages with them.
  while (longStretch.size() < (5u << 20)) longStretch += row(static_cast<int>(longStretch.size())) + "\n";
  for (int i = 0; i < 3000; ++i) longStretch += row(i) + (i % 60 == 0 ? "\f" : "\n");
  const struct {
    const char* what;
    const std::string& text;
    const char* settings;
  } files[] = {
      {"form feeds and blank lines", formFeeds, ""},
      {"form feeds, blanks discarded at the top", formFeeds,
       "[Font1]\nDiscard Blanks at Top=TRUE\n[Font2]\nDiscard Blanks at Top=TRUE\n"},
      {"ASA controls", asa, "Carriage Control=ASA\n"},
      {"ASA controls, blanks discarded at the top", asa,
       "Carriage Control=ASA\n[Font2]\nDiscard Blanks at Top=TRUE\n"},
      {"pages filling up between rare form feeds", rareFeeds, ""},
      {"a long stretch without a form feed", longStretch, ""},
  };
  for (const auto& f : files) {
    SCOPED_TRACE(f.what);
    Settings(f.settings);
    std::string first;
    for (const char* threads : {"0", "1", "2", "4", "8"}) {
      SCOPED_TRACE(threads);
      for (const auto& e : fs::directory_iterator(out.path())) fs::remove(e.path());
      const auto run = RunOn("JOB12.TXT", f.text,
                             {"HOME=" + home.path(), std::string("QUODEX_DEFLATE_THREADS=") + threads});
      EXPECT_EQ(run.status, 0) << run.err;
      const std::string pdf = out / "JOB12.TXT.pdf";
      if (first.empty()) {
        std::string report;
        ASSERT_TRUE(QpdfCheck(pdf, &report)) << report;
        EXPECT_GT(PageCount(pdf), 100);
        first = Undated(pdf);
      } else {
        EXPECT_TRUE(Undated(pdf) == first) << "differs from the one laid out on one thread";
      }
    }
  }
}

TEST_F(Job, AFullDiskIsReportedAndLeavesNothingWhateverTheNumberOfDeflateThreads) {
  // The output folder on a file system of 256 KiB; the document needs more.
  const std::string small = out / "small";
  fs::create_directory(small);
  int status = -1;
  Shell("mount -t tmpfs -o size=256k tmpfs " + Quote(small) + " 2>&1", &status);
  if (status != 0) GTEST_SKIP() << "cannot mount a small file system here";
  struct Unmount {
    std::string dir;
    ~Unmount() { Shell("umount " + Quote(dir)); }
  } unmount{small};
  testsupport::WriteFile(prog / "WIN.INI",
                         "[windows]\ndevice=PDF Printer,PDFPRINT,PDF:\n\n[PDF Printer,PDF:]\n"
                         "Output Folder=" +
                             small + "\n");
  // Random digits: the document cannot be deflated to fit.
  std::mt19937 rng(7);
  std::string listing;
  for (int i = 0; i < 20000; ++i) {
    for (int k = 0; k < 132; ++k) listing += static_cast<char>('0' + rng() % 10);
    listing += i % 61 == 60 ? '\f' : '\n';  // pages that can be laid out side by side
  }
  for (const char* threads : {"0", "3", "8"}) {
    SCOPED_TRACE(threads);
    const auto run =
        RunOn("JOB7.TXT", listing, {"HOME=" + home.path(), std::string("QUODEX_DEFLATE_THREADS=") + threads});
    EXPECT_NE(run.err.find("Error number 61 encountered during printing"), std::string::npos) << run.err;
    EXPECT_TRUE(fs::is_empty(small)) << "a partial document was left behind";
  }
}

// A file's stamp as the font cache records it.
std::string CacheStamp(const std::string& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return "-";
  return std::to_string(st.st_ino) + ":" + std::to_string(st.st_size) + ":" +
         std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec);
}

// A font cache file's text as its owner would write it by hand: its lines
// with the "end" line that closes them (their CRC-32) made anew.
std::string Sealed(const std::string& text) {
  std::string body = text.substr(0, text.rfind("end\t"));
  char crc[9];
  std::snprintf(crc, sizeof crc, "%08x",
                static_cast<unsigned>(libdeflate_crc32(0, body.data(), body.size())));
  return body + "end\t" + crc + "\n";
}

TEST_F(Job, TheFontCacheIsUsedWhileItHoldsAndFontconfigAskedWhenNot) {
  const std::string cache = home / ".cache/quodex/fonts";
  auto embedded = [&] {
    for (const auto& e : fs::directory_iterator(out.path())) fs::remove(e.path());
    const auto run = RunOn("JOB8.TXT", Listing(3, 60));
    EXPECT_EQ(run.err, "");
    return Fonts(out / "JOB8.TXT.pdf");
  };
  EXPECT_NE(embedded().find("LiberationMono"), std::string::npos);
  const std::string written = testsupport::ReadFile(cache);
  const std::regex entry("face\t0\tCourier New\t1\t([^\t]+)\t0\tLiberation Mono\t0\t[^\n]+\n");
  std::smatch m;
  ASSERT_TRUE(std::regex_search(written, m, entry)) << written;

  // An entry that points Courier New at a copy of another face (a font
  // file fontconfig does not know) is taken as it stands: no fontconfig.
  const std::string other = Shell("fc-match -f '%{file}' 'DejaVu Sans Mono:style=Book'");
  ASSERT_TRUE(testsupport::Exists(other)) << other;
  const std::string fake = files / "fake.ttf";
  fs::copy_file(other, fake);
  auto pointAtFake = [&] {
    testsupport::WriteFile(
        cache, Sealed(std::regex_replace(written, entry,
                                         "face\t0\tCourier New\t1\t" + fake + "\t0\tDejaVu Sans Mono\t0\t" +
                                             CacheStamp(fake) + "\n")));
  };
  pointAtFake();
  EXPECT_NE(embedded().find("DejaVuSansMono"), std::string::npos);

  // The font file changed, or went: fontconfig is asked again.
  testsupport::WriteFile(fake, testsupport::ReadFile(other) + "changed");
  EXPECT_NE(embedded().find("LiberationMono"), std::string::npos);
  EXPECT_TRUE(std::regex_search(testsupport::ReadFile(cache), entry));
  pointAtFake();
  fs::remove(fake);
  EXPECT_NE(embedded().find("LiberationMono"), std::string::npos);

  // A damaged cache is rebuilt; one for another configuration is stale.
  testsupport::WriteFile(cache, written.substr(0, written.size() / 2));
  EXPECT_NE(embedded().find("LiberationMono"), std::string::npos);
  EXPECT_EQ(Sealed(testsupport::ReadFile(cache)), testsupport::ReadFile(cache));
  // So is one whose lines were changed without the end line made anew: the
  // entry that pointed Courier New at the copy above is not taken.
  fs::copy_file(other, fake);
  pointAtFake();
  const std::string pointed = testsupport::ReadFile(cache);
  testsupport::WriteFile(cache, pointed.substr(0, pointed.rfind("end\t")) + "end\t00000000\n");
  EXPECT_NE(embedded().find("LiberationMono"), std::string::npos);
  fs::remove(fake);
  fs::copy_file(other, fake);
  pointAtFake();
  const std::string stale =
      std::regex_replace(testsupport::ReadFile(cache), std::regex("\nstamp\t([^\t]+)\t[^\n]+"),
                         "\nstamp\t$1\t1:2:3.4", std::regex_constants::format_first_only);
  // A configuration stamp that no longer holds goes unseen while the
  // stamps were found holding within the last half minute (the file's time),
  // as fontconfig itself rescans; after that the whole file is stale.
  testsupport::WriteFile(cache, Sealed(stale));
  EXPECT_NE(embedded().find("DejaVuSansMono"), std::string::npos);
  fs::last_write_time(cache, fs::file_time_type::clock::now() - std::chrono::minutes(1));
  EXPECT_NE(embedded().find("LiberationMono"), std::string::npos);
}

// The libraries of the font engine a job mapped, from the loader's own list.
std::vector<std::string> FontLibrariesLoaded(const std::string& loaderLog) {
  std::vector<std::string> found;
  for (const char* lib : {"libquodexfont.so", "libfontconfig", "libfreetype", "libharfbuzz"})
    if (loaderLog.find(std::string("file=") + lib) != std::string::npos ||
        loaderLog.find(std::string("/") + lib) != std::string::npos)
      found.emplace_back(lib);
  return found;
}

TEST_F(Job, AJobWhoseFontAndGlyphsWereSeenBeforeNeedsNoFontEngine) {
  const std::string subsets = home / ".cache/quodex/subsets";
  auto print = [&](const std::string& text) {
    for (const auto& e : fs::directory_iterator(out.path())) fs::remove(e.path());
    const auto run = RunOn("JOB9.TXT", text, {"HOME=" + home.path(), "LD_DEBUG=files"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(QpdfCheck(out / "JOB9.TXT.pdf"));
    return std::make_pair(FontLibrariesLoaded(run.err), Undated(out / "JOB9.TXT.pdf"));
  };
  auto subsetFiles = [&] {
    std::vector<fs::path> paths;
    if (fs::is_directory(subsets))
      for (const auto& e : fs::directory_iterator(subsets)) paths.push_back(e.path());
    return paths;
  };
  const std::string listing = Listing(20, 60);

  const auto [coldLibs, coldPdf] = print(listing);
  EXPECT_EQ(coldLibs,
            (std::vector<std::string>{"libquodexfont.so", "libfontconfig", "libfreetype", "libharfbuzz"}));
  ASSERT_EQ(subsetFiles().size(), 1u);

  // Same font, same codes: the same document, without the engine.
  const auto [warmLibs, warmPdf] = print(listing);
  EXPECT_EQ(warmLibs, std::vector<std::string>{});
  EXPECT_TRUE(warmPdf == coldPdf) << "the cached face and subset give another document";

  // Another code (an e acute, 0x82 in the mainframe's OEM code page): the engine makes a
  // second subset, which the document embeds.
  const auto [newLibs, newPdf] = print(listing + "caf\x82\n");
  EXPECT_NE(newLibs, std::vector<std::string>{});
  EXPECT_EQ(subsetFiles().size(), 2u);
  EXPECT_NE(PageText(out / "JOB9.TXT.pdf", 1).find("caf\u00e9"), std::string::npos);

  // A damaged subset (cut short, or another font's) is made again.
  for (const auto& path : subsetFiles()) {
    const std::string whole = testsupport::ReadFile(path);
    testsupport::WriteFile(path, whole.substr(0, whole.size() - 100));
  }
  const auto [cutLibs, cutPdf] = print(listing);
  EXPECT_NE(cutLibs, std::vector<std::string>{});
  EXPECT_TRUE(cutPdf == coldPdf);
  const auto [againLibs, againPdf] = print(listing);
  EXPECT_EQ(againLibs, std::vector<std::string>{});
  EXPECT_TRUE(againPdf == coldPdf);
}

// `data` as a zlib stream (libdeflate, level 6).
std::string Zlib(const std::string& data) {
  libdeflate_compressor* c = libdeflate_alloc_compressor(6);
  std::string packed(libdeflate_zlib_compress_bound(c, data.size()), '\0');
  packed.resize(libdeflate_zlib_compress(c, data.data(), data.size(), packed.data(), packed.size()));
  libdeflate_free_compressor(c);
  return packed;
}

unsigned ModeOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

TEST_F(Job, TheFontCacheIsTheUsersAloneAndWhatItHoldsIsChecked) {
  // A group member replaced a kept subset by another font, and the next
  // document embedded it. The cache is the user's alone, and a kept subset
  // is used only when it is the font program it claims to be.
  const std::string cacheDir = home / ".cache/quodex";
  const std::string subsets = cacheDir + "/subsets";
  auto print = [&] {
    for (const auto& e : fs::directory_iterator(out.path())) fs::remove(e.path());
    const auto run = RunOn("JOB11.TXT", Listing(20, 60), {"HOME=" + home.path(), "LD_DEBUG=files"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(QpdfCheck(out / "JOB11.TXT.pdf"));
    return std::make_pair(!FontLibrariesLoaded(run.err).empty(), Undated(out / "JOB11.TXT.pdf"));
  };
  auto subsetFile = [&] {
    std::vector<std::string> paths;
    for (const auto& e : fs::directory_iterator(subsets)) paths.push_back(e.path());
    EXPECT_EQ(paths.size(), 1u);
    return paths.empty() ? std::string() : paths.front();
  };
  const auto [coldEngine, coldPdf] = print();
  EXPECT_TRUE(coldEngine);
  const std::string kept = subsetFile();
  EXPECT_EQ(ModeOf(cacheDir), 0700u);
  EXPECT_EQ(ModeOf(subsets), 0700u);
  EXPECT_EQ(ModeOf(cacheDir + "/fonts"), 0600u);
  EXPECT_EQ(ModeOf(kept), 0600u);
  const std::string original = testsupport::ReadFile(kept);
  const std::string header = original.substr(0, original.find('\n') + 1);
  // The header with the lengths of another program and stream.
  auto headerFor = [&](std::size_t length, std::size_t size) {
    const std::string key = header.substr(0, header.rfind('\t', header.rfind('\t') - 1));
    return key + "\t" + std::to_string(length) + "\t" + std::to_string(size) + "\n";
  };
  const std::string otherFont =
      testsupport::ReadFile(Shell("fc-match -f '%{file}' 'DejaVu Sans Mono:style=Book'"));
  const std::string notAFont(40000, 'x');

  const struct {
    const char* what;
    std::string bytes;
    unsigned mode;
  } tampered[] = {
      {"another font, by a group member",
       headerFor(otherFont.size(), Zlib(otherFont).size()) + Zlib(otherFont), 0664},
      {"the same bytes, open to the group", original, 0660},
      {"a stream cut short", original.substr(0, original.size() - 100), 0600},
      {"a stream with one byte changed",
       original.substr(0, original.size() - 40) + static_cast<char>(original[original.size() - 40] ^ 1) +
           original.substr(original.size() - 39),
       0600},
      {"a whole stream of what is no font",
       headerFor(notAFont.size(), Zlib(notAFont).size()) + Zlib(notAFont), 0600},
  };
  for (const auto& t : tampered) {
    SCOPED_TRACE(t.what);
    fs::remove(kept);
    testsupport::WriteFile(kept, t.bytes);
    ASSERT_EQ(chmod(kept.c_str(), t.mode), 0);
    // Never embedded: the subset is made again, the document is the one
    // made the first time, and the kept file is the user's own again.
    const auto [engine, pdf] = print();
    EXPECT_TRUE(engine);
    EXPECT_TRUE(pdf == coldPdf) << "the document embeds what the cache held";
    EXPECT_EQ(testsupport::ReadFile(kept), original);
    EXPECT_EQ(ModeOf(kept), 0600u);
  }
  // A cache folder of this user's that others may write is closed to them.
  ASSERT_EQ(chmod(subsets.c_str(), 0777), 0);
  ASSERT_EQ(chmod(cacheDir.c_str(), 0775), 0);
  const auto [warmEngine, warmPdf] = print();
  EXPECT_FALSE(warmEngine);
  EXPECT_TRUE(warmPdf == coldPdf);
  EXPECT_EQ(ModeOf(cacheDir), 0700u);
  EXPECT_EQ(ModeOf(subsets), 0700u);

  // One that another user owns is not used at all (root may hand it over).
  if (geteuid() != 0) return;
  fs::remove_all(cacheDir);
  fs::create_directories(cacheDir);
  ASSERT_EQ(chown(cacheDir.c_str(), 65534, 65534), 0);
  const auto [foreignEngine, foreignPdf] = print();
  EXPECT_TRUE(foreignEngine);
  EXPECT_TRUE(foreignPdf == coldPdf);
  EXPECT_TRUE(fs::is_empty(cacheDir));
}

TEST_F(Job, WithoutTheFontEngineACachedFontStillPrintsAndAnUnknownOneIsRefused) {
  // The font seen once, with the engine.
  ASSERT_EQ(RunOn("JOB10.TXT", Listing(5, 60)).status, 0);
  ASSERT_EQ(Delivered(), std::vector<std::string>{"JOB10.TXT.pdf"});
  fs::remove(out / "JOB10.TXT.pdf");
  fs::remove(prog / "libquodexfont.so");
  const auto warm = RunOn("JOB10.TXT", Listing(5, 60));
  EXPECT_EQ(warm.status, 0) << warm.err;
  EXPECT_EQ(Delivered(), std::vector<std::string>{"JOB10.TXT.pdf"});

  // A face never seen before cannot be resolved without it: the font report.
  Settings("[Font1]\nName=Liberation Serif\n");
  fs::remove(out / "JOB10.TXT.pdf");
  const auto cold = RunOn("JOB10.TXT", Listing(5, 60));
  EXPECT_NE(cold.err.find("Error setting fonts on printer"), std::string::npos) << cold.err;
  EXPECT_TRUE(Delivered().empty());
}

TEST_F(Job, RefusedFontLeavesNoDocument) {
  Settings("[Font1]\nName=No Such Face\n");
  const auto run = RunOn("JOB3.TXT", Listing(10, 60));
  EXPECT_NE(run.err.find("Error setting fonts on printer"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("Error number : 380"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("Please choose a new font from the Setup dialog."), std::string::npos) << run.err;
  EXPECT_TRUE(Delivered().empty());
}

TEST_F(Job, AnOutputFolderThatCannotBeMadeIsReportedAndLeavesNothing) {
  // A regular file where the folder's parent should be: no one can make it.
  testsupport::WriteFile(out / "blocker", "");
  testsupport::WriteFile(prog / "WIN.INI",
                         "[windows]\ndevice=PDF Printer,PDFPRINT,PDF:\n\n[PDF Printer,PDF:]\n"
                         "Output Folder=" +
                             (out / "blocker/pdf") + "\n");
  const auto run = RunOn("JOB4.TXT", Listing(10, 60));
  EXPECT_NE(run.err.find("encountered during printing"), std::string::npos) << run.err;
  EXPECT_EQ(Delivered(), std::vector<std::string>{"blocker"});
}

TEST_F(Job, UnwritableOutputFolderIsReportedAndLeavesNothing) {
  fs::permissions(out.path(), fs::perms::owner_read | fs::perms::owner_exec);
  if (access(out.path().c_str(), W_OK) == 0) GTEST_SKIP() << "running as a user who writes anywhere";
  const auto run = RunOn("JOB4.TXT", Listing(10, 60));
  EXPECT_NE(run.err.find("encountered during printing"), std::string::npos) << run.err;
  EXPECT_TRUE(Delivered().empty());
}

TEST_F(Job, CupsQueueReceivesOnePdfOfTheLayoutsShape) {
  testsupport::PrivateCupsd cups;
  if (!cups.running()) GTEST_SKIP() << cups.failure();
  ASSERT_TRUE(cups.AddRawQueue("held", false)) << cups.lastOutput();
  SetDevice("held,CUPS,CUPS:");
  const auto run = RunOn("JOB5.TXT", Listing(100, 132), cups.ClientEnv());
  EXPECT_EQ(run.err, "");
  std::vector<std::string> data;
  for (const auto& e : fs::directory_iterator(cups.spoolDir()))
    if (e.path().filename().string().rfind("d", 0) == 0) data.push_back(e.path().string());
  ASSERT_EQ(data.size(), 1u);
  std::string report;
  EXPECT_TRUE(QpdfCheck(data[0], &report)) << report;
  const auto [w, h] = PageSize(data[0]);
  EXPECT_GT(w, h) << "landscape for the 132-character layout";
  EXPECT_EQ(PageCount(data[0]), 2);
  EXPECT_NE(Shell("pdfinfo " + Quote(data[0])).find("JOB5.TXT"), std::string::npos);
}
