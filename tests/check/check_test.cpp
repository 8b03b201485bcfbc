// quodex --check on a program folder of its own: all ok on a good one; one
// fault at a time named in a FAIL line; nothing changed in the folder either
// way. Each fault is checked as root and as an ordinary user (an unused uid
// through setpriv) when the suite runs as root, and as the running user
// otherwise: access(2) answers yes to root for almost anything, and the
// check must not.
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <sstream>

#include "platform/cups_server.h"
#include "quodex/job/exit_status.h"
#include "tests/support/job_folder.h"
#include "tests/support/private_cupsd.h"

namespace {

using jobtest::JobFolder;

// A uid no account has: the check's "ordinary user".
constexpr uid_t UNUSED_UID = 54321;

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

// Each line of `out` that starts with one of `starts`, in that order, and
// no other FAIL line.
void ExpectFailures(const std::string& out, const std::vector<std::string>& starts) {
  const auto failures = Failures(out);
  ASSERT_EQ(failures.size(), starts.size()) << out;
  for (std::size_t i = 0; i < failures.size(); ++i)
    EXPECT_EQ(failures[i].rfind(starts[i], 0), 0u) << failures[i];
}

bool HasLine(const std::string& out, const std::string& start) {
  for (const auto& line : Lines(out))
    if (line.rfind(start, 0) == 0) return true;
  return false;
}

// The users a check runs as: this one, and an ordinary one when this is root.
std::vector<uid_t> Users() {
  if (geteuid() == 0) return {0, UNUSED_UID};
  return {geteuid()};
}

std::string CurrentUser() {
  const passwd* pw = getpwuid(geteuid());
  return pw ? pw->pw_name : "uid " + std::to_string(geteuid());
}

std::string UserName(uid_t uid) { return uid == 0 ? "root" : "uid " + std::to_string(uid); }

// A job folder that `uid` may use: its folders belong to it, the program
// folder is open to it.
struct UserFolder {
  explicit UserFolder(uid_t uid) : uid(uid) {}
  void Prepare() {
    jobtest::OpenToAll(f.prog.path());
    for (const auto* dir : {&f.prog, &f.out, &f.files, &f.home}) jobtest::GiveTo(dir->path(), uid);
  }
  testsupport::RunResult Check(std::vector<std::string> env = {}) const {
    env.push_back("HOME=" + f.home.path());
    return jobtest::RunAs(uid, f.Program(), {"--check"}, env);
  }
  std::string Listing() const {
    return jobtest::Listing(f.prog.path()) + jobtest::Listing(f.out.path()) +
           jobtest::Listing(f.files.path());
  }
  uid_t uid;
  JobFolder f;
};

// A CUPS server that nobody runs: the check is not to reach the machine's.
std::string NoCupsServer(const JobFolder& f) { return "CUPS_SERVER=" + (f.home / "no-cups.sock"); }

// The PDF printer's lock file where the jobs take it, made by one job of
// this user; `record` then written into it, as a job killed with the
// printer switched leaves it.
std::string PrinterLock(const JobFolder& f, const std::string& record = "") {
  const std::string input = f.Input("LOCK.TXT", 1, 10);
  const auto run = testsupport::Run(f.Program(), {input}, {"HOME=" + f.home.path(), NoCupsServer(f)});
  EXPECT_EQ(run.status, EXIT_PRINTED) << run.err;
  const std::string lock = f.Lock();
  EXPECT_NE(lock, "") << "the job made no lock file in " << f.home.path();
  if (!record.empty()) testsupport::WriteFile(lock, record);
  return lock;
}

TEST(Check, AGoodFolderPassesEveryCheck) {
  for (const uid_t uid : Users()) {
    SCOPED_TRACE(UserName(uid));
    UserFolder u(uid);
    u.f.PdfPrinter(u.f.out / "pdf");  // not there yet, and can be made
    u.Prepare();
    const std::string before = u.Listing();
    const auto run = u.Check({NoCupsServer(u.f)});
    EXPECT_EQ(run.status, EXIT_PRINTED) << run.out << run.err;
    EXPECT_EQ(run.err, "");
    const std::string p = u.f.prog.path();
    const std::vector<std::string> expected = {
        "ok   program folder " + p,
        "ok   utility library libbraxutl.so " + p + "/libbraxutl.so",
        "ok   settings " + p + "/quodex.INI can be read",
        "ok   WIN.INI " + p + "/WIN.INI can be read",
        "ok   settings folder " + p + " is on a local file system",
        // Where the jobs take it: beside the PDF printer's state, in the
        // user's state folder.
        "ok   orientation lock file " + u.f.home.path() + "/.local/state/quodex/pdf-PDF Printer,PDF:-",
        "ok   orientation lock folder " + u.f.home.path() + "/.local/state/quodex is on a local file system",
        "ok   default printer \"PDF Printer,PDFPRINT,PDF:\" (WIN.INI [windows] device)",
        "ok   driver PDFPRINT.DRV loads, with its entries",
        "ok   orientation of printer \"PDF Printer\" is portrait",
        "ok   PDF output folder " + u.f.out.path() + "/pdf is not there and can be made",
        "ok   CUPS server " + (u.f.home / "no-cups.sock") + " is not running",
        "ok   layout 1 font \"Courier New\" 8 pt normal: /",
        "ok   layout 2 font \"Courier New\" 7 pt normal: /",
        "ok   layout 3 font \"Courier New\" 6 pt normal: /",
        "ok   line widths: layout 1: 1 to 100, layout 2: 101 to 150, layout 3: 151 and wider",
        "ok   Carriage Control None, the default",
        "ok   Code Page 437, the default",
        "ok   Debug question off",
    };
    const auto lines = Lines(run.out);
    ASSERT_EQ(lines.size(), expected.size()) << run.out;
    for (std::size_t i = 0; i < lines.size(); ++i) EXPECT_EQ(lines[i].rfind(expected[i], 0), 0u) << lines[i];
    EXPECT_EQ(u.Listing(), before) << "the check changes nothing";
  }
}

// One fault at a time: the check names it in a FAIL line (and nothing else
// fails), exits non-zero and changes nothing; as root and as an ordinary
// user alike.
TEST(Check, EachFaultIsNamedInItsFailLine) {
  struct Case {
    const char* what;
    std::function<void(JobFolder&)> make;
    std::function<std::vector<std::string>(JobFolder&, const std::string& user)> fails;  // lines start so
  };
  const std::vector<Case> cases = {
      {"an output folder below a file",
       [](JobFolder& f) {
         testsupport::WriteFile(f.out / "blocker", "");
         f.PdfPrinter(f.out / "blocker/pdf");
       },
       [](JobFolder& f, const std::string&) {
         return std::vector<std::string>{"FAIL PDF output folder " + (f.out / "blocker/pdf") +
                                         ": is not there and cannot be made: " + (f.out / "blocker") +
                                         " is not a folder; every job on the PDF printer fails"};
       }},
      {"an output folder that is a file",
       [](JobFolder& f) {
         testsupport::WriteFile(f.out / "pdf", "");
         f.PdfPrinter(f.out / "pdf");
       },
       [](JobFolder& f, const std::string&) {
         return std::vector<std::string>{"FAIL PDF output folder " + (f.out / "pdf") +
                                         ": is a file, not a folder; every job on the PDF printer fails"};
       }},
      {"an output folder where nobody makes one", [](JobFolder& f) { f.PdfPrinter("/proc/no/such/folder"); },
       [](JobFolder&, const std::string& user) {
         return std::vector<std::string>{
             "FAIL PDF output folder /proc/no/such/folder: is not there and cannot "
             "be made: user " +
             user + " cannot make a folder in /proc ("};
       }},
      {"an unknown face in layout 2", [](JobFolder& f) { f.Settings("[Font2]\nName=No Such Face\n"); },
       [](JobFolder&, const std::string&) {
         return std::vector<std::string>{
             "FAIL layout 2 font \"No Such Face\" 7 pt normal: not accepted by the print device"};
       }},
      {"an orientation that is neither portrait nor landscape",
       [](JobFolder& f) { f.Settings("[Font3]\nOrientation=3\n"); },
       [](JobFolder& f, const std::string&) {
         return std::vector<std::string>{"FAIL layout 3 orientation 3 ([Font3] Orientation in " +
                                         (f.prog / "quodex.INI") +
                                         "): neither 1 (portrait) nor 2 (landscape)"};
       }},
      {"overlapping line widths",
       [](JobFolder& f) { f.Settings("[Font1]\nMaximum Line Size=150\n[Font2]\nMaximum Line Size=100\n"); },
       [](JobFolder&, const std::string&) {
         return std::vector<std::string>{
             "FAIL line widths: layout 2 (Maximum Line Size 100) can never be chosen: give "
             "the layouts rising Maximum Line Size values"};
       }},
      {"unknown code page and carriage control",
       [](JobFolder& f) { f.Settings("[File Processing]\nCode Page=EBCDIC\nCarriage Control=Fortran\n"); },
       [](JobFolder& f, const std::string&) {
         const std::string ini = f.prog / "quodex.INI";
         return std::vector<std::string>{
             "FAIL Carriage Control \"Fortran\" ([File Processing] Carriage Control in " + ini +
                 "): not one of None, ASA, so every job reads it as None",
             "FAIL Code Page \"EBCDIC\" ([File Processing] Code Page in " + ini +
                 "): not one of 437, 850, 1252, UTF-8, so every job reads it as 437"};
       }},
      {"the Debug question on", [](JobFolder& f) { f.Settings("[Development]\nDebug=1\n"); },
       [](JobFolder& f, const std::string&) {
         return std::vector<std::string>{
             "FAIL Debug question on ([Development] Debug in " + (f.prog / "quodex.INI") +
             "): a job without a terminal answers it No and prints nothing; no "
             "dialog has a Debug control: set Debug=0 in the [Development] section"};
       }},
      {"a renamed file whose folder is not there",
       [](JobFolder& f) {
         f.Settings("[File Processing]\nPost-Printing Action=Rename\nRenamed File Name=" + (f.out / "keep") +
                    "\\LAST.TXT\n");
       },
       [](JobFolder& f, const std::string&) {
         return std::vector<std::string>{
             "FAIL Renamed File Name \"" + (f.out / "keep") + "\\LAST.TXT\" (folder " + (f.out / "keep") +
             "): " + (f.out / "keep") +
             " is not there; every printed file's job then ends with exit status 9"};
       }},
      {"a renamed file on a drive",
       [](JobFolder& f) {
         f.Settings("[File Processing]\nPost-Printing Action=Rename\nRenamed File Name=C:\\KEEP\\LAST.TXT\n");
       },
       [](JobFolder&, const std::string&) {
         return std::vector<std::string>{
             "FAIL Renamed File Name \"C:\\KEEP\\LAST.TXT\": names a drive, which this system does not have"};
       }},
      {"a driver that is not there",
       [](JobFolder& f) {
         testsupport::WriteFile(f.prog / "WIN.INI", "[windows]\ndevice=Office,NOSUCH,LPT1:\n");
       },
       [](JobFolder& f, const std::string&) {
         // The orientation cannot be checked then, and says so.
         return std::vector<std::string>{
             "FAIL driver NOSUCH.DRV: cannot be loaded; put NOSUCH.DRV into the program folder " +
                 f.prog.path(),
             "FAIL orientation of printer \"Office\": cannot be checked, since its driver does not load"};
       }},
      {"a driver name that is a path",
       [](JobFolder& f) {
         testsupport::WriteFile(f.prog / "WIN.INI", "[windows]\ndevice=Office,../PDFPRINT,LPT1:\n");
       },
       [](JobFolder& f, const std::string&) {
         return std::vector<std::string>{
             "FAIL driver ../PDFPRINT.DRV: is refused: a driver is a file name in the program folder " +
                 f.prog.path(),
             "FAIL orientation of printer \"Office\": cannot be checked, since its driver does not load"};
       }},
      {"a lock record no job can put back",
       [](JobFolder& f) { PrinterLock(f, "switched original=2 device=Gone,GONE,LPT1:\n"); },
       [](JobFolder& f, const std::string&) {
         return std::vector<std::string>{"FAIL orientation lock record in " + f.Lock() +
                                         ": names printer \"Gone,GONE,LPT1:\" switched away from landscape, "
                                         "whose driver GONE.DRV cannot be loaded, so no job can put it back"};
       }},
  };
  for (const uid_t uid : Users()) {
    for (const auto& c : cases) {
      SCOPED_TRACE(UserName(uid) + ": " + c.what);
      UserFolder u(uid);
      c.make(u.f);
      u.Prepare();
      const std::string before = u.Listing();
      const auto run = u.Check({NoCupsServer(u.f)});
      EXPECT_EQ(run.status, EXIT_CHECK_FAILED) << run.out << run.err;
      ExpectFailures(run.out, c.fails(u.f, UserName(uid)));
      EXPECT_EQ(u.Listing(), before);
    }
  }
}

// A record of a job that holds the printer switched (or was killed so) is
// shown with the printer it names; the next job puts it back.
// The check reads it where a job took the lock.
TEST(Check, AWaitingLockRecordIsShown) {
  JobFolder f;
  const std::string lock = PrinterLock(f, "switched original=1 device=PDF Printer,PDFPRINT,PDF:\n");
  const auto run = testsupport::Run(f.Program(), {"--check"}, {"HOME=" + f.home.path(), NoCupsServer(f)});
  EXPECT_EQ(run.status, EXIT_PRINTED) << run.out;
  EXPECT_TRUE(
      HasLine(run.out, "ok   orientation lock record in " + lock +
                           ": printer \"PDF Printer,PDFPRINT,PDF:\" switched away from portrait by a job "
                           "that has not put it back"))
      << run.out;
  EXPECT_EQ(testsupport::ReadFile(lock), "switched original=1 device=PDF Printer,PDFPRINT,PDF:\n");
}

std::string ListingOf(const JobFolder& f) {
  return jobtest::Listing(f.prog.path()) + jobtest::Listing(f.out.path());
}

// A job never writes WIN.INI (the PDF printer keeps a switched orientation
// in its state file): root's WIN.INI, as it comes from a package, that the
// print service user may only read, is no fault.
TEST(Check, AWinIniThisUserMayOnlyReadIsNoFault) {
  JobFolder folder;
  const bool root = geteuid() == 0;
  const uid_t user = root ? jobtest::NOBODY : geteuid();
  jobtest::OpenToAll(folder.prog.path());
  for (const auto* dir : {&folder.out, &folder.home}) jobtest::GiveTo(dir->path(), user);
  const std::string winIni = folder.prog / "WIN.INI";
  if (!root) {
    chmod(winIni.c_str(), 0444);
    chmod(folder.prog.path().c_str(), 0555);
  }
  const std::string before = ListingOf(folder);
  const auto run = jobtest::RunAs(user, folder.Program(), {"--check"},
                                  {"HOME=" + folder.home.path(), NoCupsServer(folder)});
  chmod(folder.prog.path().c_str(), 0755);
  EXPECT_EQ(run.status, EXIT_PRINTED) << run.out << run.err;
  EXPECT_TRUE(HasLine(run.out, "ok   WIN.INI " + winIni + " can be read")) << run.out;
  EXPECT_EQ(ListingOf(folder), before);
}

// What an ordinary user may not do, root may: the check tries as the job
// would, so each answers for itself.
TEST(Check, FoldersTheUserMayNotWriteFailForThatUserOnly) {
  for (const uid_t uid : Users()) {
    SCOPED_TRACE(UserName(uid));
    UserFolder u(uid);
    u.Prepare();
    // Root's folder that no one else may write, as a package would leave it.
    testsupport::TempDir roots;
    chmod(roots.path().c_str(), 0755);
    u.f.PdfPrinter(roots.path());
    // A lock file left by root, which the user may only read.
    const std::string lock = PrinterLock(u.f);
    u.Prepare();
    if (lchown(lock.c_str(), 0, 0) != 0 || chmod(lock.c_str(), 0644) != 0) FAIL() << lock;
    const auto run = u.Check({NoCupsServer(u.f)});
    if (uid == 0 || geteuid() != 0) {
      EXPECT_EQ(run.status, uid == 0 ? EXIT_PRINTED : EXIT_CHECK_FAILED) << run.out;
      continue;
    }
    const std::string user = UserName(uid);
    ExpectFailures(run.out,
                   {"FAIL orientation lock file " + lock + ": user " + user + " cannot write " + lock +
                        " (Permission denied); every job takes the printer's orientation through it",
                    "FAIL PDF output folder " + roots.path() + ": user " + user + " cannot make a file in " +
                        roots.path() + " (Permission denied)"});
  }
}

// The settings folder holds the orientation lock: on a network file system
// (here a FUSE mount) a lock is not to be trusted.
TEST(Check, ASettingsFolderOnANetworkFileSystemFails) {
  if (geteuid() != 0) GTEST_SKIP() << "mounting a FUSE file system takes root here";
  if (!testsupport::Exists("/usr/bin/bindfs")) GTEST_SKIP() << "bindfs is not installed";
  JobFolder f;
  testsupport::TempDir local, mounted;
  testsupport::WriteFile(local / "quodex.INI", "[File Processing]\nPost-Printing Action=No action\n");
  if (testsupport::Run("/usr/bin/bindfs", {local.path(), mounted.path()}).status != 0)
    GTEST_SKIP() << "bindfs cannot mount here";
  unlink((f.prog / "quodex.INI").c_str());
  ASSERT_EQ(symlink((mounted / "quodex.INI").c_str(), (f.prog / "quodex.INI").c_str()), 0);
  const auto run = testsupport::Run(f.Program(), {"--check"}, {"HOME=" + f.home.path(), NoCupsServer(f)});
  umount2(mounted.path().c_str(), MNT_DETACH);
  EXPECT_EQ(run.status, EXIT_CHECK_FAILED) << run.out;
  ExpectFailures(run.out,
                 {"FAIL settings folder " + mounted.path() +
                  " is on a network file system (FUSE): the orientation lock cannot be trusted there"});
}

// A CUPS queue as the default printer: the queue must exist, accept jobs and
// not print into quodex itself (a stand-in backend offers the quodex: scheme).
TEST(Check, CupsQueuesThatCannotTakeAJobFail) {
  JobFolder folder;
  testsupport::PrivateCupsd cups({"quodex=/bin/true"});
  if (!cups.running()) GTEST_SKIP() << cups.failure();
  ASSERT_TRUE(cups.AddRawQueue("office")) << cups.lastOutput();
  ASSERT_TRUE(cups.AddRawQueue("closed")) << cups.lastOutput();
  ASSERT_TRUE(cups.Tool({"cupsreject", "closed"})) << cups.lastOutput();
  testsupport::TempDir spool;
  ASSERT_TRUE(cups.AddRawQueue("mainframe", true, "quodex:" + spool.path())) << cups.lastOutput();

  struct Case {
    const char* queue;
    std::vector<std::string> fails;  // the FAIL lines start so
  };
  const std::vector<Case> cases = {
      {"office", {}},
      {"nosuch",
       {"FAIL CUPS queue \"nosuch\": not found on CUPS server " + cups.socketPath() + "; create it",
        "FAIL orientation of printer \"nosuch\": the print server has no such printer (the driver answers "
        "the size query with "}},
      {"closed", {"FAIL CUPS queue \"closed\" accepts jobs: it refuses jobs; run cupsaccept closed"}},
      {"mainframe",
       {"FAIL CUPS queue \"mainframe\" is not a quodex queue: its device is quodex:" + spool.path() +
        ", so a job would print into quodex again"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.queue);
    testsupport::WriteFile(folder.prog / "WIN.INI",
                           std::string("[windows]\ndevice=") + c.queue + ",CUPS,CUPS:\n");
    const std::string before = jobtest::Listing(folder.prog.path());
    const auto run = testsupport::Run(folder.Program(), {"--check"}, cups.ClientEnv());
    EXPECT_EQ(run.status, c.fails.empty() ? EXIT_PRINTED : EXIT_CHECK_FAILED) << run.out;
    ExpectFailures(run.out, c.fails);
    EXPECT_TRUE(HasLine(run.out, "ok   CUPS server " + cups.socketPath() + " answers")) << run.out;
    if (c.fails.empty()) {
      EXPECT_TRUE(
          HasLine(run.out, "ok   CUPS queue \"office\" is not a quodex queue (device file:///dev/null)"))
          << run.out;
    }
    EXPECT_EQ(jobtest::Listing(folder.prog.path()), before);
  }
}

// The queues whose device is quodex: hand their files to the program: their
// spool folders must take a file from the user the jobs run as, and a
// relative Renamed File Name's folder must be there below each.
TEST(Check, SpoolFoldersOfQuodexQueues) {
  testsupport::PrivateCupsd cups({"quodex=/bin/true"});
  if (!cups.running()) GTEST_SKIP() << cups.failure();
  for (const uid_t uid : Users()) {
    SCOPED_TRACE(UserName(uid));
    UserFolder u(uid);
    u.f.Settings("[File Processing]\nPost-Printing Action=Rename\nRenamed File Name=ARCHIVE\\LAST.TXT\n");
    u.Prepare();
    const std::string good = u.f.files / "good", missing = u.f.files / "missing";
    const std::string roots = u.f.out / "roots";
    for (const auto& dir : {good, good + "/ARCHIVE", roots, roots + "/ARCHIVE"}) mkdir(dir.c_str(), 0755);
    jobtest::GiveTo(good, uid);
    // Root's folder, where an ordinary user may not write (only root can
    // give it away).
    const bool rootOwns = chown(roots.c_str(), 0, 0) == 0;
    ASSERT_TRUE(cups.AddRawQueue("good", true, "quodex:" + good)) << cups.lastOutput();
    ASSERT_TRUE(cups.AddRawQueue("missing", true, "quodex:" + missing)) << cups.lastOutput();
    ASSERT_TRUE(cups.AddRawQueue("roots", true, "quodex:" + roots + "?program=/srv/quodex/quodex"))
        << cups.lastOutput();
    auto env = cups.ClientEnv();
    const std::string before = u.Listing();
    const auto run = u.Check({env[0]});
    const std::string user = UserName(uid);
    std::vector<std::string> fails = {"FAIL spool folder " + missing + " of queue \"missing\": " + missing +
                                      " is not there; every job of the queue stops before it is spooled"};
    if (uid != 0 && rootOwns)
      fails.push_back("FAIL spool folder " + roots + " of queue \"roots\": user " + user +
                      " cannot make a file in " + roots + " (Permission denied)");
    fails.push_back("FAIL Renamed File Name \"ARCHIVE\\LAST.TXT\" (folder " + missing + "/ARCHIVE): " +
                    missing + "/ARCHIVE is not there; every printed file's job then ends with exit status 9");
    if (uid != 0 && rootOwns)
      fails.push_back("FAIL Renamed File Name \"ARCHIVE\\LAST.TXT\" (folder " + roots + "/ARCHIVE): user " +
                      user + " cannot make a file in " + roots + "/ARCHIVE");
    ExpectFailures(run.out, fails);
    EXPECT_TRUE(HasLine(run.out, "ok   spool folder " + good + " of queue \"good\" can be written"))
        << run.out;
    EXPECT_NE(run.out.find("(its jobs run /srv/quodex/quodex; check it with /srv/quodex/quodex --check)"),
              std::string::npos)
        << run.out;
    EXPECT_EQ(u.Listing(), before);
    for (const char* queue : {"good", "missing", "roots"}) ASSERT_TRUE(cups.Tool({"lpadmin", "-x", queue}));
  }
}

// The orientation this user's jobs print in on the queue (the user's
// lpoptions, else the queue's own default) against what the driver reads.
TEST(Check, AQueueThatPrintsInAnotherOrientationThanTheDriverReadsFails) {
  testsupport::PrivateCupsd cups;
  if (!cups.running()) GTEST_SKIP() << cups.failure();
  struct Case {
    const char* what;
    const char* queueDefault;  // orientation-requested-default, "" for none
    const char* lpoptions;     // the user's line for the queue, "" for none
    const char* line;          // the orientation line starts so
  };
  const std::vector<Case> cases = {
      {"the queue's landscape", "4", "",
       "ok   orientation of CUPS queue \"office\" is landscape (the queue's "
       "orientation-requested-default=4), as "
       "the driver reads it"},
      {"the user's portrait over the queue's landscape", "4", "orientation-requested=3",
       "ok   orientation of CUPS queue \"office\" is portrait (this user's lpoptions "
       "orientation-requested=3), as "
       "the driver reads it; the queue's own default is landscape"},
      {"the user's landscape option, which the driver does not read", "", "landscape",
       "FAIL orientation of CUPS queue \"office\": jobs of user root print landscape (this user's lpoptions "
       "landscape) where the driver reads portrait"},
      {"the queue's reverse landscape", "5", "",
       "FAIL orientation of CUPS queue \"office\": jobs of user root print reverse landscape (the queue's "
       "orientation-requested-default=5) where the driver reads landscape"},
  };
  JobFolder f;
  testsupport::WriteFile(f.prog / "WIN.INI", "[windows]\ndevice=office,CUPS,CUPS:\n");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(cups.AddRawQueue("office")) << cups.lastOutput();
    if (*c.queueDefault) {
      ASSERT_TRUE(cups.Tool(
          {"lpadmin", "-p", "office", "-o", std::string("orientation-requested-default=") + c.queueDefault}))
          << cups.lastOutput();
    }
    mkdir((cups.home() + "/.cups").c_str(), 0755);
    testsupport::WriteFile(cups.LpoptionsPath(),
                           *c.lpoptions ? std::string("Dest office ") + c.lpoptions + "\n" : "");
    const auto run = testsupport::Run(f.Program(), {"--check"}, cups.ClientEnv());
    std::string line = c.line;
    if (const auto root = line.find("user root"); root != std::string::npos)
      line.replace(root, 9, "user " + CurrentUser());
    EXPECT_TRUE(HasLine(run.out, line)) << run.out;
    EXPECT_EQ(run.status, c.line[0] == 'o' ? EXIT_PRINTED : EXIT_CHECK_FAILED) << run.out;
    ASSERT_TRUE(cups.Tool({"lpadmin", "-x", "office"}));
  }
}

// A unix socket that takes connections and never answers.
class SilentServer {
 public:
  explicit SilentServer(const std::string& path) : path_(path) {
    fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    if (bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(fd_, 16) != 0) {
      close(fd_);
      fd_ = -1;
    }
  }
  ~SilentServer() {
    if (fd_ >= 0) close(fd_);
    unlink(path_.c_str());
  }
  bool listening() const { return fd_ >= 0; }

