// quodex --check on a program folder of its own: all ok on a good one; one
// fault at a time named in a FAIL line; nothing changed in the folder either
// way.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <sstream>

#include "quodex/job/exit_status.h"
#include "tests/support/job_folder.h"
#include "tests/support/private_cupsd.h"

namespace {

using jobtest::JobFolder;

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::vector<std::string> Failures(const std::string& out) {
  std::vector<std::string> failures;
  for (const auto& line : Lines(out))
    if (line.rfind("FAIL ", 0) == 0) failures.push_back(line);
  return failures;
}

class Check : public ::testing::Test {
 protected:
  testsupport::RunResult RunCheck(const std::vector<std::string>& env = {}) {
    std::vector<std::string> all = {"HOME=" + folder.home.path()};
    all.insert(all.end(), env.begin(), env.end());
    return testsupport::Run(folder.Program(), {"--check"}, all);
  }
  // Everything the check could touch: the program folder and the PDF
  // printer's output folder.
  std::string Listing() const {
    return jobtest::Listing(folder.prog.path()) + jobtest::Listing(folder.out.path());
  }

  JobFolder folder;
};

TEST_F(Check, AGoodFolderPassesEveryCheck) {
  folder.PdfPrinter(folder.out / "pdf");  // not there yet, and can be made
  const std::string before = Listing();
  const auto run = RunCheck();
  EXPECT_EQ(run.status, EXIT_PRINTED) << run.out << run.err;
  EXPECT_EQ(run.err, "");
  const std::string p = folder.prog.path();
  const std::vector<std::string> expected = {
      "ok   program folder " + p,
      "ok   utility library libbraxutl.so " + p + "/libbraxutl.so",
      "ok   settings " + p + "/quodex.INI can be read",
      "ok   WIN.INI " + p + "/WIN.INI can be read",
      "ok   orientation lock file " + p + "/quodex.lock is not there and can be made",
      "ok   default printer \"PDF Printer,PDFPRINT,PDF:\" (WIN.INI [windows] device)",
      "ok   driver PDFPRINT.DRV loads, with its entries",
      "ok   orientation of printer \"PDF Printer\" is portrait",
      "ok   WIN.INI " + p + "/WIN.INI can be written",
      "ok   PDF output folder " + folder.out.path() + "/pdf is not there and can be made",
      "ok   layout 1 font \"Courier New\" 8 pt normal: /",
      "ok   layout 2 font \"Courier New\" 7 pt normal: /",
      "ok   layout 3 font \"Courier New\" 6 pt normal: /",
      "ok   line widths: layout 1: 1 to 100, layout 2: 101 to 150, layout 3: 151 and wider",
      "ok   Debug question off",
  };
  const auto lines = Lines(run.out);
  ASSERT_EQ(lines.size(), expected.size()) << run.out;
  for (std::size_t i = 0; i < lines.size(); ++i) EXPECT_EQ(lines[i].rfind(expected[i], 0), 0u) << lines[i];
  EXPECT_EQ(Listing(), before) << "the check changes nothing";
}

// One fault at a time: the check names it in a FAIL line (and nothing else
// fails), exits non-zero and changes nothing.
TEST_F(Check, EachFaultIsNamedInItsFailLine) {
  struct Case {
    const char* what;
    std::function<void(JobFolder&)> make;
    std::function<std::vector<std::string>(JobFolder&)> fails;  // the FAIL lines start so
  };
  const std::vector<Case> cases = {
      {"an output folder that cannot be made",
       [](JobFolder& f) {
         testsupport::WriteFile(f.out / "blocker", "");
         f.PdfPrinter(f.out / "blocker/pdf");
       },
       [](JobFolder& f) {
         return std::vector<std::string>{"FAIL PDF output folder " + (f.out / "blocker/pdf") +
                                         ": cannot be made, since " + (f.out / "blocker") +
                                         " is not a folder; "};
       }},
      {"an unknown face in layout 2", [](JobFolder& f) { f.Settings("[Font2]\nName=No Such Face\n"); },
       [](JobFolder&) {
         return std::vector<std::string>{
             "FAIL layout 2 font \"No Such Face\" 7 pt normal: not accepted by the print device"};
       }},
      {"overlapping line widths",
       [](JobFolder& f) { f.Settings("[Font1]\nMaximum Line Size=150\n[Font2]\nMaximum Line Size=100\n"); },
       [](JobFolder&) {
         return std::vector<std::string>{
             "FAIL line widths: layout 2 (Maximum Line Size 100) can never be chosen: give "
             "the layouts rising Maximum Line Size values"};
       }},
      {"a read-only WIN.INI", [](JobFolder& f) { chmod((f.prog / "WIN.INI").c_str(), 0444); },
       [](JobFolder& f) {
         return std::vector<std::string>{"FAIL WIN.INI " + (f.prog / "WIN.INI") + ": " +
                                         (f.prog / "WIN.INI") +
                                         " is read-only; the PDF printer stores its orientation there"};
       }},
      {"a driver that is not there",
       [](JobFolder& f) {
         testsupport::WriteFile(f.prog / "WIN.INI", "[windows]\ndevice=Office,NOSUCH,LPT1:\n");
       },
       [](JobFolder& f) {
         // The orientation cannot be checked then, and says so.
         return std::vector<std::string>{
             "FAIL driver NOSUCH.DRV: cannot be loaded; put NOSUCH.DRV into the program folder " +
                 f.prog.path(),
             "FAIL orientation of printer \"Office\": cannot be checked, since its driver does not load"};
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    JobFolder f;
    c.make(f);
    const std::string before = jobtest::Listing(f.prog.path()) + jobtest::Listing(f.out.path());
    const auto run = testsupport::Run(f.Program(), {"--check"}, {"HOME=" + f.home.path()});
    EXPECT_EQ(run.status, EXIT_CHECK_FAILED) << run.out;
    const auto failures = Failures(run.out);
    const auto expected = c.fails(f);
    ASSERT_EQ(failures.size(), expected.size()) << run.out;
    for (std::size_t i = 0; i < failures.size(); ++i)
      EXPECT_EQ(failures[i].rfind(expected[i], 0), 0u) << failures[i];
    EXPECT_EQ(jobtest::Listing(f.prog.path()) + jobtest::Listing(f.out.path()), before);
  }
}

// The print service user may not write WIN.INI, where the PDF printer keeps
// its orientation; root would, so the check runs as another user then.
TEST_F(Check, AWinIniThisUserCannotWriteFails) {
  const bool root = geteuid() == 0;
  const uid_t user = root ? jobtest::NOBODY : geteuid();
  const std::string lock = folder.prog / "quodex.lock";
  testsupport::WriteFile(lock, "");
  chmod(lock.c_str(), 0666);
  jobtest::OpenToAll(folder.prog.path());
  for (const auto* dir : {&folder.out, &folder.home}) jobtest::GiveTo(dir->path(), user);
  // Root's WIN.INI, as it comes from a package; a user who is not root can
  // only make it read-only.
  const std::string winIni = folder.prog / "WIN.INI";
  if (!root) {
    chmod(winIni.c_str(), 0444);
    chmod(folder.prog.path().c_str(), 0555);
  }
  const std::string before = Listing();
  const auto run = jobtest::RunAs(user, folder.Program(), {"--check"}, {"HOME=" + folder.home.path()});
  chmod(folder.prog.path().c_str(), 0755);
  EXPECT_EQ(run.status, EXIT_CHECK_FAILED) << run.out << run.err;
  const auto failures = Failures(run.out);
  ASSERT_EQ(failures.size(), 1u) << run.out;
  EXPECT_EQ(failures[0].rfind("FAIL WIN.INI " + winIni + ": " + winIni +
                                  (root ? " cannot be written by user nobody" : " is read-only"),
                              0),
            0u)
      << failures[0];
  EXPECT_NE(failures[0].find("the PDF printer stores its orientation there"), std::string::npos);
  EXPECT_EQ(Listing(), before);
}

// A CUPS queue as the default printer: the queue must exist, accept jobs and
// not print into quodex itself (a stand-in backend offers the quodex: scheme).
TEST_F(Check, CupsQueuesThatCannotTakeAJobFail) {
  testsupport::PrivateCupsd cups({"quodex=/bin/true"});
  if (!cups.running()) GTEST_SKIP() << cups.failure();
  ASSERT_TRUE(cups.AddRawQueue("office")) << cups.lastOutput();
  ASSERT_TRUE(cups.AddRawQueue("closed")) << cups.lastOutput();
  ASSERT_TRUE(cups.Tool({"cupsreject", "closed"})) << cups.lastOutput();
  ASSERT_TRUE(cups.AddRawQueue("mainframe", true, "quodex:/var/spool/quodex")) << cups.lastOutput();

  struct Case {
    const char* queue;
    std::vector<std::string> fails;  // the FAIL lines start so
  };
  const std::vector<Case> cases = {
      {"office", {}},
      {"nosuch",
       {"FAIL CUPS queue \"nosuch\": not found on CUPS server " + cups.socketPath() + "; create it",
        "FAIL orientation of printer \"nosuch\": the driver answers the size query with "}},
      {"closed", {"FAIL CUPS queue \"closed\" accepts jobs: it refuses jobs; run cupsaccept closed"}},
      {"mainframe",
       {"FAIL CUPS queue \"mainframe\" is not a quodex queue: its device is quodex:/var/spool/quodex, so a "
        "job "
        "would print into quodex again"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.queue);
    testsupport::WriteFile(folder.prog / "WIN.INI",
                           std::string("[windows]\ndevice=") + c.queue + ",CUPS,CUPS:\n");
    const std::string before = jobtest::Listing(folder.prog.path());
    const auto run = testsupport::Run(folder.Program(), {"--check"}, cups.ClientEnv());
    const auto failures = Failures(run.out);
    EXPECT_EQ(run.status, c.fails.empty() ? EXIT_PRINTED : EXIT_CHECK_FAILED) << run.out;
    ASSERT_EQ(failures.size(), c.fails.size()) << run.out;
    for (std::size_t i = 0; i < failures.size(); ++i)
      EXPECT_EQ(failures[i].rfind(c.fails[i], 0), 0u) << failures[i];
    if (c.fails.empty()) {
      EXPECT_NE(run.out.find("ok   CUPS queue \"office\" is not a quodex queue (device file:///dev/null)\n"),
                std::string::npos)
          << run.out;
    }
    EXPECT_EQ(jobtest::Listing(folder.prog.path()), before);
  }
}

// A CUPS queue's orientation is switched in the lpoptions of the job's home
// folder: a job without a home it may write would fail where the check saw
// nothing wrong.
TEST_F(Check, LpoptionsAJobCannotWriteFail) {
  testsupport::PrivateCupsd cups;
  if (!cups.running()) GTEST_SKIP() << cups.failure();
  ASSERT_TRUE(cups.AddRawQueue("office")) << cups.lastOutput();
  testsupport::WriteFile(folder.prog / "WIN.INI", "[windows]\ndevice=office,CUPS,CUPS:\n");
  const std::string before = jobtest::Listing(folder.prog.path());

  auto env = cups.ClientEnv();
  for (auto& variable : env)
    if (variable.rfind("HOME=", 0) == 0) variable = "HOME=/nonexistent/quodex-home";
  const auto run = testsupport::Run(folder.Program(), {"--check"}, env);
  EXPECT_EQ(run.status, EXIT_CHECK_FAILED) << run.out;
  const auto failures = Failures(run.out);
  ASSERT_EQ(failures.size(), 1u) << run.out;
  EXPECT_EQ(failures[0].rfind("FAIL lpoptions /nonexistent/quodex-home/.cups/lpoptions can be written: the "
                              "home folder /nonexistent/quodex-home is not there",
                              0),
            0u)
      << failures[0];

  // With the home the private server's clients have, the same check passes.
  const auto good = testsupport::Run(folder.Program(), {"--check"}, cups.ClientEnv());
  EXPECT_EQ(good.status, EXIT_PRINTED) << good.out;
  EXPECT_NE(good.out.find("ok   lpoptions "), std::string::npos) << good.out;
  EXPECT_EQ(jobtest::Listing(folder.prog.path()), before);
}

}  // namespace
