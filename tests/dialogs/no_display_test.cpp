// The built program where no window can show: a DISPLAY that no X server
// answers, Qt told to draw off the screen, a Wayland socket without Qt's
// Wayland plugin. Each behaves as no display at all: the setup dialog says it
// needs one, a question goes to standard error and takes its default answer,
// or is asked on the terminal when standard input is one. Nothing waits for
// a window and nothing aborts.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <pty.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "quodex/job/exit_status.h"
#include "tests/support/job_folder.h"
#include "tests/support/support.h"

namespace {

using testsupport::TempDir;
using testsupport::WriteFile;

const std::string NO_SETUP_WINDOW = "Velk Print Formatter - Quodex: the setup dialog cannot be shown: ";
const std::string NO_X =
    "the display \":4711\" named in DISPLAY cannot be opened (no X server answers there, "
    "or it does not let this user in)";
const std::string NO_WAYLAND_PLUGIN =
    "Qt's platform plugin \"wayland\" is not installed (package qt6-wayland)";
const std::string WIDE_QUESTION =
    "Velk Print Formatter - Quodex\nThe input file contains lines which are up to 201 characters long!\n\n"
    "Do you want to print it anyway?\n";
const std::string ORIENTATION_REPORT_START =
    "Velk Print Formatter - Quodex\nThe Windows device driver for your printer";

// A Unix socket that accepts connections, where a compositor would listen.
class ListeningSocket {
 public:
  explicit ListeningSocket(const std::string& path) : fd_(socket(AF_UNIX, SOCK_STREAM, 0)) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
    bound_ = bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 && listen(fd_, 4) == 0;
  }
  ~ListeningSocket() { close(fd_); }
  ListeningSocket(const ListeningSocket&) = delete;
  ListeningSocket& operator=(const ListeningSocket&) = delete;
  bool bound() const { return bound_; }

 private:
  int fd_;
  bool bound_ = false;
};

struct NoDisplay {
  const char* what;
  std::vector<std::string> env;
  std::string reason;  // as the setup dialog's report gives it
};

class WithoutADisplay : public ::testing::Test {
 protected:
  void SetUp() override {
    testsupport::CopyProgramDirWithoutPrinter(dir_ / "prog");
    WriteFile(dir_ / "JOB1.TXT", std::string(201, 'x') + "\n");
    ASSERT_TRUE(compositor_.bound());
  }
  std::vector<NoDisplay> Cases() const {
    const std::string runtime = "XDG_RUNTIME_DIR=" + dir_.path();
    return {
        {"no display at all", {}, "there is no display (neither DISPLAY nor WAYLAND_DISPLAY is set)"},
        {"a DISPLAY no X server answers", {"DISPLAY=:4711"}, NO_X},
        {"Qt drawing off the screen",
         {"QT_QPA_PLATFORM=offscreen", "DISPLAY=:4711"},
         "QT_QPA_PLATFORM names \"offscreen\", which shows no window to anyone"},
        {"Qt's minimal platform",
         {"QT_QPA_PLATFORM=minimal"},
         "QT_QPA_PLATFORM names \"minimal\", which shows no window to anyone"},
        {"Qt told to use an X server that does not answer", {"QT_QPA_PLATFORM=xcb", "DISPLAY=:4711"}, NO_X},
        {"a Wayland socket without Qt's Wayland plugin",
         {"WAYLAND_DISPLAY=compositor", runtime},
         NO_WAYLAND_PLUGIN},
        {"Qt told to use Wayland without its plugin",
         {"QT_QPA_PLATFORM=wayland", "WAYLAND_DISPLAY=compositor", runtime},
         NO_WAYLAND_PLUGIN},
        {"a Wayland display nothing answers on, and an X display that does not answer",
         {"WAYLAND_DISPLAY=nothing-here", runtime, "DISPLAY=:4711"},
         "the Wayland display \"nothing-here\" named in WAYLAND_DISPLAY cannot be opened (no compositor "
         "answers there); " +
             NO_X},
    };
  }
  testsupport::RunResult Quodex(const std::vector<std::string>& args, std::vector<std::string> env) {
    env.push_back("HOME=" + dir_.path());
    return testsupport::Run(dir_ / "prog/quodex", args, env);
  }
  TempDir dir_;
  ListeningSocket compositor_{dir_ / "compositor"};
};

