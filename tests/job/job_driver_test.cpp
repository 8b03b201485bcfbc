// The built program run as a print server runs it: no display, no terminal.
// WIN.INI names a printer whose driver is not there, so every job that gets
// past its checks ends at the orientation report.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>

#include "quodex/job/exit_status.h"
#include "tests/support/support.h"

using testsupport::Exists;
using testsupport::TempDir;
using testsupport::WriteFile;

namespace {

// Builds the text a report leaves on standard error: the title line, then each entry with its own
// newline, so an empty entry becomes a blank line. Tests append "(answered No)" themselves,
// outside the box.
std::string Box(const std::vector<std::string>& lines) {
  std::string text = "Velk Print Formatter - Quodex\n";
  for (const auto& l : lines) text += l + "\n";
  return text;
}

// Serves as proof of acceptance: a run that ends here passed the checks on its file name and
// width.
const std::string ORIENTATION_REPORT =
    Box({"The Windows device driver for your printer ", "did not return its orientation successfully.", "",
         "Please check that your printer is correctly",
         "installed and that you can print from other Windows applications.", "", "Processing terminated"});

// Each test gets its own temporary folder and copy of the program, so a quodex.INI written by one
// test never reaches another.
class Job : public ::testing::Test {
 protected:
  void SetUp() override { testsupport::CopyProgramDirWithoutPrinter(dir_ / "prog"); }
  // A wrong status is recorded but does not stop the test; the caller still compares the texts.
  testsupport::RunResult Quodex(const std::vector<std::string>& args, int status = EXIT_ORIENTATION) {
    auto r = testsupport::Run(dir_ / "prog/quodex", args, {"HOME=" + dir_.path()});
    EXPECT_EQ(r.status, status) << r.err;
    return r;
  }
  // Every call overwrites the same JOB1.TXT, so a path from an earlier call then names the new
  // bytes.
  std::string Input(const std::string& bytes) {
    WriteFile(dir_ / "JOB1.TXT", bytes);
    return dir_ / "JOB1.TXT";
  }
  TempDir dir_;
};

TEST_F(Job, ABlankCommandLineAsksForTheSetupDialog) {
  for (const auto& args : std::vector<std::vector<std::string>>{{}, {"   "}}) {
    auto r = Quodex(args, EXIT_NO_WINDOW);
    EXPECT_EQ(r.err,
              "Velk Print Formatter - Quodex: the setup dialog cannot be shown: there is no display (neither "
              "DISPLAY nor WAYLAND_DISPLAY is set).\n");
  }
}

TEST_F(Job, AMissingFileIsReported) {
  for (const std::string& name : {dir_ / "nothere.txt", dir_.path()}) {
    auto r = Quodex({name}, EXIT_NOT_FOUND);
    EXPECT_EQ(r.err,
              Box({"Couldn't find the input file ", "", "\"" + name + "\"", "", "Processing terminated"}));
  }
}

TEST_F(Job, AnEmptyOrBlankFileIsAReadError) {
  // The second input has bytes but no kept character: its longest line is 0, as in an empty file.
  for (const char* bytes : {"", "\r\n\n\r\t\n"}) {
    const std::string name = Input(bytes);
    auto r = Quodex({name}, EXIT_READ_ERROR);
    EXPECT_EQ(r.err, Box({"Error reading input file ", "", "\"" + name + "\"", "", "Processing terminated"}));
  }
}

TEST_F(Job, TheFirstWordIsTheFileName) {
  const std::string name = Input("hello\n");
  // Were the blanks or the further words taken into the name, the run would end with
  // EXIT_NOT_FOUND instead.
  EXPECT_EQ(Quodex({"  \t" + name, "further", "words"}).err, ORIENTATION_REPORT);
}

TEST_F(Job, AskAboutFilesWiderThan200Characters) {
  EXPECT_EQ(Quodex({Input(std::string(200, 'x') + "\n")}).err, ORIENTATION_REPORT) << "200 asks nothing";

  const std::string name = Input(std::string(201, 'x') + "\n");
  auto r = Quodex({name}, EXIT_WIDE_DECLINED);
  EXPECT_EQ(r.err, Box({"The input file contains lines which are up to 201 characters long!", "",
                        "Do you want to print it anyway?"}) +
                       "(answered No)\n");
  EXPECT_TRUE(Exists(name));
}

// A line wider than 16 bits hold (any CR-only file over 32 KB is one line)
// is wider than every layout: the question names its real width.
TEST_F(Job, ALineBeyond16BitsIsAskedAboutWithItsRealWidth) {
  // With Delete set, an action wrongly applied after the declined question would show as a missing
  // file.
  WriteFile(dir_ / "prog/quodex.INI", "[File Processing]\nPost-Printing Action=Delete\n");
  // In 16 bits, 40000 would turn into -25536 and 70000 into 4464, both under the limit of 200. In
  // the third input the carriage return is dropped, joining 2 and 99998 characters into 100000.
  for (const std::string& bytes :
       {std::string(40000, 'x'), std::string(70000, 'y') + "\n", "ab\r" + std::string(99998, 'z')}) {
    const std::string name = Input(bytes);
    // Subtracting 1 is enough because no input here holds more than one line-end byte: 70001 bytes
    // give 70000.
    const std::string width =
        std::to_string(bytes.find_first_of("\r\n") == std::string::npos ? bytes.size() : bytes.size() - 1);
    auto r = Quodex({name}, EXIT_WIDE_DECLINED);
    EXPECT_EQ(r.err, Box({"The input file contains lines which are up to " + width + " characters long!", "",
                          "Do you want to print it anyway?"}) +
                         "(answered No)\n");
    EXPECT_TRUE(Exists(name)) << "the post-printing action is not applied";
  }
}

TEST_F(Job, BinaryInputIsMeasuredLikeText) {
  std::string bytes;
  // 7919 is odd, so every 256 bytes hold each value once, with the line feed at offset 150 and the
  // form feed at 180. The longest stretch between them is 225 bytes, 27 of them dropped controls,
  // which leaves 198 characters: just narrow enough to raise no question.
  for (int i = 0; i < 4096; ++i) bytes += static_cast<char>((i * 7919) & 0xFF);
  EXPECT_EQ(Quodex({Input(bytes)}).err, ORIENTATION_REPORT);
}

}  // namespace