 private:
  std::string path_;
  int fd_ = -1;
};

// A server that takes the connection and never answers, and one that was
// stopped, are named as such (not as a queue that is missing); the check
// ends within the bound every request gets, so this test ends at all.
TEST(Check, AServerThatDoesNotAnswerOrRunsNoMoreIsNamed) {
  JobFolder f;
  testsupport::WriteFile(f.prog / "WIN.INI", "[windows]\ndevice=office,CUPS,CUPS:\n");
  const std::string silent = f.home / "silent.sock";
  SilentServer server(silent);
  ASSERT_TRUE(server.listening());
  std::string stopped;
  {
    testsupport::PrivateCupsd cups;
    if (!cups.running()) GTEST_SKIP() << cups.failure();
    ASSERT_TRUE(cups.AddRawQueue("office")) << cups.lastOutput();
    stopped = cups.socketPath();
  }
  const std::string seconds =
      std::to_string(std::chrono::duration_cast<std::chrono::seconds>(platform::cups::QUERY_TIME).count());
  struct Case {
    std::string server, fail;
  };
  const std::vector<Case> cases = {
      {silent, "FAIL CUPS server " + silent + ": takes the connection but does not answer within " + seconds +
                   " seconds; every job on \"office\" fails"},
      {stopped, "FAIL CUPS server " + stopped +
                    ": is not running (it takes no connection); every job on "
                    "\"office\" fails: start it"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.server);
    const auto run =
        testsupport::Run(f.Program(), {"--check"}, {"HOME=" + f.home.path(), "CUPS_SERVER=" + c.server});
    EXPECT_EQ(run.status, EXIT_CHECK_FAILED) << run.out;
    ExpectFailures(run.out, {c.fail,
                             "FAIL orientation of printer \"office\": cannot be checked, since the CUPS "
                             "server does not answer"});
    EXPECT_EQ(run.out.find("not found"), std::string::npos) << run.out;
  }
}

// A CUPS queue's orientation is switched in the lpoptions of the job's home
// folder: a job without a home it may write would fail where the check saw
// nothing wrong.
TEST(Check, LpoptionsAJobCannotWriteFail) {
  JobFolder folder;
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
  // The queue's lock lies beside the lpoptions, so it cannot be had either.
  ExpectFailures(run.out, {"FAIL orientation lock file: its place is not known: printer \"office\" driver "
                           "\"CUPS.DRV\": its lock file cannot be had",
                           "FAIL lpoptions /nonexistent/quodex-home/.cups/lpoptions can be written: the "
                           "home folder /nonexistent/quodex-home is not there"});

  // With the home the private server's clients have, the same check passes.
  const auto good = testsupport::Run(folder.Program(), {"--check"}, cups.ClientEnv());
  EXPECT_EQ(good.status, EXIT_PRINTED) << good.out;
  EXPECT_TRUE(HasLine(good.out, "ok   lpoptions ")) << good.out;
  EXPECT_EQ(jobtest::Listing(folder.prog.path()), before);
}

}  // namespace
