// How a job ends, as a print server sees it: the exit status, the file kept
// when it was not printed, the report's detail and the job's line in the
// system log. The built program on the PDF printer.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <filesystem>
#include <regex>

#include "quodex/job/exit_status.h"
#include "tests/support/job_folder.h"
#include "tests/support/print_helpers.h"

namespace {

using jobtest::JobFolder;
using jobtest::LogListener;
using testsupport::Exists;
namespace fs = std::filesystem;

constexpr const char* PDF_PRINTER = "PDF Printer,PDFPRINT,PDF:";

class Outcome : public ::testing::Test {
 protected:
  testsupport::RunResult RunOn(const std::string& file) {
    return testsupport::Run(folder.Program(), {file}, {"HOME=" + folder.home.path(), log.Env()});
  }
  // The one job line of the run.
  std::string JobLine() {
    const auto lines = log.Starting("job ");
    EXPECT_EQ(lines.size(), 1u);
    return lines.empty() ? "" : lines[0];
  }
  // The job line with its time taken out.
  std::string JobLineWithoutTime() {
    static const std::regex seconds(R"( seconds=\d+\.\d{3}$)");
    const std::string line = JobLine();
    EXPECT_TRUE(std::regex_search(line, seconds)) << line;
    return std::regex_replace(line, seconds, "");
  }
  bool Logged(const std::string& text) {
    for (const auto& line : log.Take())
      if (line.text == text) return true;
    return false;
  }

