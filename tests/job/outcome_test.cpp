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

// Answered No (nobody at a terminal answers No), the Debug question keeps
// the file whatever the action: it was not printed.
TEST_F(Outcome, TheDebugQuestionAnsweredNoKeepsTheFile) {
  for (const char* action : {"Delete", "Rename"}) {
    SCOPED_TRACE(action);
    log.Forget();
    folder.Settings(std::string("[File Processing]\nPost-Printing Action=") + action +
                    "\n[Development]\nDebug=1\n");
    const std::string file = folder.Input("JOB5.TXT", 10, 60);
    const auto run = RunOn(file);
    EXPECT_EQ(run.status, EXIT_DEBUG_DECLINED) << run.err;
    EXPECT_NE(run.err.find("Do you really want to print the file?\n(answered No)\n"), std::string::npos)
        << run.err;
    EXPECT_TRUE(Exists(file));
    EXPECT_FALSE(Exists(folder.files / "SAVE_PRT.DAT"));
    EXPECT_TRUE(fs::is_empty(folder.out.path()));
    EXPECT_NE(JobLine().find(" pages=0 action=kept exit=11 "), std::string::npos);
  }
}

// A spooling server's mark (QUODEX_DELIVERY_MARK, or its record,
// QUODEX_DELIVERY_RECORD) says the document went to the printer; a file that
// was not printed leaves none.
TEST_F(Outcome, ADeliveredDocumentIsMarkedWhereTheServerAsks) {
  const struct {
    const char* what;
    int width;
    int status;
    bool marked;
  } cases[] = {
      {"printed", 60, EXIT_PRINTED, true},
      {"empty: not printed", 0, EXIT_READ_ERROR, false},
      {"too wide and declined", 250, EXIT_WIDE_DECLINED, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string mark = folder.home / (std::string(c.what).substr(0, 5) + ".delivered");
    const std::string file = folder.Input("MARK.TXT", c.width == 0 ? 0 : 3, c.width);
    const auto run = testsupport::Run(
        folder.Program(), {file}, {"HOME=" + folder.home.path(), log.Env(), "QUODEX_DELIVERY_MARK=" + mark});
    EXPECT_EQ(run.status, c.status) << run.err;
    EXPECT_EQ(Exists(mark), c.marked);
    if (c.marked) {
      EXPECT_EQ(testsupport::ReadFile(mark).rfind("delivered " + folder.out.path(), 0), 0u);
    }
  }

  // A server that names a record of its own gets the line appended to it,
  // after what it holds, and no file of its own.
  const std::string record = folder.home / "job.record";
  const std::string mark = folder.home / "unused.delivered";
  testsupport::WriteFile(record, "job key\nspooled 1 5 MARK.TXT\n");
  const std::string file = folder.Input("MARK.TXT", 3, 60);
  const auto run = testsupport::Run(folder.Program(), {file},
                                    {"HOME=" + folder.home.path(), log.Env(), "QUODEX_DELIVERY_MARK=" + mark,
                                     "QUODEX_DELIVERY_RECORD=" + record});
  EXPECT_EQ(run.status, EXIT_PRINTED) << run.err;
  EXPECT_EQ(
      testsupport::ReadFile(record).rfind("job key\nspooled 1 5 MARK.TXT\ndelivered " + folder.out.path(), 0),
      0u);
  EXPECT_FALSE(Exists(mark));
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
  // Without the utility library the printer's orientation cannot be asked.
  for (const auto& e : fs::directory_iterator(folder.prog.path()))
    if (e.path().filename().string().starts_with("libbraxutl.so")) fs::remove(e.path());
  const std::string file = folder.Input("JOB8.TXT", 1, 40);
  const auto run = RunOn(file);
  EXPECT_EQ(run.status, EXIT_GENERAL_ERROR) << run.err;
  EXPECT_TRUE(Logged("error 48 \"Error in loading DLL\" in the job for file \"" + file + "\" on printer \"" +
                     PDF_PRINTER + "\""));
  EXPECT_NE(JobLine().find(" longest=40 layout=1 printer=\"" + std::string(PDF_PRINTER) +
                           "\" switched=no pages=0 action=kept exit=8 "),
            std::string::npos);
}

}  // namespace

