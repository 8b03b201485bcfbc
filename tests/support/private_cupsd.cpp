/*
 * Writes the configuration of a CUPS scheduler into a temporary folder, runs cupsd on it as a
 * child process and drives it with the CUPS command-line tools. Start builds the folder and its
 * files, spawns the child and polls the unix socket until it answers; its callers run Stop when it
 * fails, which brings pid_ back to -1. Queues are made through Tool, which adds the socket and the
 * client environment to a command and leaves the printed text in output_. Folder, socket path and
 * port outlive a Stop, so the next Start finds the same queues and jobs.
 */
#include "tests/support/private_cupsd.h"

#include <cups/cups.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

extern char** environ;

namespace testsupport {
namespace {

constexpr const char* CUPSD = "/usr/sbin/cupsd";
constexpr const char* PDF_PPD = "/usr/share/ppd/cups-pdf/CUPS-PDF_opt.ppd";
constexpr auto START_TIMEOUT = std::chrono::seconds(15);
// How long the scheduler may take to end after the first signal before Stop goes over to SIGKILL.
constexpr auto STOP_TIMEOUT = std::chrono::seconds(5);

std::string FindTool(const std::string& name) {
  for (const char* dir : {"/usr/sbin/", "/usr/bin/", "/sbin/", "/bin/"}) {
    const std::string path = dir + name;
    if (access(path.c_str(), X_OK) == 0) return path;
  }
  // posix_spawn does no PATH search, so with this bare name the tool normally fails to start and
  // RunTool answers -1.
  return name;
}

// Makes a real connection instead of looking for the file: a killed scheduler leaves its socket
// file behind, and connecting to that is refused.
bool SocketAnswers(const std::string& path) {
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
  const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  close(fd);
  return ok;
}

// Runs `argv` with `env`, output (stdout and stderr) into `output`. The
// exit status, or -1.
int RunTool(const std::vector<std::string>& argv, const std::vector<std::string>& env, std::string& output) {
  char outName[] = "/tmp/quodex-cupstool-XXXXXX";
  const int outFd = mkstemp(outName);
  if (outFd < 0) return -1;
  // The name goes at once and the descriptor keeps the file alive, so nothing is left in /tmp
  // however the run ends. A file, unlike a pipe, also lets the tool write any amount before it is
  // read here.
  unlink(outName);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, outFd, 1);
  posix_spawn_file_actions_adddup2(&actions, outFd, 2);
  // posix_spawn wants writable, null-terminated pointer arrays. They point into these copies,
  // which must stay unchanged until the spawn has returned.
  std::vector<std::string> args = argv, envs = env;
  std::vector<char*> a, e;
  for (auto& s : args) a.push_back(s.data());
  a.push_back(nullptr);
  for (auto& s : envs) e.push_back(s.data());
  e.push_back(nullptr);
  pid_t pid = 0;
  int status = -1;
  if (posix_spawn(&pid, args[0].c_str(), &actions, nullptr, a.data(), e.data()) == 0) {
    int st = 0;
    // Waits without a time limit. A tool ended by a signal has no exit status, so the result stays
    // -1.
    if (waitpid(pid, &st, 0) == pid && WIFEXITED(st)) status = WEXITSTATUS(st);
  }
  posix_spawn_file_actions_destroy(&actions);
  output.clear();
  // The child wrote through duplicates of this descriptor, which share one file offset; without
  // the seek the read would begin at the end and find nothing.
  lseek(outFd, 0, SEEK_SET);
  char buf[4096];
  ssize_t n;
  while ((n = read(outFd, buf, sizeof buf)) > 0) output.append(buf, static_cast<size_t>(n));
  close(outFd);
  return status;
}

}  // namespace

// The port in the zeroed address is 0, which makes the kernel pick a free one at bind; getsockname
// reads back which. A failure at any step gives 0.
int FreeLoopbackPort() {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return 0;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  int port = 0;
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
    port = ntohs(addr.sin_port);
  close(fd);
  return port;
}