  JobFolder folder;
  LogListener log;
};

TEST_F(Outcome, APrintedJobExitsZeroAndLogsItsLine) {
  folder.Settings("[File Processing]\nPost-Printing Action=Rename\n");
  const std::string file = folder.Input("JOB1.TXT", 150, 132);
  const auto run = RunOn(file);
  EXPECT_EQ(run.status, EXIT_PRINTED) << run.err;
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(JobLineWithoutTime(), "job file=\"" + file + "\" longest=132 layout=2 printer=\"" + PDF_PRINTER +
                                      "\" switched=yes pages=3 action=renamed exit=0");
  for (const auto& line : log.Take()) {
    if (line.text.rfind("job ", 0) == 0) {
      EXPECT_EQ(line.priority, LOG_INFO);
    }
  }
  EXPECT_EQ(printtest::PageCount(folder.out / "JOB1.TXT.pdf"), 3);
  EXPECT_TRUE(Exists(folder.files / "SAVE_PRT.DAT"));
}

// Listings hold payroll data: whatever umask the job was started with (none
// here), the folder and the PDF it makes are never the group's to write nor
// anyone else's to read.
TEST_F(Outcome, WhatAJobMakesIsNeverWritableByTheGroupNorReadableByOthers) {
  folder.PdfPrinter(folder.out / "made");
  const std::string file = folder.Input("JOB1.TXT", 10, 80);
  const auto run =
      testsupport::Run("/bin/sh", {"-c", "umask 000; exec \"$0\" \"$1\"", folder.Program(), file},
                       {"HOME=" + folder.home.path(), log.Env()});
  EXPECT_EQ(run.status, EXIT_PRINTED) << run.err;
  struct stat st {};
  ASSERT_EQ(stat((folder.out / "made").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0750u);
  ASSERT_EQ(stat((folder.out / "made/JOB1.TXT.pdf").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
}

// A print that did not finish leaves the file under its name, whatever the
// post-printing action, so that it can be printed again; the report names
// neither file nor printer, the system log does.
TEST_F(Outcome, AFailedPrintKeepsTheFileWhateverTheAction) {
  testsupport::WriteFile(folder.out / "blocker", "");
  const std::string pdfFolder = folder.out / "blocker/pdf";
  folder.PdfPrinter(pdfFolder);
  for (const char* action : {"No action", "Rename", "Delete"}) {
    SCOPED_TRACE(action);
    log.Forget();
    folder.Settings(std::string("[File Processing]\nPost-Printing Action=") + action + "\n");
    const std::string file = folder.Input("JOB2.TXT", 10, 60);
    const auto run = RunOn(file);
    EXPECT_EQ(run.status, EXIT_PRINT_ERROR) << run.err;
    EXPECT_NE(run.err.find("Velk Print Formatter - Quodex\nError number 76 encountered during printing\n\n"
                           "\"Path not found\"\n"),
              std::string::npos)
        << run.err;
    EXPECT_TRUE(Exists(file));
    EXPECT_FALSE(Exists(folder.files / "SAVE_PRT.DAT"));
    EXPECT_EQ(JobLineWithoutTime(), "job file=\"" + file + "\" longest=60 layout=1 printer=\"" + PDF_PRINTER +
                                        "\" switched=no pages=0 action=kept exit=6");
    EXPECT_TRUE(Logged("printer \"PDF Printer\" port \"PDF:\" cannot start a document: output folder \"" +
                       pdfFolder + "\" cannot be made"));
    EXPECT_TRUE(Logged("printing: file \"" + file + "\" on printer \"" + PDF_PRINTER + "\" was not printed"));
  }
}

TEST_F(Outcome, ARefusedFontNotPutRightKeepsTheFile) {
  folder.Settings("[Font1]\nName=No Such Face\n[File Processing]\nPost-Printing Action=Delete\n");
  const std::string file = folder.Input("JOB3.TXT", 10, 60);
  const auto run = RunOn(file);
  EXPECT_EQ(run.status, EXIT_FONT_REFUSED) << run.err;
  EXPECT_NE(run.err.find("Error setting fonts on printer\n\nError number : 380\n"), std::string::npos)
      << run.err;
  EXPECT_TRUE(Exists(file));
  EXPECT_NE(JobLine().find(" pages=0 action=kept exit=7 "), std::string::npos);
  EXPECT_TRUE(Logged(std::string("font: \"No Such Face\" 8 pt of layout 1 refused by printer \"") +
                     PDF_PRINTER + "\" for file \"" + file + "\""));
}

TEST_F(Outcome, APostPrintingActionThatFailsAfterPrintingIsItsOwnStatus) {
  folder.Settings("[File Processing]\nPost-Printing Action=Rename\nRenamed File Name=" +
                  (folder.files / "no/LAST.TXT") + "\n");
  const std::string file = folder.Input("JOB4.TXT", 10, 60);
  const auto run = RunOn(file);
  EXPECT_EQ(run.status, EXIT_POST_PRINT_FAILED) << run.err;
  EXPECT_NE(run.err.find("The following error occurred while renaming\n"), std::string::npos) << run.err;
  EXPECT_TRUE(Exists(folder.out / "JOB4.TXT.pdf"));
  EXPECT_TRUE(Exists(file));
  EXPECT_NE(JobLine().find(" pages=1 action=failed exit=9 "), std::string::npos);
}

TEST_F(Outcome, TheDebugQuestionAnsweredNoStillAppliesTheAction) {
  folder.Settings("[File Processing]\nPost-Printing Action=Delete\n[Development]\nDebug=1\n");
  const std::string file = folder.Input("JOB5.TXT", 10, 60);
  const auto run = RunOn(file);
  EXPECT_EQ(run.status, EXIT_PRINTED) << run.err;
  EXPECT_NE(run.err.find("Do you really want to print the file?\n(answered No)\n"), std::string::npos)
      << run.err;
  EXPECT_FALSE(Exists(file));
  EXPECT_TRUE(fs::is_empty(folder.out.path()));
  EXPECT_NE(JobLine().find(" pages=0 action=deleted exit=0 "), std::string::npos);
}

TEST_F(Outcome, AFileNameWithAQuoteStaysOneValue) {
  const std::string file = folder.Input("Q\"Q.TXT", 3, 20);
  EXPECT_EQ(RunOn(file).status, EXIT_PRINTED);
  EXPECT_NE(JobLine().find("job file=\"" + folder.files.path() + "/Q\\\"Q.TXT\" longest=20 "),
            std::string::npos);
}

// The print service user cannot store the orientation (its state folder
// takes no new file): the job stops with the orientation report instead of
// printing in the wrong orientation, and the file stays.
TEST_F(Outcome, AnOrientationTheDriverCannotStoreStopsTheJob) {
  const uid_t user = geteuid() == 0 ? jobtest::NOBODY : geteuid();
  jobtest::OpenToAll(folder.prog.path());
  for (const auto* dir : {&folder.out, &folder.files, &folder.home}) jobtest::GiveTo(dir->path(), user);
  const std::vector<std::string> env = {"HOME=" + folder.home.path(), log.Env()};
  // A first job in the printer's own orientation makes its lock.
  ASSERT_EQ(jobtest::RunAs(user, folder.Program(), {folder.Input("JOB5.TXT", 10, 60)}, env).status,
            EXIT_PRINTED);
  const std::string lock = folder.Lock();
  ASSERT_NE(lock, "");
  const std::string state = fs::path(lock).parent_path();
  chmod(state.c_str(), 0500);
  fs::remove(folder.out / "JOB5.TXT.pdf");
  log.Forget();

  const std::string file = folder.Input("JOB6.TXT", 10, 132);  // landscape; the printer is portrait
  const auto run = jobtest::RunAs(user, folder.Program(), {file}, env);
  chmod(state.c_str(), 0700);
  EXPECT_EQ(run.status, EXIT_ORIENTATION) << run.err;
  EXPECT_NE(run.err.find("did not return its orientation successfully."), std::string::npos) << run.err;
  EXPECT_TRUE(Exists(file));
  EXPECT_TRUE(fs::is_empty(folder.out.path())) << "nothing printed";
  EXPECT_EQ(folder.Orientation(), "");
  EXPECT_EQ(testsupport::ReadFile(lock), "") << "no switch left on record";
  EXPECT_TRUE(
      Logged("orientation: printer \"PDF Printer\" driver \"PDFPRINT.DRV\" port \"PDF:\": the driver did "
             "not store orientation 2 (status -1); quodex --check tells more"));
  EXPECT_NE(JobLine().find(" switched=no pages=0 action=kept exit=5 "), std::string::npos);
}

}  // namespace

namespace {

// The orientation report names neither printer nor driver: the system log
// does, with which of the printer's faults it is, and points to the check.
TEST_F(Outcome, TheOrientationReportsDetailNamesTheFaultThePrinterAndDriver) {
  struct Case {
    std::string device, detail;
    std::vector<std::string> env;
  };
  const std::string CHECK = "; quodex --check tells more";
  const std::string prog = folder.prog.path();
  const std::vector<Case> cases = {
      {"Office,NODRV,LPT1:",
       "orientation: printer \"Office\" driver \"NODRV.DRV\" port \"LPT1:\": the program folder " + prog +
           " holds no driver file NODRV.DRV" + CHECK,
       {}},
      {"Office",
       "orientation: no default printer: WIN.INI [windows] device=\"Office\" does not name device, driver "
       "and port" +
           CHECK,
       {}},
      {"Office,../PDFPRINT,LPT1:",
       "orientation: printer \"Office\" driver \"../PDFPRINT.DRV\" port \"LPT1:\": the driver name is "
       "refused (it names a folder): a driver is a file name in the program folder " +
           prog + CHECK,
       {}},
      {"Office_Laser,CUPS,CUPS:",
       "orientation: printer \"Office_Laser\" driver \"CUPS.DRV\" port \"CUPS:\": no print server answers: "
       "is the CUPS scheduler running? (the driver answers the size query with -3)" +
           CHECK,
       {"CUPS_SERVER=" + prog + "/no-scheduler.sock"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.device);
    log.Forget();
    testsupport::WriteFile(folder.prog / "WIN.INI", "[windows]\ndevice=" + c.device + "\n");
    const std::string file = folder.Input("JOB7.TXT", 3, 20);
    std::vector<std::string> env = {"HOME=" + folder.home.path(), log.Env()};
    env.insert(env.end(), c.env.begin(), c.env.end());
    const auto run = testsupport::Run(folder.Program(), {file}, env);
    EXPECT_EQ(run.status, EXIT_ORIENTATION) << run.err;
    EXPECT_NE(run.err.find("did not return its orientation successfully."), std::string::npos) << run.err;
    EXPECT_TRUE(Logged(c.detail)) << c.detail;
    EXPECT_TRUE(Exists(file));
  }
}

TEST_F(Outcome, TheGeneralErrorReportsDetailNamesTheFile) {
  const std::string file = folder.Input("JOB8.TXT", 1, 40000);  // beyond 16 bits
  const auto run = RunOn(file);
  EXPECT_EQ(run.status, EXIT_GENERAL_ERROR) << run.err;
  EXPECT_TRUE(Logged("error 6 \"Overflow\" in the job for file \"" + file + "\""));
  EXPECT_NE(JobLine().find(" longest=40000 layout=- printer=- switched=no pages=0 action=kept exit=8 "),
            std::string::npos);
}

}  // namespace
