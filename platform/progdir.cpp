#include "platform/progdir.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <string_view>

#include "platform/filesys.h"
#include "platform/system_log.h"

namespace platform {
namespace {

struct ProgramPaths {
  std::string dir;
  std::string base;
  bool found = false;
  int error = 0;  // why /proc/self/exe could not be resolved
};

ProgramPaths Resolve() {
  ProgramPaths paths;
  // The kernel tells the executable's path with its links resolved; only a
  // path it cannot tell that way (one outside this process's root, or of a
  // file since removed) is walked through.
  std::string exe(PATH_MAX, '\0');
  const ssize_t n = readlink("/proc/self/exe", exe.data(), exe.size());
  exe.resize(n > 0 && static_cast<std::size_t>(n) < exe.size() ? static_cast<std::size_t>(n) : 0);
  constexpr std::string_view REMOVED = " (deleted)";
  if (exe.empty() || exe.front() != '/' || exe.ends_with(REMOVED)) {
    exe.clear();
    if (char* real = realpath("/proc/self/exe", nullptr)) {
      exe = real;
      std::free(real);
    } else {
      paths.error = errno;
    }
  }
  paths.found = exe.find('/') != std::string::npos;
  if (paths.found) paths.dir = FolderOf(exe);
  const std::string name = BaseName(exe);
  const auto dot = name.rfind('.');
  paths.base = dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
  return paths;
}

// The paths are found once, by the first caller, and handed out as copies:
// callers on several threads (a library's clients) each see them whole.
std::mutex& PathsMutex() {
  static std::mutex mutex;
  return mutex;
}

ProgramPaths& PathsLocked() {
  static ProgramPaths paths = Resolve();
  return paths;
}

ProgramPaths Paths() {
  std::lock_guard lock(PathsMutex());
  return PathsLocked();
}

std::string& Line() {
  static std::string line;
  return line;
}

}  // namespace

std::string ProgramDirectory() { return Paths().dir; }

std::string ProgramBaseName() { return Paths().base; }

bool ProgramDirectoryFound() { return Paths().found; }

void RequireProgramDirectory(int status) {
  const ProgramPaths paths = Paths();
  if (paths.found) return;
  const std::string why = "The program folder cannot be found: /proc/self/exe does not resolve (" +
                          std::string(std::strerror(paths.error != 0 ? paths.error : ENOENT)) + ").";
  std::fprintf(stderr, "Velk Print Formatter - Quodex\n%s\n", why.c_str());
  std::fflush(stderr);
  SystemLog(LOG_ERR, "Velk Print Formatter - Quodex | " + why);
  std::exit(status);
}

void OverrideProgramDirectory(const std::string& dir, const std::string& baseName) {
  std::lock_guard lock(PathsMutex());
  ProgramPaths& paths = PathsLocked();
  paths.dir = dir;
  paths.base = baseName;
  paths.found = true;
}

void SetCommandLine(int argc, char** argv) {
  std::string line;
  for (int i = 1; i < argc; ++i) {
    if (i > 1) line += ' ';
    line += argv[i];
  }
  Line() = line;
}

void SetCommandLine(const std::string& line) { Line() = line; }

const std::string& CommandLine() { return Line(); }

std::string HomeFolder() {
  if (const char* home = std::getenv("HOME"); home && *home) return home;
  if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir && *pw->pw_dir) return pw->pw_dir;
  return {};
}

std::string FolderInHome(const std::string& value) {
  if (!value.empty() && value.front() == '/') return value;
  std::string home = HomeFolder();
  if (home.empty()) home = "/tmp";
  if (value.empty() || value == "~") return home;
  if (value.rfind("~/", 0) == 0) return home + value.substr(1);
  return home + "/" + value;
}

namespace {

// Whether `path` is a folder; a folder that was there once in this process
// is taken as still there (the user's home and state folders do not go away
// under a job, whose driver asks on every call).
bool IsFolder(const std::string& path) {
  static std::mutex mutex;
  static std::set<std::string> seen;
  std::lock_guard lock(mutex);
  if (seen.count(path) != 0) return true;
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  if (seen.size() < 16) seen.insert(path);
  return true;
}

// "<XDG variable>/quodex", else "<home>/<inHome>/quodex", only below a folder
// that is there.
std::string UserFolder(const char* xdgVariable, const char* inHome) {
  if (const char* xdg = std::getenv(xdgVariable); xdg && *xdg == '/') {
    std::string base = xdg;
    while (base.size() > 1 && base.back() == '/') base.pop_back();
    const std::string parent = base.substr(0, std::max<std::size_t>(base.rfind('/'), 1));
    return IsFolder(parent) ? base + "/quodex" : std::string();
  }
  if (const char* home = std::getenv("HOME"); home && *home == '/' && IsFolder(home))
    return std::string(home) + "/" + inHome + "/quodex";
  return {};
}

}  // namespace

std::string CacheFolder() { return UserFolder("XDG_CACHE_HOME", ".cache"); }

namespace {

// Makes `path` a folder of this user's that no one else may enter.
bool OwnFolder(const std::string& path) {
  if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return false;
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) return false;
  return (st.st_mode & 077) == 0 || ::chmod(path.c_str(), 0700) == 0;
}

}  // namespace

std::string OwnCacheFolder(const std::string& sub) {
  const std::string base = CacheFolder();
  if (base.empty()) return {};
  const std::string folder = sub.empty() ? base : base + "/" + sub;
  static std::mutex mutex;
  static std::map<std::string, bool> told;
  std::lock_guard lock(mutex);
  if (const auto it = told.find(folder); it != told.end()) return it->second ? folder : std::string();
  // ~/.cache itself, when the cache makes it, is the user's alone too.
  const std::string parent = FolderOf(base);
  struct stat st {};
  bool ok = ::stat(parent.c_str(), &st) == 0 || ::mkdir(parent.c_str(), 0700) == 0 || errno == EEXIST;
  ok = ok && OwnFolder(base) && (sub.empty() || OwnFolder(folder));
  if (!ok)
    SystemLog(LOG_WARNING,
              "cache folder \"" + folder +
                  "\" is not used: it must be a folder of this user's that no one else may write");
  told.emplace(folder, ok);
  return ok ? folder : std::string();
}

std::string StateFolder() { return UserFolder("XDG_STATE_HOME", ".local/state"); }

}  // namespace platform
