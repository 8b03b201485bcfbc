// One job at a time on the printer's orientation: many jobs of the built
// program at once on one program folder, and a job killed while it holds
// the printer switched.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <pty.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cups/cups.h>

#include <cerrno>
#include <filesystem>
#include <map>

#include "quodex/job/exit_status.h"
#include "tests/support/job_folder.h"
#include "tests/support/print_helpers.h"
#include "tests/support/private_cupsd.h"

namespace {

using jobtest::JobFolder;
using jobtest::LogListener;

constexpr const char* RECORD_OF_PORTRAIT = "switched original=1 device=PDF Printer,PDFPRINT,PDF:\n";

// The program started on `file` without waiting for it; its standard error
// goes to `errFile`.
pid_t Start(const std::string& program, const std::string& file, const std::string& errFile,
            std::vector<std::string> env) {
  std::vector<std::string> args = {program, file};
  auto argv = testsupport::PointersOf(args);
  auto envp = testsupport::PointersOf(env);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  pid_t pid = -1;
  if (posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data()) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

int Wait(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(OrientationLock, ABurstOfJobsEachPrintsInItsOwnOrientation) {
  JobFolder folder;
  testsupport::TempDir errs;
  constexpr int JOBS = 24;
  const auto env = testsupport::ServerEnvironment({"HOME=" + folder.home.path()});
  std::vector<pid_t> jobs;
  for (int i = 0; i < JOBS; ++i) {
    // Every other job wants the landscape layout.
    const std::string name = "JOB" + std::to_string(i) + ".TXT";
    folder.Input(name, 5, i % 2 ? 132 : 60);
    jobs.push_back(Start(folder.Program(), folder.files / name, errs / name, env));
  }
  for (int i = 0; i < JOBS; ++i) {
    const std::string name = "JOB" + std::to_string(i) + ".TXT";
    ASSERT_GT(jobs[i], 0);
    EXPECT_EQ(Wait(jobs[i]), EXIT_PRINTED) << name << ": " << testsupport::ReadFile(errs / name);
  }
  for (int i = 0; i < JOBS; ++i) {
    const std::string pdf = folder.out / ("JOB" + std::to_string(i) + ".TXT.pdf");
    const auto [w, h] = printtest::PageSize(pdf);
    EXPECT_EQ(w > h, i % 2 == 1) << pdf << " is " << w << " x " << h;
  }
  EXPECT_EQ(folder.Orientation(), "") << "the printer is back where it began: WIN.INI's default";
  EXPECT_EQ(testsupport::ReadFile(folder.Lock()), "");
  EXPECT_EQ(testsupport::ReadFile(folder.PrinterFile("PDF Printer,PDF:", ".state")), "")
      << "back where WIN.INI has it";
}

// A job on a terminal waits at the Debug question with the printer switched
// to its landscape layout; killed there, it leaves the printer switched and
// the original on record. The next job puts it back before it reads the
// orientation, so it prints portrait and leaves the printer portrait.
TEST(OrientationLock, TheNextJobPutsBackWhatAKilledJobLeftSwitched) {
  JobFolder folder;
  LogListener log;
  folder.Settings("[File Processing]\nPost-Printing Action=No action\n[Development]\nDebug=1\n");
  const std::string wide = folder.Input("WIDE.TXT", 5, 132);

  std::vector<std::string> args = {folder.Program(), wide};
  std::vector<std::string> env = testsupport::ServerEnvironment({"HOME=" + folder.home.path(), log.Env()});
  auto argv = testsupport::PointersOf(args);
  auto envp = testsupport::PointersOf(env);
  int terminal = -1;
  const pid_t pid = forkpty(&terminal, nullptr, nullptr, nullptr);
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    execve(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  std::string shown;
  char buffer[512];
  while (shown.find("[y/N]") == std::string::npos) {
    const ssize_t n = read(terminal, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    shown.append(buffer, static_cast<std::size_t>(n));
  }
  ASSERT_NE(shown.find("Do you really want to print the file?"), std::string::npos) << shown;
  EXPECT_EQ(folder.Orientation(), "2");
  EXPECT_EQ(testsupport::ReadFile(folder.Lock()), RECORD_OF_PORTRAIT);
  kill(pid, SIGKILL);
  Wait(pid);
  close(terminal);
  ASSERT_EQ(folder.Orientation(), "2") << "the killed job left the printer switched";

  folder.Settings("[File Processing]\nPost-Printing Action=No action\n");
  const std::string narrow = folder.Input("NARROW.TXT", 5, 60);
  const auto run = testsupport::Run(folder.Program(), {narrow}, {"HOME=" + folder.home.path(), log.Env()});
  EXPECT_EQ(run.status, EXIT_PRINTED) << run.err;
  const auto [w, h] = printtest::PageSize(folder.out / "NARROW.TXT.pdf");
  EXPECT_LT(w, h) << "portrait";
  EXPECT_EQ(folder.Orientation(), "");
  EXPECT_EQ(testsupport::ReadFile(folder.Lock()), "");
  EXPECT_EQ(
      log.Starting("a job ended with printer"),
      std::vector<std::string>{
          "a job ended with printer \"PDF Printer,PDFPRINT,PDF:\" switched; its orientation 1 is put back"});
  const auto jobs = log.Starting("job file=\"" + narrow + "\"");
  ASSERT_EQ(jobs.size(), 1u);
  EXPECT_NE(jobs[0].find(" switched=no "), std::string::npos) << jobs[0];
}

// The PDF printer's lock and state live in the job user's state folder,
// named after the printer and its output folder: two program folders whose
// jobs print into one output folder take one lock, while neither program
// folder nor output folder gets a file of it. The lock file is 0660, made
// so whatever the umask.
TEST(OrientationLock, ThePdfPrintersLockFollowsItsOutputFolderNotTheProgramFolder) {
  JobFolder first;
  JobFolder second;
  second.PdfPrinter(first.out.path());
  const auto env = {"HOME=" + first.home.path()};
  ASSERT_EQ(testsupport::Run(first.Program(), {first.Input("A.TXT", 3, 132)}, env).status, EXIT_PRINTED);
  const std::string lock = first.Lock();
  ASSERT_NE(lock, "");
  struct stat st {};
  ASSERT_EQ(stat(lock.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0660u);
  ASSERT_EQ(testsupport::Run(second.Program(), {second.Input("B.TXT", 3, 132)}, env).status, EXIT_PRINTED);
  EXPECT_EQ(first.Lock(), lock) << "the second program folder took the same lock";
  std::size_t files = 0;
  for (const auto& e : std::filesystem::directory_iterator(std::filesystem::path(lock).parent_path())) {
    (void)e;
    ++files;
  }
  EXPECT_EQ(files, 2u) << "one lock and one state file for the one printer";
  for (const auto* dir : {&first.prog, &second.prog}) EXPECT_FALSE(testsupport::Exists(*dir / "quodex.lock"));
  for (const auto& e : std::filesystem::directory_iterator(first.out.path()))
    EXPECT_TRUE(e.path().extension() == ".pdf") << e.path();
  // Another output folder is another printer (with a lock of its own; a
  // job that switches nothing writes no state).
  second.PdfPrinter(second.out.path());
  ASSERT_EQ(testsupport::Run(second.Program(), {second.Input("C.TXT", 3, 60)}, env).status, EXIT_PRINTED);
  files = 0;
  for (const auto& e : std::filesystem::directory_iterator(std::filesystem::path(lock).parent_path())) {
    (void)e;
    ++files;
  }
  EXPECT_EQ(files, 3u);
}

// What a killed job left on record belongs to its printer: it is put back
// there also when the device line has changed since. A record whose printer
// is gone (its driver file, or a refused driver name) would stop every job:
// it is dropped with a warning.
TEST(OrientationLock, ALeftSwitchIsPutBackOnItsOwnPrinterOrDroppedWhenThatIsGone) {
  struct Case {
    std::string recorded, logged;
    std::string orientation;  // the PDF printer's after the job
  };
  const Case cases[] = {
      {"PDF Printer,pdfprint.drv,PDF:",
       "a job ended with printer \"PDF Printer,pdfprint.drv,PDF:\" switched; its "
       "orientation 1 is put back",
       "1"},
      {"PDF Printer,GONE,PDF:",
       "a job ended with printer \"PDF Printer,GONE,PDF:\" switched, and that printer "
       "is gone",
       "2"},
      {"PDF Printer,/tmp/EVIL,PDF:",
       "a job ended with printer \"PDF Printer,/tmp/EVIL,PDF:\" switched, and "
       "that printer is gone",
       "2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.recorded);
    JobFolder folder;
    LogListener log;
    const std::vector<std::string> env = {"HOME=" + folder.home.path(), log.Env()};
    // A first job makes the printer's lock; the printer is left landscape.
    folder.PdfPrinter(folder.out.path(), "Orientation=2\n");
    ASSERT_EQ(testsupport::Run(folder.Program(), {folder.Input("FIRST.TXT", 3, 132)}, env).status,
              EXIT_PRINTED);
    testsupport::WriteFile(folder.Lock(), "switched original=1 device=" + c.recorded + "\n");
    const auto run = testsupport::Run(folder.Program(), {folder.Input("JOB1.TXT", 3, 132)}, env);
    EXPECT_EQ(run.status, EXIT_PRINTED) << run.err;
    EXPECT_EQ(folder.Orientation(), c.orientation);
    EXPECT_EQ(testsupport::ReadFile(folder.Lock()), "");
    const auto lines = log.Starting("a job ended with printer");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].rfind(c.logged, 0), 0u) << lines[0];
  }
}

// Another job holding the printer's lock for longer than a job may wait:
// the job ends as a fault of the server (tried again), with the orientation
// report and a detail line, and keeps its file.
TEST(OrientationLock, ALockNotHadInTimeEndsTheJobAsAFaultOfTheServer) {
  JobFolder folder;
  LogListener log;
  const std::vector<std::string> env = {"HOME=" + folder.home.path(), log.Env(), "QUODEX_LOCK_WAIT=1"};
  ASSERT_EQ(testsupport::Run(folder.Program(), {folder.Input("FIRST.TXT", 3, 60)}, env).status, EXIT_PRINTED);
  const int held = open(folder.Lock().c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(held, 0);
  ASSERT_EQ(flock(held, LOCK_EX), 0);
  const std::string file = folder.Input("JOB1.TXT", 3, 60);
  const auto run = testsupport::Run(folder.Program(), {file}, env);
  close(held);
  EXPECT_EQ(run.status, EXIT_LOCK_TIMEOUT) << run.err;
  EXPECT_NE(run.err.find("did not return its orientation successfully."), std::string::npos) << run.err;
  EXPECT_TRUE(testsupport::Exists(file));
  const auto details = log.Starting("orientation: lock file");
  ASSERT_EQ(details.size(), 1u);
  EXPECT_NE(details[0].find("was held by another job for the whole 1 seconds"), std::string::npos)
      << details[0];
}

// Only the service and its group may take the lock: a lock file that every
// user may write is refused, one that every user may read (an older one)
// is made 0660 by its owner.
TEST(OrientationLock, ALockFileOthersMayOpenIsMendedOrRefused) {
  JobFolder folder;
  const std::vector<std::string> env = {"HOME=" + folder.home.path()};
  ASSERT_EQ(testsupport::Run(folder.Program(), {folder.Input("FIRST.TXT", 3, 60)}, env).status, EXIT_PRINTED);
  const std::string lock = folder.Lock();
  chmod(lock.c_str(), 0664);
  EXPECT_EQ(testsupport::Run(folder.Program(), {folder.Input("JOB1.TXT", 3, 60)}, env).status, EXIT_PRINTED);
  struct stat st {};
  ASSERT_EQ(stat(lock.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0660u);
  if (geteuid() == 0) {
    // Root owns nothing it did not make: the file belongs to someone else.
    ASSERT_EQ(chown(lock.c_str(), jobtest::NOBODY, static_cast<gid_t>(-1)), 0);
    chmod(lock.c_str(), 0666);
    const auto run = testsupport::Run(folder.Program(), {folder.Input("JOB2.TXT", 3, 60)}, env);
    EXPECT_EQ(run.status, EXIT_ORIENTATION) << run.err;
  }
}

// Two installations (two program folders with their own settings) print on
// one CUPS queue as one user, jobs of both at once: the queue's lock lives
// with the user's lpoptions, so both take it; every document comes out in
// its layout's orientation and the user's lpoptions end as they began.
TEST(OrientationLock, TwoInstallationsOnOneCupsQueueNeverRace) {
  testsupport::PrivateCupsd cups;
  if (!cups.running()) GTEST_SKIP() << cups.failure();
  ASSERT_TRUE(cups.AddRawQueue("office", false)) << cups.lastOutput();
  std::filesystem::create_directories(cups.home() + "/.cups");
  const std::string before = "# the user's own\nDest office sides=two-sided-long-edge\n";
  testsupport::WriteFile(cups.LpoptionsPath(), before);
  JobFolder first, second;
  for (const JobFolder* f : {&first, &second})
    testsupport::WriteFile(f->prog / "WIN.INI", "[windows]\ndevice=office,CUPS,CUPS:\n");

  constexpr int JOBS = 16;  // of each installation
  auto env = testsupport::ServerEnvironment(cups.ClientEnv());
  testsupport::TempDir errs;
  std::vector<std::pair<pid_t, std::string>> jobs;
  for (int i = 0; i < JOBS; ++i) {
    for (const JobFolder* f : {&first, &second}) {
      const std::string name = (f == &first ? "A" : "B") + std::to_string(i) + ".TXT";
      f->Input(name, 3, i % 2 ? 132 : 60);
      jobs.emplace_back(Start(f->Program(), f->files / name, errs / name, env), name);
    }
  }
  for (const auto& [pid, name] : jobs) {
    ASSERT_GT(pid, 0);
    EXPECT_EQ(Wait(pid), EXIT_PRINTED) << name << ": " << testsupport::ReadFile(errs / name);
  }
  EXPECT_EQ(cups.Lpoptions(), before) << "lpoptions as they began";

  // Each document held in the queue, by its title.
  cups.UseInThisProcess();
  cups_job_t* held = nullptr;
  const int n = cupsGetJobs2(CUPS_HTTP_DEFAULT, &held, "office", 0, CUPS_WHICHJOBS_ALL);
  std::map<std::string, int> ids;
  for (int i = 0; i < n; ++i) ids[held[i].title] = held[i].id;
  cupsFreeJobs(n, held);
  ASSERT_EQ(ids.size(), 2u * JOBS);
  int wrong = 0;
  for (const auto& [title, id] : ids) {
    char data[32];
    std::snprintf(data, sizeof data, "/d%05d-001", id);
    const auto [w, h] = printtest::PageSize(cups.spoolDir() + data);
    const bool wide = std::stoi(title.substr(1)) % 2 == 1;
    if ((w > h) != wide) ++wrong;
  }
  EXPECT_EQ(wrong, 0) << "documents in the wrong orientation";
}

}  // namespace