// Runs the program with a terminal as standard input, on which `typed` has
// been typed already; returns its standard error. A program still running
// after 60 seconds is killed (and the test fails on what it wrote).
std::string RunOnTerminal(const std::string& program, const std::vector<std::string>& args,
                          const std::vector<std::string>& extraEnv, const std::string& typed) {
  int master = -1, slave = -1;
  if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) return "openpty failed";
  int err[2];
  if (pipe(err) != 0) return "pipe failed";
  std::vector<std::string> env = testsupport::ServerEnvironment(extraEnv);
  std::vector<std::string> argv = {program};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<char*> argp = testsupport::PointersOf(argv), envp = testsupport::PointersOf(env);
  const pid_t pid = fork();
  if (pid == 0) {
    setsid();
    dup2(slave, 0);
    const int devnull = open("/dev/null", O_WRONLY);
    dup2(devnull, 1);
    dup2(err[1], 2);
    close(master);
    close(err[0]);
    execve(program.c_str(), argp.data(), envp.data());
    _exit(127);
  }
  close(slave);
  close(err[1]);
  if (write(master, typed.data(), typed.size()) < 0) return "write failed";
  std::string out;
  char buffer[4096];
  alarm(60);
  signal(SIGALRM, [](int) {});
  for (;;) {
    const ssize_t n = read(err[0], buffer, sizeof buffer);
    if (n <= 0) break;
    out.append(buffer, static_cast<std::size_t>(n));
  }
  alarm(0);
  kill(pid, SIGKILL);
  int status = 0;
  waitpid(pid, &status, 0);
  close(err[0]);
  close(master);
  return out;
}

TEST_F(WithoutADisplay, TheSetupDialogSaysWhyItCannotShowAndExitsWithItsStatus) {
  jobtest::LogListener log;
  for (const NoDisplay& c : Cases()) {
    SCOPED_TRACE(c.what);
    log.Forget();
    std::vector<std::string> env = c.env;
    env.push_back(log.Env());
    const auto r = Quodex({}, env);
    EXPECT_EQ(r.status, EXIT_NO_WINDOW);
    EXPECT_EQ(r.err, NO_SETUP_WINDOW + c.reason + ".\n");
    EXPECT_EQ(log.Starting(NO_SETUP_WINDOW), std::vector<std::string>{NO_SETUP_WINDOW + c.reason + "."});
  }
}

TEST_F(WithoutADisplay, WithoutTheSetupPackageTheReportSaysSoToo) {
  std::filesystem::remove(dir_ / "prog/libquodexui.so");
  const std::string missing = "the setup package is not installed: \"" + dir_.path() +
                              "/prog/libquodexui.so\" is missing (package quodex-setup)";
  const auto r = Quodex({}, {"DISPLAY=:4711"});
  EXPECT_EQ(r.status, EXIT_NO_WINDOW);
  EXPECT_EQ(r.err, NO_SETUP_WINDOW + NO_X + "; " + missing + ".\n");
  // A job without a display does not need the package.
  const auto job = Quodex({dir_ / "JOB1.TXT"}, {});
  EXPECT_EQ(job.err, WIDE_QUESTION + "(answered No)\n");
  EXPECT_EQ(job.status, EXIT_WIDE_DECLINED);
}

TEST_F(WithoutADisplay, AQuestionTakesItsDefaultAnswer) {
  for (const NoDisplay& c : Cases()) {
    SCOPED_TRACE(c.what);
    const auto r = Quodex({dir_ / "JOB1.TXT"}, c.env);
    EXPECT_NE(r.status, -1) << "the program did not end by itself";
    EXPECT_EQ(r.err, WIDE_QUESTION + "(answered No)\n");
  }
}

TEST_F(WithoutADisplay, AQuestionIsAskedOnTheTerminal) {
  for (const NoDisplay& c : Cases()) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> env = c.env;
    env.push_back("HOME=" + dir_.path());
    // Yes: the job goes on to the printer, which is not there.
    const std::string err = RunOnTerminal(dir_ / "prog/quodex", {dir_ / "JOB1.TXT"}, env, "y\n");
    EXPECT_EQ(err.substr(0, WIDE_QUESTION.size() + 6), WIDE_QUESTION + "[y/N] ");
    EXPECT_NE(err.find(ORIENTATION_REPORT_START), std::string::npos) << err;
  }
}

}  // namespace
