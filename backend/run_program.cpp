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
#include <utility>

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

// The descriptor the program finds its gate at.
constexpr int GATE_FD = 3;

// A pipe's two ends, closed when it goes.
struct Pipe {
  int read = -1;
  int write = -1;
  Pipe() = default;
  Pipe(const Pipe&) = delete;
  Pipe& operator=(const Pipe&) = delete;
  ~Pipe() {
    CloseRead();
    CloseWrite();
  }
  void CloseRead() {
    if (read >= 0) ::close(std::exchange(read, -1));
  }
  void CloseWrite() {
    if (write >= 0) ::close(std::exchange(write, -1));
  }
  // Both ends close on exec, and lie above `above` (so that moving one onto
  // a lower descriptor in the program never lands on itself).
  bool Open(int above = 2) {
    int raw[2];
    if (::pipe2(raw, O_CLOEXEC) != 0) return false;
    read = ::fcntl(raw[0], F_DUPFD_CLOEXEC, above + 1);
    write = ::fcntl(raw[1], F_DUPFD_CLOEXEC, above + 1);
    ::close(raw[0]);
    ::close(raw[1]);
    return read >= 0 && write >= 0;
  }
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

// The program's standard streams: input /dev/null, output and error into
// `out`; its gate, when there is one, at GATE_FD. It starts with every
// signal at its default and none blocked (an ignored SIGPIPE would outlive
// the exec).
void SetUp(SpawnSetup& setup, const Pipe& out, const Pipe& gate) {
  posix_spawn_file_actions_addopen(&setup.actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&setup.actions, out.write, 1);
  posix_spawn_file_actions_adddup2(&setup.actions, out.write, 2);
  if (gate.read >= 0) posix_spawn_file_actions_adddup2(&setup.actions, gate.read, GATE_FD);
  sigset_t all, none;
  sigfillset(&all);
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&setup.attributes, &all);
  posix_spawnattr_setsigmask(&setup.attributes, &none);
  posix_spawnattr_setflags(&setup.attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
}

// Starts the program (errno-style result of posix_spawn, `pid` its
// process), with the stop signals blocked meanwhile, so that a cancel in
// between still reaches it; `stopped` tells whether one came.
int Spawn(const SpawnSetup& setup, std::vector<std::string> args, std::vector<std::string> env, pid_t& pid,
          bool& stopped) {
  std::vector<char*> argv, envp;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  sigset_t stops, old;
  sigemptyset(&stops);
  for (int s : {SIGTERM, SIGINT, SIGHUP}) sigaddset(&stops, s);
  ::sigprocmask(SIG_BLOCK, &stops, &old);
  const int rc = ::posix_spawn(&pid, argv[0], &setup.actions, &setup.attributes, argv.data(), envp.data());
  if (rc == 0) runningChild = pid;
  stopped = StopRequested();
  ::sigprocmask(SIG_SETMASK, &old, nullptr);
  return rc;
}

// Passes the program's reports on until it closes its output, then waits
// for its end.
void Follow(pid_t pid, Pipe& out, ProgramRun& run) {
  ReportReader reports;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(out.read, buffer, sizeof buffer);
    if (n > 0) {
      reports.Take(buffer, static_cast<size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      break;
    }
  }
  out.CloseRead();
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  runningChild = 0;
  run.last = reports.Finish();
  if (WIFEXITED(status)) run.status = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) run.signal = WTERMSIG(status);
}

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
                      const std::function<bool()>& beforeItPrints) {
  ProgramRun run;
  Pipe out, gate;
  if (!out.Open() || (beforeItPrints && !gate.Open(GATE_FD))) {
    run.why = std::string("cannot make a pipe: ") + std::strerror(errno);
    return run;
  }
  SpawnSetup setup;
  SetUp(setup, out, gate);
  std::vector<std::string> env = environment;
  if (beforeItPrints) env.push_back("QUODEX_DELIVERY_GATE=" + std::to_string(GATE_FD));
  pid_t pid = 0;
  bool stopped = false;
  const int rc = Spawn(setup, {program, file}, std::move(env), pid, stopped);
  out.CloseWrite();
  gate.CloseRead();
  if (rc != 0) {
    run.why = "cannot run " + program + ": " + std::strerror(rc);
    return run;
  }
  run.started = true;
  if (stopped) ::kill(pid, SIGTERM);
  if (beforeItPrints && !beforeItPrints()) ::kill(pid, SIGTERM);
  gate.CloseWrite();
  Follow(pid, out, run);
  return run;
}

}  // namespace backend
