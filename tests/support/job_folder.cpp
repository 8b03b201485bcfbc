/*
 * Prepares and drives whole runs of the program for the tests. A JobFolder holds a copy of the
 * program and the INI files that steer it, the two runners start a program as another user or on a
 * terminal and return its status and output, and Listing turns a folder into text that can be
 * compared. LogListener must exist before the run, so that its socket is there to be written to,
 * and is read after the run, because Take collects what is queued and does not wait for more.
 */
#include "tests/support/job_folder.h"

#include <fcntl.h>
#include <pty.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <regex>
#include <sstream>
#include <stdexcept>

namespace jobtest {
namespace fs = std::filesystem;

// The copy comes first so that it cannot overwrite the INI files written after it.
JobFolder::JobFolder() {
  testsupport::CopyProgramDir(prog.path());
  PdfPrinter(out.path());
  Settings("[File Processing]\nPost-Printing Action=No action\n");
}

void JobFolder::Settings(const std::string& settings) const {
  testsupport::WriteFile(prog / "quodex.INI", settings);
}

void JobFolder::PdfPrinter(const std::string& outputFolder, const std::string& more) const {
  testsupport::WriteFile(prog / "WIN.INI",
                         "[windows]\ndevice=PDF Printer,PDFPRINT,PDF:\n\n[PDF Printer,PDF:]\n"
                         "Paper=A4\nOutput Folder=" +
                             outputFolder + "\n" + more);
}

std::string JobFolder::Input(const std::string& name, int lines, int width) const {
  std::string text;
  for (int i = 1; i <= lines; ++i) {
    std::string line = "LINE " + std::to_string(i) + " ";
    while (static_cast<int>(line.size()) < width) line += static_cast<char>('a' + line.size() % 26);
    text += line + "\n";
  }
  testsupport::WriteFile(files / name, text);
  return files / name;
}

std::string JobFolder::PrinterFile(const std::string& device, const std::string& tail) const {
  const fs::path state = home / ".local/state/quodex";
  // With an error code the iterator of a missing folder is simply empty, so a home without state
  // gives "" and no exception.
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(state, ec)) {
    const std::string name = e.path().filename();
    if (name.rfind("pdf-" + device + "-", 0) == 0 && name.ends_with(tail)) return e.path();
  }
  return {};
}

std::string JobFolder::Orientation() const {
  // The first group ties the key to the start of a line, so a longer key ending in the same word
  // does not match; the number is in the second.
  static const std::regex orientation(R"((^|\n)Orientation=(\d+))");
  std::smatch m;
  const std::string state = PrinterFile("PDF Printer,PDF:", ".state");
  const std::string stored = state.empty() ? std::string() : testsupport::ReadFile(state);
  if (std::regex_search(stored, m, orientation)) return m[2].str();
  const std::string ini = testsupport::ReadFile(prog / "WIN.INI");
  return std::regex_search(ini, m, orientation) ? m[2].str() : "";
}