PrivateCupsd::PrivateCupsd(const std::vector<std::string>& backends, const std::string& directives)
    : backends_(backends), directives_(directives) {
  // Start can fail with the child still running, as on a timeout. Stop ends it and resets pid_, so
  // running() is false while failure_ keeps the reason.
  if (!Start()) Stop();
}

bool PrivateCupsd::Restart(bool kill) {
  Stop(kill ? SIGKILL : SIGTERM);
  if (Start()) return true;
  Stop();
  return false;
}

// The body runs before the members are destroyed, so the scheduler has ended by the time dir_
// goes.
PrivateCupsd::~PrivateCupsd() { Stop(); }

bool PrivateCupsd::Start() {
  const std::vector<std::string>& backends = backends_;
  const std::string& directives = directives_;
  if (access(CUPSD, X_OK) != 0) {
    failure_ = std::string(CUPSD) + " is not installed";
    return false;
  }
  socket_ = dir_ / "cups.sock";
  // sun_path must also hold the terminating zero, so a path as long as the array is already too
  // long. SocketAnswers would cut it short and probe another name.
  if (socket_.size() >= sizeof(sockaddr_un{}.sun_path)) {
    failure_ = "the socket path " + socket_ + " is too long for a unix socket";
    return false;
  }
  // Chosen on the first start and then kept, so that Restart comes back on the same port.
  if (port_ == 0) port_ = FreeLoopbackPort();
  if (port_ == 0) {
    failure_ = "no free port on 127.0.0.1";
    return false;
  }

  const bool asRoot = getuid() == 0;
  // Null for any user but root; lp is used below only under asRoot, after the check that it was
  // found.
  const passwd* lp = asRoot ? getpwnam("lp") : nullptr;
  if (asRoot && lp == nullptr) {
    failure_ = "running as root, but there is no user lp for cupsd to run filters as";
    return false;
  }
  // The scheduler's user must be able to reach the spool through the folder.
  chmod(root().c_str(), 0755);
  // Parents stand before their children because mkdir makes one level at a time. The results are
  // not looked at: on a restart the folders already exist.
  for (const char* sub :
       {"conf", "conf/ppd", "spool", "spool/tmp", "cache", "state", "log", "home", "client"})
    mkdir((dir_ / sub).c_str(), 0755);
  if (asRoot) {
    for (const char* sub : {"spool", "spool/tmp", "cache"})
      if (chown((dir_ / sub).c_str(), lp->pw_uid, lp->pw_gid) != 0) {
        failure_ = std::string("cannot hand ") + sub + " to lp: " + std::strerror(errno);
        return false;
      }
  }

  // The caller's directives are pasted in just before "<Location />", so their last line must end
  // with a newline or the two would run together. MaxLogSize 0 turns log rotation off, which keeps
  // the whole log in the file errorLog() names.
  WriteFile(dir_ / "conf/cupsd.conf",
            "# A private scheduler for tests: this folder and loopback only.\n"
            "Listen " +
                socket_ +
                "\n"
                "Listen 127.0.0.1:" +
                std::to_string(port_) +
                "\n"
                "LogLevel warn\n"
                "Browsing No\n"
                "BrowseLocalProtocols none\n"
                "DefaultAuthType None\n"
                "WebInterface No\n"
                "MaxLogSize 0\n" +
                directives +
                "<Location />\n  Order allow,deny\n  Allow all\n</Location>\n"
                "<Policy default>\n"
                "  JobPrivateAccess all\n  JobPrivateValues none\n"
                "  SubscriptionPrivateAccess all\n  SubscriptionPrivateValues none\n"
                "  <Limit All>\n    Order deny,allow\n  </Limit>\n"
                "</Policy>\n");
  std::string files;
  if (asRoot) files += "User lp\nGroup lp\n";
  // Without extra backends no ServerBin line is written and cupsd uses its built-in folder.
  if (!backends.empty()) {
    // The system's programs by links, its backends and the extra ones side by side.
    const std::string bin = dir_ / "serverbin";
    mkdir(bin.c_str(), 0755);
    mkdir((bin + "/backend").c_str(), 0755);
    // On a restart these links are already there and symlink simply fails, which leaves them as
    // they were.
    for (const char* sub : {"filter", "daemon", "cgi-bin", "driver", "notifier", "monitor"})
      symlink((std::string("/usr/lib/cups/") + sub).c_str(), (bin + "/" + sub).c_str());
    if (DIR* d = opendir("/usr/lib/cups/backend")) {
      while (const dirent* e = readdir(d))
        if (e->d_name[0] != '.')
          symlink((std::string("/usr/lib/cups/backend/") + e->d_name).c_str(),
                  (bin + "/backend/" + e->d_name).c_str());
      closedir(d);
    }
    for (const auto& b : backends) {
      // "ipp=/tmp/fake" is split at the first '=': the link backend/ipp points to /tmp/fake.
      // Unlinking first lets an entry replace a system backend of the same name, or its own link
      // from an earlier start.
      const auto eq = b.find('=');
      const std::string link = bin + "/backend/" + b.substr(0, eq);
      unlink(link.c_str());
      if (eq == std::string::npos || symlink(b.substr(eq + 1).c_str(), link.c_str()) != 0) {
        failure_ = "cannot offer the backend " + b;
        return false;
      }
    }
    files += "ServerBin " + bin + "\n";
  }
  // cupsd takes these paths from cups-files.conf, not from cupsd.conf. FileDevice Yes permits
  // queues on file: device URIs.
  files += "ServerRoot " + (dir_ / "conf") +
           "\n"
           "RequestRoot " +
           (dir_ / "spool") +
           "\n"
           "TempDir " +
           (dir_ / "spool/tmp") +
           "\n"
           "CacheDir " +
           (dir_ / "cache") +
           "\n"
           "StateDir " +
           (dir_ / "state") +
           "\n"
           "ErrorLog " +
           (dir_ / "log/error_log") +
           "\n"
           "AccessLog " +
           (dir_ / "log/access_log") +
           "\n"
           "PageLog " +
           (dir_ / "log/page_log") +
           "\n"
           "FileDevice Yes\n";
  WriteFile(dir_ / "conf/cups-files.conf", files);

  // With -f cupsd stays in the foreground, so the spawned process is the scheduler itself and pid_
  // is the right target for waitpid and kill.
  std::vector<std::string> argv = {
      CUPSD, "-f", "-c", dir_ / "conf/cupsd.conf", "-s", dir_ / "conf/cups-files.conf"};
  // Built from nothing rather than inherited, so the CUPS_SERVER that UseInThisProcess sets does
  // not reach the scheduler.
  std::vector<std::string> env = {"PATH=/usr/sbin:/usr/bin:/sbin:/bin", "HOME=" + home(),
                                  "TMPDIR=" + (dir_ / "spool/tmp")};
  std::vector<char*> a, e;
  for (auto& s : argv) a.push_back(s.data());
  a.push_back(nullptr);
  for (auto& s : env) e.push_back(s.data());
  e.push_back(nullptr);
  const std::string out = dir_ / "log/cupsd.out";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  // Truncated at each start, so the text quoted in failure_ comes from this run.
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, CUPSD, &actions, nullptr, a.data(), e.data());
  posix_spawn_file_actions_destroy(&actions);
  // posix_spawn returns the error number itself, hence strerror(rc) and not errno.
  if (rc != 0) {
    failure_ = std::string("cannot start cupsd: ") + std::strerror(rc);
    return false;
  }
  pid_ = pid;

  const auto deadline = std::chrono::steady_clock::now() + START_TIMEOUT;
  while (!SocketAnswers(socket_)) {
    int status = 0;
    // This call has already reaped the child, so pid_ is cleared at once; a later Stop must not
    // signal a number the system may have given to another process.
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      failure_ = "cupsd ended at once: " + ReadFile(out) + ReadFile(errorLog());
      return false;
    }
    if (std::chrono::steady_clock::now() > deadline) {
      failure_ = "cupsd did not answer on " + socket_ + ": " + ReadFile(out) + ReadFile(errorLog());
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

void PrivateCupsd::Stop(int signal) {
  // Also keeps kill from being called with -1, which would signal every process this user may
  // signal.
  if (pid_ <= 0) return;
  kill(pid_, signal);
  const auto deadline = std::chrono::steady_clock::now() + STOP_TIMEOUT;
  int status = 0;
  // 0 means still running. The loop ends when the child is reaped and also on an error, for
  // instance when there is no such child.
  while (waitpid(pid_, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid_, SIGKILL);
      waitpid(pid_, &status, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  pid_ = -1;
}

std::vector<std::string> PrivateCupsd::ClientEnv() const {
  return {"CUPS_SERVER=" + socket_, "CUPS_SERVERROOT=" + clientRoot(), "HOME=" + home()};
}

void PrivateCupsd::UseInThisProcess() const {
  setenv("CUPS_SERVER", socket_.c_str(), 1);
  setenv("CUPS_SERVERROOT", clientRoot().c_str(), 1);
  setenv("HOME", home().c_str(), 1);
  cupsSetServer(nullptr);  // read CUPS_SERVER again, drop any old connection
}

bool PrivateCupsd::Tool(const std::vector<std::string>& args) const {
  if (args.empty()) return false;
  // {"lpstat", "-p"} becomes "/usr/bin/lpstat -h SOCKET -p" where the tool is installed there.
  std::vector<std::string> argv = {FindTool(args[0]), "-h", socket_};
  argv.insert(argv.end(), args.begin() + 1, args.end());
  std::vector<std::string> env = ClientEnv();
  env.push_back("PATH=/usr/sbin:/usr/bin:/sbin:/bin");
  return RunTool(argv, env, output_) == 0;
}

bool PrivateCupsd::AddPdfQueue(const std::string& name, const std::vector<std::string>& options) const {
  if (access(PDF_PPD, R_OK) != 0) {
    // Put into output_ so that lastOutput() explains this failure as it does a failed lpadmin.
    output_ = std::string(PDF_PPD) + " is not installed (cups-pdf)";
    return false;
  }
  // cups-pdf's backend is root's alone (mode 0700): a scheduler started by
  // any other user cannot run it and refuses its URI, so the queue gets the
  // same PPD on file:///dev/null there.
  const char* device = getuid() == 0 ? "cups-pdf:/" : "file:///dev/null";
  std::vector<std::string> args = {"lpadmin", "-p", name, "-E", "-v", device, "-P", PDF_PPD};
  // Each entry becomes its own pair of arguments: "PageSize=Letter" is passed as "-o
  // PageSize=Letter".
  for (const auto& o : options) {
    args.push_back("-o");
    args.push_back(o);
  }
  return Tool(args);
}

bool PrivateCupsd::AddRawQueue(const std::string& name, bool enabled, const std::string& deviceUri) const {
  // If lpadmin refuses the model name "raw", the queue is tried again without a model.
  // lastOutput() then shows the second attempt.
  if (!Tool({"lpadmin", "-p", name, "-E", "-v", deviceUri, "-m", "raw"}) &&
      !Tool({"lpadmin", "-p", name, "-E", "-v", deviceUri}))
    return false;
  // cupsdisable stops the printing but not the accepting of jobs, which is why they stay pending.
  return enabled || Tool({"cupsdisable", name});
}

std::string PrivateCupsd::LpoptionsPath() const { return home() + "/.cups/lpoptions"; }

std::string PrivateCupsd::Lpoptions() const {
  return ReadFile(home() + "/.cups/lpoptions") + ReadFile(clientRoot() + "/lpoptions");
}

}  // namespace testsupport