namespace {

// The print service user (here nobody) with the job's folders as its own.
struct ServiceUserJob : Outcome {
  void SetUp() override {
    for (const auto* dir : {&folder.prog, &folder.out, &folder.files, &folder.home})
      jobtest::GiveTo(dir->path(), jobtest::NOBODY);
    jobtest::GiveTo(elsewhere.path(), jobtest::NOBODY);
    testsupport::WriteFile(elsewhere / "payroll.txt", "SALARY 12345\n");
    chmod((elsewhere / "payroll.txt").c_str(), 0600);
    jobtest::GiveTo(elsewhere.path(), jobtest::NOBODY);
  }
  testsupport::RunResult RunAsService(const std::string& file) {
    return jobtest::RunAs(jobtest::NOBODY, folder.Program(), {file},
                          {"HOME=" + folder.home.path(), log.Env()});
  }
  testsupport::TempDir elsewhere;  // a file the service may read, that is no job's
};

// A spooled file swapped for a link to a file the service user may read (a
// listing of another job, say) is not printed: the job reads the file it was
// given, never through a link. A link is refused with the read-error report.
TEST_F(ServiceUserJob, ALinkInPlaceOfTheFileIsNotFollowed) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run the job as another user";
  const std::string before = jobtest::Listing(elsewhere.path());
  const std::string file = folder.files / "JOB1.TXT";
  fs::create_symlink(elsewhere / "payroll.txt", file);
  const auto run = RunAsService(file);
  EXPECT_EQ(run.status, EXIT_READ_ERROR) << run.err;
  EXPECT_NE(run.err.find("Error reading input file "), std::string::npos) << run.err;
  EXPECT_TRUE(fs::is_empty(folder.out.path())) << "nothing printed";
  EXPECT_TRUE(fs::is_symlink(file)) << "the link keeps its name";
  EXPECT_EQ(jobtest::Listing(elsewhere.path()), before);
  EXPECT_TRUE(
      Logged("input: file \"" + file +
             "\" is not read: error 75 \"Path/File access error (a symbolic link is not followed)\""));
}

// Renamed File Name pointing out of the input's folder, at a file the
// service user may write: the rename report, the file keeps its name, and
// the other file stays as it was.
TEST_F(ServiceUserJob, ARenameNeverLeavesTheInputsFolder) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run the job as another user";
  fs::create_directory_symlink(elsewhere.path(), folder.files / "ARCHIVE");
  jobtest::GiveTo(folder.files.path(), jobtest::NOBODY);
  const std::string before = jobtest::Listing(elsewhere.path());
  for (const std::string& target :
       {elsewhere / "payroll.txt", std::string("..\\payroll.txt"), std::string("ARCHIVE\\payroll.txt")}) {
    SCOPED_TRACE(target);
    log.Forget();
    folder.Settings("[File Processing]\nPost-Printing Action=Rename\nRenamed File Name=" + target + "\n");
    const std::string file = folder.Input("JOB2.TXT", 3, 40);
    jobtest::GiveTo(folder.files.path(), jobtest::NOBODY);
    const auto run = RunAsService(file);
    EXPECT_EQ(run.status, EXIT_POST_PRINT_FAILED) << run.err;
    EXPECT_NE(run.err.find("The following error occurred while renaming\n   the file \"" + file +
                           "\"\n\nError number : 75\n\"Path/File access error (a renamed file stays in "
                           "its own folder)\"\n"),
              std::string::npos)
        << run.err;
    EXPECT_TRUE(Exists(file));
    EXPECT_EQ(jobtest::Listing(elsewhere.path()), before);
    EXPECT_NE(JobLine().find(" pages=1 action=failed exit=9 "), std::string::npos);
  }
}

// A bare file name lies in the current folder, and so does its renamed
// file.
TEST_F(Outcome, ABareFileNameIsRenamedInTheCurrentFolder) {
  folder.Settings("[File Processing]\nPost-Printing Action=Rename\n");
  folder.Input("notes.txt", 3, 40);
  const auto run = testsupport::Run(
      "/bin/sh", {"-c", "cd \"$0\" && exec \"$1\" notes.txt", folder.files.path(), folder.Program()},
      {"HOME=" + folder.home.path(), log.Env()});
  EXPECT_EQ(run.status, EXIT_PRINTED) << run.err;
  EXPECT_EQ(run.err, "");
  EXPECT_FALSE(Exists(folder.files / "notes.txt"));
  EXPECT_TRUE(Exists(folder.files / "SAVE_PRT.DAT"));
  EXPECT_TRUE(Exists(folder.out / "notes.txt.pdf"));
  EXPECT_NE(JobLine().find("job file=\"notes.txt\" longest=40 "), std::string::npos);
}

