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
#include <string>
#include <vector>

#include "tests/support/support.h"

extern char** environ;

namespace {

using testsupport::TempDir;
using testsupport::WriteFile;

const std::string NEEDS_DISPLAY = "Velk Print Formatter - Quodex: the setup dialog needs a display.\n";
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
};

class WithoutADisplay : public ::testing::Test {
 protected:
  void SetUp() override {
    testsupport::CopyProgramDir(dir_ / "prog");
    WriteFile(dir_ / "prog/WIN.INI", "[windows]\ndevice=No Printer,NODRV,LPT1:\n");
    WriteFile(dir_ / "prog/quodex.INI", "[File Processing]\nPost-Printing Action=No action\n");
    WriteFile(dir_ / "JOB1.TXT", std::string(201, 'x') + "\n");
    ASSERT_TRUE(compositor_.bound());
  }
  std::vector<NoDisplay> Cases() const {
    return {
        {"a DISPLAY no X server answers", {"DISPLAY=:4711"}},
        {"Qt drawing off the screen", {"QT_QPA_PLATFORM=offscreen", "DISPLAY=:4711"}},
        {"Qt's minimal platform", {"QT_QPA_PLATFORM=minimal"}},
        {"Qt told to use an X server that does not answer", {"QT_QPA_PLATFORM=xcb", "DISPLAY=:4711"}},
        {"a Wayland socket without Qt's Wayland plugin",
         {"WAYLAND_DISPLAY=compositor", "XDG_RUNTIME_DIR=" + dir_.path()}},
        {"Qt told to use Wayland without its plugin",
         {"QT_QPA_PLATFORM=wayland", "WAYLAND_DISPLAY=compositor", "XDG_RUNTIME_DIR=" + dir_.path()}},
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
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    const std::string v = *e;
    if (v.rfind("DISPLAY=", 0) == 0 || v.rfind("WAYLAND_DISPLAY=", 0) == 0 ||
        v.rfind("QT_QPA_PLATFORM=", 0) == 0)
      continue;
    env.push_back(v);
  }
  env.insert(env.end(), extraEnv.begin(), extraEnv.end());
  std::vector<std::string> argv = {program};
  argv.insert(argv.end(), args.begin(), args.end());
  const pid_t pid = fork();
  if (pid == 0) {
    setsid();
    dup2(slave, 0);
    const int devnull = open("/dev/null", O_WRONLY);
    dup2(devnull, 1);
    dup2(err[1], 2);
    close(master);
    close(err[0]);
    std::vector<char*> a, e;
    for (auto& s : argv) a.push_back(s.data());
    a.push_back(nullptr);
    for (auto& s : env) e.push_back(s.data());
    e.push_back(nullptr);
    execve(program.c_str(), a.data(), e.data());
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

TEST_F(WithoutADisplay, TheSetupDialogSaysItNeedsOne) {
  for (const NoDisplay& c : Cases()) {
    SCOPED_TRACE(c.what);
    const auto r = Quodex({}, c.env);
    EXPECT_NE(r.status, -1) << "the program did not end by itself";
    EXPECT_EQ(r.err, NEEDS_DISPLAY);
  }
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