namespace {

// --help and --version only as exactly the first word; any other first word
// is a file name.
TEST_F(Job, HelpAndVersionOnlyAsTheWholeFirstWord) {
  struct Case {
    std::vector<std::string> args;
    int status;
    // Empty when the run must fail with nothing on standard output; the status then decides which
    // message is expected.
    std::string outStart;
  };
  const std::vector<Case> cases = {
      {{"--help"}, EXIT_PRINTED, "Usage: quodex FILE\n"},
      {{"  --help", "more"}, EXIT_PRINTED, "Usage: quodex FILE\n"},
      {{"--version"}, EXIT_PRINTED, "quodex " QUODEX_VERSION "\n"},
      {{"--versions"}, EXIT_USAGE, ""},
      {{"-help"}, EXIT_USAGE, ""},
      {{"-h"}, EXIT_USAGE, ""},
      {{"-", "more"}, EXIT_USAGE, ""},
      {{"x--help"}, EXIT_NOT_FOUND, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0]);
    auto r = Quodex(c.args, c.status);
    // The message is compared with args[0] as given, so a usage case must have no blanks before
    // its first word.
    if (c.status == EXIT_USAGE) {
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(r.err, "quodex: unknown option \"" + c.args[0] +
                           "\" (and no such file); use --help for the usage\n");
    } else if (c.outStart.empty()) {
      EXPECT_EQ(r.out, "");
      EXPECT_NE(r.err.find("Couldn't find the input file"), std::string::npos) << r.err;
    } else {
      EXPECT_EQ(r.out.substr(0, c.outStart.size()), c.outStart) << r.out;
      EXPECT_EQ(r.err, "");
    }
  }
  // The table compares only the start; this shows that nothing follows the version line.
  EXPECT_EQ(Quodex({"--version"}, EXIT_PRINTED).out, "quodex " QUODEX_VERSION "\n");

  // A file of such a name in the current folder is a file.
  const std::string named = "-quodex-test-" + std::to_string(getpid()) + ".txt";
  // The name must begin with a dash, so it is relative and lies outside the temporary folder. The
  // process id keeps test processes running side by side apart.
  WriteFile(named, "hello\n");
  EXPECT_EQ(Quodex({named}).err, ORIENTATION_REPORT);
  // The fixture cleans up only its own folder, so this file is removed by hand.
  std::remove(named.c_str());
}

}  // namespace
