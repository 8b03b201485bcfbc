// One job at a time on the printer's orientation: many jobs of the built
// program at once on one program folder, and a job killed while it holds
// the printer switched.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <pty.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "quodex/job/exit_status.h"
#include "tests/support/job_folder.h"
#include "tests/support/print_helpers.h"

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
  EXPECT_EQ(folder.Orientation(), "1") << "the printer is back where it began";
  EXPECT_EQ(testsupport::ReadFile(folder.prog / "quodex.lock"), "");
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
  EXPECT_EQ(testsupport::ReadFile(folder.prog / "quodex.lock"), RECORD_OF_PORTRAIT);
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
  EXPECT_EQ(folder.Orientation(), "1");
  EXPECT_EQ(testsupport::ReadFile(folder.prog / "quodex.lock"), "");
  EXPECT_EQ(
      log.Starting("a job ended with printer"),
      std::vector<std::string>{
          "a job ended with printer \"PDF Printer,PDFPRINT,PDF:\" switched; its orientation 1 is put back"});
  const auto jobs = log.Starting("job file=\"" + narrow + "\"");
  ASSERT_EQ(jobs.size(), 1u);
  EXPECT_NE(jobs[0].find(" switched=no "), std::string::npos) << jobs[0];
}

// The program folder reaches its settings by a link, as an installed one
// does: the lock file is made beside the settings, for every user's jobs to
// open, also when the link's target is not there yet.
TEST(OrientationLock, TheLockFileLivesBesideTheSettingsAtTheEndOfTheirLink) {
  for (const bool settingsThere : {true, false}) {
    SCOPED_TRACE(settingsThere ? "settings there" : "settings not there yet");
    JobFolder folder;
    testsupport::TempDir settings;
    std::filesystem::remove(folder.prog / "quodex.INI");
    if (settingsThere)
      testsupport::WriteFile(settings / "quodex.INI", "[File Processing]\nPost-Printing Action=No action\n");
    std::filesystem::create_symlink(settings / "quodex.INI", folder.prog / "quodex.INI");
    const auto run = testsupport::Run(folder.Program(), {folder.Input("JOB1.TXT", 3, 132)},
                                      {"HOME=" + folder.home.path()});
    EXPECT_EQ(run.status, EXIT_PRINTED) << run.err;
    struct stat st {};
    ASSERT_EQ(stat((settings / "quodex.lock").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0664u);
    EXPECT_FALSE(testsupport::Exists(folder.prog / "quodex.lock"));
  }
}

// What a killed job left on record belongs to its printer: it is put back
// there also when the default printer has changed since.
TEST(OrientationLock, ALeftSwitchIsPutBackOnItsOwnPrinter) {
  JobFolder folder;
  LogListener log;
  testsupport::WriteFile(folder.prog / "WIN.INI",
                         "[windows]\ndevice=Other PDF,PDFPRINT,PDF2:\n\n"
                         "[PDF Printer,PDF:]\nOrientation=2\n\n"
                         "[Other PDF,PDF2:]\nOutput Folder=" +
                             folder.out.path() + "\n");
  testsupport::WriteFile(folder.prog / "quodex.lock", RECORD_OF_PORTRAIT);
  const auto run = testsupport::Run(folder.Program(), {folder.Input("JOB1.TXT", 3, 60)},
                                    {"HOME=" + folder.home.path(), log.Env()});
  EXPECT_EQ(run.status, EXIT_PRINTED) << run.err;
  EXPECT_EQ(folder.Orientation(), "1") << testsupport::ReadFile(folder.prog / "WIN.INI");
  EXPECT_EQ(testsupport::ReadFile(folder.prog / "quodex.lock"), "");
  EXPECT_EQ(log.Starting("a job ended with printer").size(), 1u);
}

}  // namespace
