// Whole jobs: the built program in a program folder of its own, printing on
// the built-in PDF printer and on a queue of a private CUPS scheduler.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <random>
#include <regex>

#include "tests/print/print_helpers.h"
#include "tests/support/private_cupsd.h"

using namespace printtest;
namespace fs = std::filesystem;

namespace {

// Each test gets its own copy of the program, an output folder, a folder for input files and a
// home. SetUp leaves the PDF printer as the default and post-printing off, so a test rewrites only
// the INI file it varies. The job runs as a child process, and tests judge it by its standard
// error and the files it leaves.
class Job : public ::testing::Test {
 protected:
  testsupport::TempDir prog, out, files, home;

  void SetUp() override {
    testsupport::CopyProgramDir(prog.path());
    SetDevice("PDF Printer,PDFPRINT,PDF:");
    Settings("");
  }
  // Rewrites the whole WIN.INI, dropping anything an earlier job stored there. The PDF printer's
  // section stays even when `device` names a CUPS queue; its heading holds the printer and port
  // without the driver.
  void SetDevice(const std::string& device) {
    testsupport::WriteFile(prog / "WIN.INI", "[windows]\ndevice=" + device + "\n\n[PDF Printer,PDF:]\nPaper=A4\n"
                                             "Output Folder=" + out.path() + "\n");
  }
  // quodex.INI: no post-printing action, then `more`.
  void Settings(const std::string& more) {
    // `more` follows directly under [File Processing], so keys for another section must bring
    // their own heading.
    testsupport::WriteFile(prog / "quodex.INI", "[File Processing]\nPost-Printing Action=No action\n" + more);
  }
  // A given `env` replaces the default instead of adding to it, so a test that passes one variable
  // must repeat HOME.
  testsupport::RunResult RunOn(const std::string& name, const std::string& content,
                               std::vector<std::string> env = {}) {
    testsupport::WriteFile(files / name, content);
    if (env.empty()) env = {"HOME=" + home.path()};
    return testsupport::Run(prog / "quodex", {files / name}, env);
  }
  // Directory order is unspecified, so comparing this with a list is reliable only for one entry
  // at most.
  std::vector<std::string> Delivered() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(out.path())) names.push_back(e.path().filename().string());
    return names;
  }
};

// Drops the empty lines at the end, so that back() is the last line with text. A page without text
// gives an empty vector.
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
  // A4 is 210 x 297 mm, or 595.28 x 841.89 points; the longer side as the width means landscape.
  const auto [w, h] = PageSize(pdf);
  EXPECT_NEAR(w, 841.89, 0.5);  // layout 2: 7 points, landscape
  EXPECT_NEAR(h, 595.28, 0.5);
  // 8.27 inches less 2 x 0.5 of margins at 7.93 points a line: 66 a page.
  EXPECT_EQ(PageCount(pdf), 3);
  EXPECT_EQ(TextLinesOf(pdf, 3).back().substr(0, 9), "LINE 150 ");
  // The printer's orientation is back to portrait.
  EXPECT_NE(testsupport::ReadFile(prog / "WIN.INI").find("Orientation=1"), std::string::npos);
  EXPECT_TRUE(testsupport::Exists(files / "JOB1.TXT"));
}

TEST_F(Job, PagesPrintedBeforeAnErrorComeOutWhenTheProgramEnds) {
  // A bottom margin below the paper runs the lines off the page: the job
  // reports the first line that falls off and the first page still comes out.
  Settings("[Font1]\nBottom Margin=-30\n");
  const auto run = RunOn("JOB2.TXT", Listing(200, 60));
  EXPECT_NE(run.err.find("Error number 482 encountered during printing"), std::string::npos) << run.err;
  // The error does not discard what was already printed: the document is closed as a valid PDF,
  // unlike after a failed write to a full disk.
  ASSERT_EQ(Delivered(), std::vector<std::string>{"JOB2.TXT.pdf"});
  EXPECT_TRUE(QpdfCheck(out / "JOB2.TXT.pdf"));
  EXPECT_EQ(PageCount(out / "JOB2.TXT.pdf"), 1);
}

// The PDF without its creation date, the one part that differs between runs.
std::string Undated(const std::string& pdf) {
  // Only a date of digits ending in Z is cut. In any other form it would stay in and make two runs
  // differ by their time.
  return std::regex_replace(testsupport::ReadFile(pdf), std::regex("/CreationDate \\(D:[0-9]+Z\\)"), "");
}