// A person at a terminal answers the Debug question: Yes prints and applies
// the action, No keeps the file.
TEST_F(Outcome, TheDebugQuestionOnATerminal) {
  folder.Settings("[File Processing]\nPost-Printing Action=Delete\n[Development]\nDebug=1\n");
  const struct {
    const char* typed;
    int status;
    bool printed;
  } cases[] = {
      {"y\n", EXIT_PRINTED, true}, {"n\n", EXIT_DEBUG_DECLINED, false}, {"\n", EXIT_DEBUG_DECLINED, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    log.Forget();
    for (const auto& e : fs::directory_iterator(folder.out.path())) fs::remove(e.path());
    const std::string file = folder.Input("JOB9.TXT", 3, 40);
    const auto run =
        jobtest::RunOnTerminal(folder.Program(), {file}, {"HOME=" + folder.home.path(), log.Env()}, c.typed);
    EXPECT_EQ(run.status, c.status) << run.err;
    EXPECT_NE(run.err.find("Do you really want to print the file?\n[y/N] "), std::string::npos) << run.err;
    EXPECT_EQ(Exists(file), !c.printed);
    EXPECT_EQ(Exists(folder.out / "JOB9.TXT.pdf"), c.printed);
  }
}

// A job that runs out of file descriptors says so (a printing error, which
// the print server tries again), never that the font was refused; and no
// later job finds the font refused because of it.
TEST_F(Outcome, RunningOutOfFilesIsNotARefusedFont) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizers' run time needs descriptors of its own: out of files, it fails first";
#endif
  bool outOfFiles = false;
  for (int limit = 5; limit <= 12; ++limit) {
    SCOPED_TRACE(limit);
    log.Forget();
    fs::remove_all(folder.home / ".cache");
    const std::string file = folder.Input("JOB10.TXT", 3, 40);
    const auto run =
        testsupport::Run("/usr/bin/prlimit", {"--nofile=" + std::to_string(limit), folder.Program(), file},
                         {"HOME=" + folder.home.path(), log.Env()});
    EXPECT_EQ(run.err.find("Error setting fonts"), std::string::npos) << run.err;
    if (run.err.find("Error number 67 encountered during printing\n\n\"Too many files\"") !=
        std::string::npos) {
      outOfFiles = true;
      EXPECT_EQ(run.status, EXIT_PRINT_ERROR);
      EXPECT_TRUE(Exists(file));
    }
    const auto next = RunOn(file);
    EXPECT_EQ(next.status, EXIT_PRINTED) << next.err;
  }
  EXPECT_TRUE(outOfFiles) << "no limit ran the job out of files while it set its font";
}

// A settings file larger than any real one is not read, and says so: WIN.INI
// names no printer then (the orientation report, the file kept); quodex.INI
// gives every key its default.
TEST_F(Outcome, ASettingsFileOfAMegabyteAndMoreIsNotRead) {
  const std::string padding(2 << 20, ';');
  const std::string file = folder.Input("JOB11.TXT", 3, 40);
  const std::string winIni = folder.prog / "WIN.INI";
  const std::string printer = testsupport::ReadFile(winIni);
  testsupport::WriteFile(winIni, printer + padding + "\n");
  auto run = RunOn(file);
  EXPECT_EQ(run.status, EXIT_ORIENTATION) << run.err;
  EXPECT_NE(run.err.find("quodex: profile \"" + winIni + "\" is not read: it is " +
                         std::to_string(printer.size() + padding.size() + 1) +
                         " bytes, more than a settings file ever holds (1 MiB); mend or replace it\n"),
            std::string::npos)
      << run.err.substr(0, 400);
  EXPECT_TRUE(Exists(file));

  testsupport::WriteFile(winIni, printer);
  log.Forget();
  folder.Settings("[Font1]\nMaximum Line Size=10\n" + padding + "\n");
  run = RunOn(file);
  EXPECT_EQ(run.status, EXIT_PRINTED) << run.err;
  EXPECT_NE(run.err.find("quodex: profile \"" + (folder.prog / "quodex.INI") + "\" is not read: "),
            std::string::npos);
  EXPECT_NE(JobLine().find(" longest=40 layout=1 "), std::string::npos) << "the default limit of layout 1";
  EXPECT_TRUE(Exists(folder.files / "SAVE_PRT.DAT")) << "the default action";
}

}  // namespace
