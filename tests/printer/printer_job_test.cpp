// The printer's orientation through the real job: the built program in a
// program folder of its own, run as a print server runs it, with the test
// driver as the default printer.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

#include "tests/support/job_folder.h"
#include "tests/support/program_folder.h"
#include "tests/support/support.h"

namespace {

using testprinter::Call;
using testprinter::ProgramFolder;
using testsupport::Exists;
using testsupport::TempDir;
using testsupport::WriteFile;
using Calls = std::vector<std::string>;

const std::string ORIENTATION_REPORT =
    "The Windows device driver for your printer \n"
    "did not return its orientation successfully.\n"
    "\n"
    "Please check that your printer is correctly\n"
    "installed and that you can print from other Windows applications.\n"
    "\n"
    "Processing terminated\n";

Calls Read() { return {Call("null", "null", "null", 0), Call("set", "null", "\"WIN.INI\"", 2)}; }

Calls Set(int orientation) {
  return {
      Call("null", "null", "null", 0), Call("set", "null", "null", 2),
      Call("set", ("{fields=1,orientation=" + std::to_string(orientation) + ",extra=0}").c_str(), "null", 9)};
}

Calls Join(std::initializer_list<Calls> parts) {
  Calls all;
  for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

Calls Head(const Calls& calls, std::size_t n) {
  return Calls(calls.begin(), calls.begin() + std::min(n, calls.size()));
}
Calls Tail(const Calls& calls, std::size_t n) {
  return Calls(calls.end() - std::min(n, calls.size()), calls.end());
}

class PrinterJob : public ::testing::Test {
 protected:
  // A print file whose longest line has `width` characters: up to 100 the
  // first (portrait) layout, up to 150 the second (landscape) one.
  std::string PrintFile(std::size_t width) {
    const std::string path = spool / "JOB1.TXT";
    WriteFile(path, std::string(width, 'x') + "\r\nsecond line\r\n");
    return path;
  }

  // The job under a home folder of the test's own, so that what a job keeps
  // there (its font cache) never lands in the home of whoever runs the tests.
  std::vector<std::string> Env(const std::vector<std::string>& extra = {}) const {
    std::vector<std::string> env = {"HOME=" + home.path(), "XDG_CACHE_HOME="};
    env.insert(env.end(), extra.begin(), extra.end());
    return env;
  }

  testsupport::RunResult RunJob(const std::string& file, const std::vector<std::string>& env = {}) {
    return testsupport::Run(program.dir / "quodex", {file}, Env(env));
  }

  ProgramFolder program;
  TempDir spool;
  TempDir home;
};

TEST_F(PrinterJob, SwitchesToTheLayoutsOrientationAndBack) {
  const auto run = RunJob(PrintFile(132));
  const Calls calls = program.Calls();
  // Read, switch to landscape; whatever printing asks of the driver; then
  // back to portrait.
  EXPECT_EQ(Head(calls, 5), Join({Read(), Set(2)})) << run.err;
  EXPECT_EQ(Tail(calls, 3), Set(1)) << run.err;
  EXPECT_EQ(program.State(), "1");
  EXPECT_EQ(run.err.find("did not return its orientation"), std::string::npos) << run.err;
  // The job went on to the post-printing action.
  EXPECT_TRUE(Exists(spool / "SAVE_PRT.DAT")) << run.err;
}

// The job holds the default printer's driver from reading the orientation
// until it is put back and the pages are out: the driver is loaded and
// released once, and sees the same calls, in the same order, as when each
// step loaded it afresh.
TEST_F(PrinterJob, AJobLoadsTheDriverOnceAndMakesTheSameCalls) {
  const Calls printing = {Call("null", "null", "null", 0), Call("set", "null", "null", 2), "DEVICEGEOMETRY",
                          "DEVICESTARTDOC", "DEVICEENDDOC complete=1"};
  struct Case {
    const char* what;
    std::size_t width;
    Calls calls;
  };
  const std::vector<Case> cases = {
      {"switched to landscape and back", 132, Join({Read(), Set(2), printing, Set(1)})},
      {"portrait, not switched", 50, Join({Read(), printing})},
  };
  static const std::regex module("module=[0-9]+");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ProgramFolder folder;
    const auto run = testsupport::Run(folder.dir / "quodex", {PrintFile(c.width)}, Env());
    EXPECT_EQ(run.status, 0) << run.err;
    Calls lines;
    for (const auto& line : folder.Log()) lines.push_back(std::regex_replace(line, module, "module=H"));
    EXPECT_EQ(lines, Join({{"LOADED"}, c.calls, {"UNLOADED"}})) << run.err;
    EXPECT_EQ(folder.State(), c.width > 100 ? "1" : "") << "the orientation is back as it was";
  }
}

TEST_F(PrinterJob, NoUpdateWhenThePrinterAlreadyHasTheLayoutsOrientation) {
  struct Case {
    std::size_t width;
    int printer;
  };
  for (const Case c : {Case{50, 1}, Case{132, 2}}) {
    ProgramFolder folder;
    folder.SetState(c.printer);
    WriteFile(spool / "JOB1.TXT", std::string(c.width, 'x') + "\n");
    const auto run = testsupport::Run(folder.dir / "quodex", {spool / "JOB1.TXT"}, Env());
    const Calls calls = folder.Calls();
    EXPECT_EQ(Head(calls, 2), Read()) << run.err;
    for (const auto& call : calls) EXPECT_EQ(call.find("mode=9"), std::string::npos) << call;
    EXPECT_EQ(folder.State(), std::to_string(c.printer));
  }
}

TEST_F(PrinterJob, AnUntouchedBlockIsReportedAsNoOrientation) {
  const std::string file = PrintFile(132);
  const auto run = RunJob(file, {"TESTDRV_COPY=none"});
  EXPECT_NE(run.err.find(ORIENTATION_REPORT), std::string::npos) << run.err;
  EXPECT_EQ(program.Calls(), Read());
  EXPECT_EQ(program.State(), "") << "the orientation is left alone";
  EXPECT_TRUE(Exists(file)) << "nothing printed, no post-printing action";
}

// Every way the printer's orientation cannot be had stops the job with the
// orientation report, before anything is printed or the file touched, and
// leaves the driver released.
TEST_F(PrinterJob, UnreachablePrintersStopTheJobWithTheOrientationReport) {
  struct Case {
    const char* what;
    std::string device;
    std::vector<std::string> env;
    Calls calls;  // what the test driver sees
  };
  const Calls sizeOnly{Call("null", "null", "null", 0)};
  const std::vector<Case> cases = {
      {"empty device value", "", {}, {}},
      {"no comma", "Test Printer", {}, {}},
      {"one comma", "Test Printer,TESTDRV", {}, {}},
      {"driver file missing", "Test Printer,MISSING,LPT1:", {}, {}},
      {"not a shared object", "Test Printer,BAD,LPT1:", {}, {}},
      {"no EXTDEVICEMODE entry", "Test Printer,NOENTRY,LPT1:", {}, {}},
      {"size query answers 0", testprinter::TEST_PRINTER, {"TESTDRV_SIZE=0"}, sizeOnly},
      {"size query answers a negative size", testprinter::TEST_PRINTER, {"TESTDRV_SIZE=-5"}, sizeOnly},
      {"size beyond 16 bits", testprinter::TEST_PRINTER, {"TESTDRV_SIZE=65536"}, sizeOnly},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    program.SetDevice(c.device);
    std::filesystem::remove(program.dir / "TESTDRV.DRV.log");
    const std::string file = PrintFile(132);
    const auto run = RunJob(file, c.env);
    EXPECT_NE(run.err.find(ORIENTATION_REPORT), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find("encountered during printing"), std::string::npos) << run.err;
    EXPECT_TRUE(Exists(file));
    EXPECT_EQ(program.Calls(), c.calls);
    if (!c.calls.empty()) {
      EXPECT_EQ(program.Log().back(), "UNLOADED") << "driver released";
    }
    EXPECT_EQ(program.State(), "");
  }
}

TEST_F(PrinterJob, AMissingOrDamagedUtilityLibraryReachesTheGeneralErrorReport) {
  for (const bool damaged : {false, true}) {
    SCOPED_TRACE(damaged ? "damaged" : "missing");
    for (const auto& e : std::filesystem::directory_iterator(program.dir.path()))
      if (e.path().filename().string().rfind("libbraxutl.so", 0) == 0) std::filesystem::remove(e.path());
    if (damaged) WriteFile(program.dir / "libbraxutl.so", "not a shared object\n");
    std::filesystem::remove(program.dir / "TESTDRV.DRV.log");
    const std::string file = PrintFile(132);
    const auto run = RunJob(file);
    EXPECT_NE(run.err.find("An error has occurred during Quodex processing.\n"
                           "Please make a note of the following then call your Help Desk.\n"
                           "\n"
                           "Error Number : 48\n"
                           "Error Text   : \"Error in loading DLL\"\n"),
              std::string::npos)
        << run.err;
    // The driver was loaded and released again; its orientation is as it was.
    EXPECT_EQ(program.Log(), (std::vector<std::string>{"LOADED", "UNLOADED"}));
    EXPECT_EQ(program.State(), "");
    EXPECT_TRUE(Exists(file));
  }
}

TEST_F(PrinterJob, AUtilityLibraryWithoutTheBridgeReachesTheGeneralErrorReport) {
  for (const auto& e : std::filesystem::directory_iterator(program.dir.path()))
    if (e.path().filename().string().rfind("libbraxutl.so", 0) == 0) std::filesystem::remove(e.path());
  std::filesystem::copy_file(NOENTRY_PATH, program.dir / "libbraxutl.so");
  const auto run = RunJob(PrintFile(132));
  EXPECT_NE(run.err.find("Error Number : 453\nError Text   : \"Specified DLL function not found\"\n"),
            std::string::npos)
      << run.err;
  EXPECT_EQ(program.Log(), (std::vector<std::string>{"LOADED", "UNLOADED"}));
}

// A driver is a file name in the program folder and nothing else: a name
// that leads elsewhere, or one that only the system's library path holds,
// is refused and nothing is loaded; the detail names the refused name.
TEST_F(PrinterJob, ADriverOutsideTheProgramFolderIsNeverLoaded) {
  TempDir elsewhere;
  std::filesystem::copy_file(TESTDRV_PATH, elsewhere / "EVIL.DRV");
  std::filesystem::create_directories(program.dir / "sub");
  std::filesystem::create_directories(program.dir / "FOLDER.DRV");
  struct Case {
    std::string driver, why;
  };
  const Case cases[] = {
      {elsewhere / "EVIL", "the driver name is refused (it names a folder)"},
      {"../" + std::filesystem::path(elsewhere.path()).filename().string() + "/EVIL",
       "the driver name is refused (it names a folder)"},
      {"sub\\..\\TESTDRV", "the driver name is refused (it names a folder)"},
      {"..TESTDRV", "the driver name is refused (it holds \"..\")"},
      {"EVIL", "holds no driver file EVIL.DRV"},  // only on the library path
      {"FOLDER", "holds no driver file FOLDER.DRV"},
  };
  jobtest::LogListener log;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.driver);
    log.Forget();
    program.SetDevice("Test Printer," + c.driver + ",LPT1:");
    const auto run = RunJob(PrintFile(132), {"LD_LIBRARY_PATH=" + elsewhere.path(), log.Env()});
    EXPECT_EQ(run.status, 5) << run.err;
    const auto details = log.Starting("orientation: ");
    ASSERT_EQ(details.size(), 1u);
    EXPECT_NE(details[0].find("driver \"" + c.driver + ".DRV\""), std::string::npos) << details[0];
    EXPECT_NE(details[0].find(c.why), std::string::npos) << details[0];
    EXPECT_FALSE(Exists(elsewhere / "EVIL.DRV.log")) << "the module outside was loaded";
    EXPECT_FALSE(Exists(program.dir / "TESTDRV.DRV.log")) << "a name with .. reached the test driver";
  }
}

}  // namespace
