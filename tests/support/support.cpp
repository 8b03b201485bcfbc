/*
 * Gives tests throwaway folders, private copies of the built program, and a way to run a program
 * and collect its exit status and output. A test usually starts with a TempDir, fills it through
 * CopyProgramDir or one of the helpers built on it, then calls Run. Run gets its environment from
 * ServerEnvironment and turns it and the arguments into C arrays with PointersOf. Setup failures
 * in TempDir and WriteFile throw, while a program that cannot be started shows up as status -1.
 */
#include "tests/support/support.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#ifndef QUODEX_PROGRAM_DIR
#error "QUODEX_PROGRAM_DIR must name the build's program directory"
#endif

extern char** environ;

namespace testsupport {
namespace fs = std::filesystem;

TempDir::TempDir() {
  std::string tmpl = (fs::temp_directory_path() / "quodex-test-XXXXXX").string();
  // mkdtemp overwrites the X characters in place, so tmpl must be a writable buffer and afterwards
  // holds the real folder name.
  if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
}

TempDir::~TempDir() {
  std::error_code ec;
  // Make everything writable again first, so that tests may leave read-only
  // files and folders behind.
  for (auto it = fs::recursive_directory_iterator(path_, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec))
    fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
  fs::remove_all(path_, ec);
}

void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!f) throw std::runtime_error("cannot write " + path);
}

// A file that cannot be opened gives an empty string, the same result as an empty file.
std::string ReadFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

bool Exists(const std::string& path) {
  struct stat st {};
  // lstat does not follow links, so a dangling symbolic link counts as existing.
  return lstat(path.c_str(), &st) == 0;
}

std::string BuildProgramDir() { return QUODEX_PROGRAM_DIR; }

void CopyProgramDir(const std::string& dir) {
  fs::create_directories(dir);
  for (const auto& e : fs::directory_iterator(BuildProgramDir())) {
    const std::string name = e.path().filename().string();
    const bool wanted =
        name == "quodex" || name.rfind("lib", 0) == 0 || name.ends_with(".DRV") || name.ends_with(".HLP");
    // is_regular_file follows links, so a wanted link to a file is first copied as a full file;
    // the second loop then replaces it with a link.
    if (!wanted || !e.is_regular_file()) continue;
    fs::copy_file(e.path(), fs::path(dir) / name, fs::copy_options::overwrite_existing);
  }
  // Keep versioned library links (libbraxutl.so -> libbraxutl.so.2 ...).
  for (const auto& e : fs::directory_iterator(BuildProgramDir())) {
    if (!e.is_symlink()) continue;
    const fs::path target = fs::path(dir) / e.path().filename();
    std::error_code ec;
    // create_symlink fails if the name is already taken, so the copy from the first loop has to go
    // first.
    fs::remove(target, ec);
    fs::create_symlink(fs::read_symlink(e.path()), target, ec);
  }
}

namespace {

std::string Drain(int fd) {
  std::string data;
  char buf[4096];
  ssize_t n;
  while ((n = read(fd, buf, sizeof buf)) > 0) data.append(buf, static_cast<size_t>(n));
  return data;
}

}  // namespace

void CopyProgramDirWithoutPrinter(const std::string& dir) {
  CopyProgramDir(dir);
  WriteFile(dir + "/WIN.INI", "[windows]\ndevice=No Printer,NODRV,LPT1:\n");
  WriteFile(dir + "/quodex.INI", "[File Processing]\nPost-Printing Action=No action\n");
}

ProgramWithInput::ProgramWithInput() {
  CopyProgramDir(prog.path());
  WriteFile(prog / "in.txt", "one line\n");
}

std::vector<std::string> ServerEnvironment(const std::vector<std::string>& extraEnv) {
  // A variable of `extraEnv` replaces the inherited one of the same name:
  // getenv finds the first of two, so an appended HOME would lose to the
  // test's own (and a job would write the machine's ~/.cups/lpoptions).
  auto given = [&extraEnv](const std::string& v) {
    // The name keeps its equals sign, so HOME=/x in extraEnv replaces HOME but not HOMEDIR.
    const std::string name = v.substr(0, v.find('=') + 1);
    return std::any_of(extraEnv.begin(), extraEnv.end(),
                       [&name](const std::string& x) { return x.rfind(name, 0) == 0; });
  };
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    std::string v = *e;
    // A job keeps the PDF printer's state below the test's HOME, never in
    // the state folder of whoever runs the tests.
    if (v.rfind("DISPLAY=", 0) == 0 || v.rfind("WAYLAND_DISPLAY=", 0) == 0 ||
        v.rfind("QT_QPA_PLATFORM=", 0) == 0 || v.rfind("XDG_STATE_HOME=", 0) == 0 || given(v))
      continue;
    env.push_back(v);
  }
  env.insert(env.end(), extraEnv.begin(), extraEnv.end());
  return env;
}

std::vector<char*> PointersOf(std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  // These point into the strings' own buffers, so texts must be complete before the call; adding
  // to it later could leave them dangling.
  for (auto& t : texts) pointers.push_back(t.data());
  pointers.push_back(nullptr);
  return pointers;
}

RunResult Run(const std::string& program, const std::vector<std::string>& args,
              const std::vector<std::string>& extraEnv) {
  std::vector<std::string> env = ServerEnvironment(extraEnv);
  std::vector<std::string> words = {program};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> envp = PointersOf(env), argv = PointersOf(words);

  char errName[] = "/tmp/quodex-err-XXXXXX";
  char outName[] = "/tmp/quodex-out-XXXXXX";
  int errFd = mkstemp(errName);
  int outFd = mkstemp(outName);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  // Output goes to files rather than pipes, so a child that writes a lot cannot block while
  // waitpid waits for it.
  posix_spawn_file_actions_adddup2(&actions, outFd, 1);
  posix_spawn_file_actions_adddup2(&actions, errFd, 2);
  pid_t pid = 0;
  RunResult result;
  if (posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data()) == 0) {
    int status = 0;
    waitpid(pid, &status, 0);
    // Exit code 3 gives 3; death by a signal gives -1.
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  posix_spawn_file_actions_destroy(&actions);
  // The child's duplicated descriptors share their file offset with these, so it stands after the
  // child's output until rewound.
  lseek(errFd, 0, SEEK_SET);
  lseek(outFd, 0, SEEK_SET);
  result.err = Drain(errFd);
  result.out = Drain(outFd);
  close(errFd);
  close(outFd);
  unlink(errName);
  unlink(outName);
  return result;
}

}  // namespace testsupport