LogListener::LogListener() : path_(dir_ / "log") {
  // The non-blocking mode is what lets Take end: on an empty queue recv fails at once and does not
  // wait.
  fd_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // A path as long as the array is refused too, because the terminating zero needs a place in it.
  if (fd_ < 0 || path_.size() >= sizeof address.sun_path) throw std::runtime_error("no log socket");
  std::strcpy(address.sun_path, path_.c_str());
  if (bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
    throw std::runtime_error("cannot bind " + path_);
  // Jobs run as another user write to it too.
  chmod(dir_.path().c_str(), 0755);
  chmod(path_.c_str(), 0666);
  // Room for the lines of many jobs at once.
  const int size = 4 << 20;
  setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
}

LogListener::~LogListener() {
  if (fd_ >= 0) close(fd_);
}

// New messages are added to those of earlier calls, so the result covers everything since the last
// Forget. Each recv returns one datagram and so one message; one without the expected head is kept
// whole with priority -1.
std::vector<LogListener::Line> LogListener::Take() {
  // The program has ended by now: whatever it sent is queued already.
  static const std::regex head(R"(^<(\d+)>[A-Z][a-z]{2} [ \d]\d \d\d:\d\d:\d\d quodex\[\d+\]: )");
  char buffer[65536];
  for (;;) {
    const ssize_t n = recv(fd_, buffer, sizeof buffer, 0);
    if (n < 0) break;
    const std::string message(buffer, static_cast<std::size_t>(n));
    std::smatch m;
    if (std::regex_search(message, m, head)) {
      // The low three bits of a syslog priority are the severity and the rest the facility: 14
      // gives 6.
      lines_.push_back({std::stoi(m[1]) & 7, m.suffix()});
    } else {
      lines_.push_back({-1, message});
    }
  }
  return lines_;
}

std::vector<std::string> LogListener::Starting(const std::string& prefix) {
  std::vector<std::string> texts;
  for (const auto& line : Take())
    if (line.text.rfind(prefix, 0) == 0) texts.push_back(line.text);
  return texts;
}

// Links are changed themselves and not followed, so nothing outside the folder gets a new owner.
// The group gets the same number as the user, as in RunAs.
void GiveTo(const std::string& dir, uid_t uid) {
  if (lchown(dir.c_str(), uid, uid) != 0) throw std::runtime_error("cannot chown " + dir);
  for (const auto& e : fs::recursive_directory_iterator(dir))
    if (lchown(e.path().c_str(), uid, uid) != 0)
      throw std::runtime_error("cannot chown " + e.path().string());
}

void OpenToAll(const std::string& dir) { chmod(dir.c_str(), 0755); }

testsupport::RunResult RunAs(uid_t uid, const std::string& program, const std::vector<std::string>& args,
                             const std::vector<std::string>& env) {
  // A process that is already this user needs no switch, and without root's rights could not make
  // one; its groups stay as they are.
  if (geteuid() == uid) return testsupport::Run(program, args, env);
  std::vector<std::string> all = {"--reuid=" + std::to_string(uid), "--regid=" + std::to_string(uid),
                                  "--clear-groups", "--", program};
  all.insert(all.end(), args.begin(), args.end());
  return testsupport::Run("/usr/bin/setpriv", all, env);
}

testsupport::RunResult RunOnTerminal(const std::string& program, const std::vector<std::string>& args,
                                     const std::vector<std::string>& env, const std::string& typed) {
  std::vector<std::string> environment = testsupport::ServerEnvironment(env);
  std::vector<std::string> words = {program};
  words.insert(words.end(), args.begin(), args.end());
  // The arrays are built before the fork, which leaves the child nothing to do but start the
  // program.
  std::vector<char*> envp = testsupport::PointersOf(environment), argv = testsupport::PointersOf(words);
  testsupport::RunResult result;
  int terminal = -1;
  const pid_t pid = forkpty(&terminal, nullptr, nullptr, nullptr);
  if (pid < 0) return result;
  if (pid == 0) {
    execve(program.c_str(), argv.data(), envp.data());
    // _exit skips the test process's exit handlers and buffered output, which the child has
    // inherited. 127 is the shell's status for a command that was not found.
    _exit(127);
  }
  termios modes{};
  if (tcgetattr(terminal, &modes) == 0) {
    modes.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL);
    tcsetattr(terminal, TCSANOW, &modes);
  }
  if (!typed.empty() && write(terminal, typed.data(), typed.size()) < 0) result.err = "(cannot type)";
  char buffer[4096];
  for (;;) {
    const ssize_t n = read(terminal, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // EIO once the program has closed its side
    for (ssize_t i = 0; i < n; ++i)
      if (buffer[i] != '\r') result.err += buffer[i];
  }
  close(terminal);
  // The wait comes after all output is read: a program that fills the terminal's buffer blocks in
  // its write and would never end. An end by a signal gives -1.
  int status = 0;
  waitpid(pid, &status, 0);
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

std::string Listing(const std::string& dir) {
  std::ostringstream listing;
  std::vector<fs::path> paths;
  for (const auto& e : fs::recursive_directory_iterator(dir)) paths.push_back(e.path());
  // Directory order is unspecified, so without sorting two listings of the same folder could
  // differ.
  std::sort(paths.begin(), paths.end());
  for (const auto& p : paths) {
    struct stat st {};
    // A link is described itself and not its target. Times are left out, so rewriting a file with
    // the same contents makes no difference, while the hash shows a change that keeps the size.
    lstat(p.c_str(), &st);
    listing << fs::relative(p, dir).string() << " " << std::oct << (st.st_mode & 07777) << std::dec << " "
            << st.st_uid << " " << st.st_size;
    if (S_ISREG(st.st_mode)) {
      // FNV-1a of the contents.
      std::uint64_t hash = 1469598103934665603ull;
      for (const unsigned char c : testsupport::ReadFile(p.string())) hash = (hash ^ c) * 1099511628211ull;
      listing << " " << std::hex << hash << std::dec;
    }
    listing << "\n";
  }
  return listing.str();
}

}  // namespace jobtest
