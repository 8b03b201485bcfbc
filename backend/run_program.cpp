#include "backend/run_program.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>

#include "quodex/settings/helpers.h"

namespace backend {
namespace {

volatile sig_atomic_t stopRequested = 0;
volatile pid_t runningChild = 0;

void OnStopSignal(int) {
  stopRequested = 1;
  if (runningChild > 0) ::kill(runningChild, SIGTERM);
}

// The report lines Quodex writes: a title line opens each report.
class ReportReader {
 public:
  void Take(const char* data, size_t size) {
    pending_.append(data, size);
    size_t end;
    while ((end = pending_.find('\n')) != std::string::npos) {
      Line(pending_.substr(0, end));
      pending_.erase(0, end + 1);
    }
  }
  std::string Finish() {
    if (!pending_.empty()) Line(pending_);
    pending_.clear();
    return last_;
  }

 private:
  void Line(std::string line) {
    std::erase(line, '\r');
    if (line.empty()) return;
    std::fprintf(stderr, "INFO: %s\n", line.c_str());
    if (line == APP_TITLE || line == "Debug")
      last_.clear();
    else
      last_ += (last_.empty() ? "" : " ") + line;
  }
  std::string pending_, last_;
};

struct SpawnSetup {
  SpawnSetup() {
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
  }
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
};

}  // namespace

void HandleStopSignals() {
  struct sigaction stop {};
  stop.sa_handler = OnStopSignal;  // no SA_RESTART: a blocking read returns
  sigemptyset(&stop.sa_mask);
  for (int s : {SIGTERM, SIGINT, SIGHUP}) ::sigaction(s, &stop, nullptr);
  std::signal(SIGPIPE, SIG_IGN);
}

bool StopRequested() { return stopRequested != 0; }

ProgramRun RunProgram(const std::string& program, const std::string& file,
                      const std::vector<std::string>& environment,
                      const std::function<void()>& whileItStarts) {
  ProgramRun run;
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) {
    run.why = std::string("cannot make a pipe: ") + std::strerror(errno);
    return run;
  }
  SpawnSetup setup;
  posix_spawn_file_actions_addopen(&setup.actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&setup.actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&setup.actions, out[1], 2);
  // The program starts with every signal at its default and none blocked
  // (an ignored SIGPIPE would outlive the exec).
  sigset_t all, none;
  sigfillset(&all);
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&setup.attributes, &all);
  posix_spawnattr_setsigmask(&setup.attributes, &none);
  posix_spawnattr_setflags(&setup.attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  std::vector<std::string> args = {program, file};
  std::vector<char*> argv, envp;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env = environment;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  // Blocked while the child starts, so that a cancel in between still
  // reaches it.
  sigset_t stops, old;
  sigemptyset(&stops);
  for (int s : {SIGTERM, SIGINT, SIGHUP}) sigaddset(&stops, s);
  ::sigprocmask(SIG_BLOCK, &stops, &old);
  pid_t pid = 0;
  const int rc =
      ::posix_spawn(&pid, program.c_str(), &setup.actions, &setup.attributes, argv.data(), envp.data());
  if (rc == 0) runningChild = pid;
  const bool stopBeforeStart = StopRequested();
  ::sigprocmask(SIG_SETMASK, &old, nullptr);
  ::close(out[1]);
  if (rc != 0) {
    ::close(out[0]);
    run.why = "cannot run " + program + ": " + std::strerror(rc);
    return run;
  }
  run.started = true;
  if (stopBeforeStart) ::kill(pid, SIGTERM);
  if (whileItStarts) whileItStarts();

  ReportReader reports;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(out[0], buffer, sizeof buffer);
    if (n > 0) {
      reports.Take(buffer, static_cast<size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      break;
    }
  }
  ::close(out[0]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  runningChild = 0;
  run.last = reports.Finish();
  if (WIFEXITED(status)) run.status = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) run.signal = WTERMSIG(status);
  return run;
}

}  // namespace backend