TEST_F(Job, ThePdfIsTheSameWhateverTheNumberOfDeflateThreads) {
  // Enough pages for the threads to start, with form feeds and blank lines.
  std::string listing;
  // The runs of '=' vary from 0 to 96 characters. Where both tests match, as at row 793 (61 x 13),
  // the form feed wins. The 49 form feeds in 3000 rows are enough for the more than 40 pages
  // expected below.
  for (int i = 1; i <= 3000; ++i)
    listing += "ROW " + std::to_string(i) + std::string(static_cast<std::size_t>(i % 97), '=') +
               (i % 61 == 0 ? "\f" : i % 13 == 0 ? "\n\n" : "\n");
  std::string first;
  // "0" must come first: its document is the reference that the others are compared with.
  for (const char* threads : {"0", "1", "3"}) {
    SCOPED_TRACE(threads);
    // Emptied so that the document of the previous round cannot be taken for this one's.
    for (const auto& e : fs::directory_iterator(out.path())) fs::remove(e.path());
    const auto run = RunOn("JOB6.TXT", listing, {"HOME=" + home.path(), std::string("QUODEX_DEFLATE_THREADS=") + threads});
    EXPECT_EQ(run.err, "");
    const std::string pdf = out / "JOB6.TXT.pdf";
    std::string report;
    ASSERT_TRUE(QpdfCheck(pdf, &report)) << report;
    EXPECT_GT(PageCount(pdf), 40);
    // Compared inside EXPECT_TRUE so that a failure prints the message and not two whole PDFs.
    if (first.empty())
      first = Undated(pdf);
    else
      EXPECT_TRUE(Undated(pdf) == first) << "differs from the one written without threads";
  }
}

TEST_F(Job, AFullDiskIsReportedAndLeavesNothingWhateverTheNumberOfDeflateThreads) {
  // The output folder on a file system of 256 KiB; the document needs more.
  const std::string small = out / "small";
  fs::create_directory(small);
  // Stays nonzero unless the mount succeeds; mounting needs privileges that a test user may not
  // have.
  int status = -1;
  Shell("mount -t tmpfs -o size=256k tmpfs " + Quote(small) + " 2>&1", &status);
  if (status != 0) GTEST_SKIP() << "cannot mount a small file system here";
  // Unmounts on every way out of the test, a failed assertion included. As a local it is destroyed
  // before the fixture's `out`, whose folder holds the mount point.
  struct Unmount {
    std::string dir;
    ~Unmount() { Shell("umount " + Quote(dir)); }
  } unmount{small};
  // Written by hand because SetDevice always names `out` itself as the output folder.
  testsupport::WriteFile(prog / "WIN.INI", "[windows]\ndevice=PDF Printer,PDFPRINT,PDF:\n\n[PDF Printer,PDF:]\n"
                                           "Output Folder=" + small + "\n");
  // Random digits: the document cannot be deflated to fit.
  std::mt19937 rng(7);
  std::string listing;
  // A random decimal digit carries about 3.32 bits, so 20000 x 132 digits need roughly 1.1 MB
  // however well they are packed, about four times the 256 KiB there is. The fixed seed gives the
  // same listing on every run.
  for (int i = 0; i < 20000; ++i) {
    for (int k = 0; k < 132; ++k) listing += static_cast<char>('0' + rng() % 10);
    listing += '\n';
  }
  for (const char* threads : {"0", "3"}) {
    SCOPED_TRACE(threads);
    const auto run = RunOn("JOB7.TXT", listing,
                           {"HOME=" + home.path(), std::string("QUODEX_DEFLATE_THREADS=") + threads});
    EXPECT_NE(run.err.find("Error number 61 encountered during printing"), std::string::npos) << run.err;
    // The next round also relies on this: a leftover would take up part of the small file system.
    EXPECT_TRUE(fs::is_empty(small)) << "a partial document was left behind";
  }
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
  testsupport::WriteFile(prog / "WIN.INI", "[windows]\ndevice=PDF Printer,PDFPRINT,PDF:\n\n[PDF Printer,PDF:]\n"
                                           "Output Folder=" + (out / "blocker/pdf") + "\n");
  const auto run = RunOn("JOB4.TXT", Listing(10, 60));
  EXPECT_NE(run.err.find("encountered during printing"), std::string::npos) << run.err;
  // The blocker itself is the one entry expected, neither replaced nor joined by a document.
  EXPECT_EQ(Delivered(), std::vector<std::string>{"blocker"});
}

TEST_F(Job, UnwritableOutputFolderIsReportedAndLeavesNothing) {
  // Read and search permission stay, so that Delivered can still list the folder; only creating
  // files in it is denied.
  fs::permissions(out.path(), fs::perms::owner_read | fs::perms::owner_exec);
  // Root passes whatever the mode bits say, so the folder would not be unwritable for it.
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
  // CUPS keeps control files beginning with "c" beside the document data, whose names begin with
  // "d"; only the latter are counted.
  for (const auto& e : fs::directory_iterator(cups.spoolDir()))
    if (e.path().filename().string().rfind("d", 0) == 0) data.push_back(e.path().string());
  ASSERT_EQ(data.size(), 1u);
  std::string report;
  EXPECT_TRUE(QpdfCheck(data[0], &report)) << report;
  const auto [w, h] = PageSize(data[0]);
  EXPECT_GT(w, h) << "landscape for the 132-character layout";
  // At about 66 lines to a landscape page, 100 lines need two.
  EXPECT_EQ(PageCount(data[0]), 2);
  EXPECT_NE(Shell("pdfinfo " + Quote(data[0])).find("JOB5.TXT"), std::string::npos);
}
