#include "platform/progdir.h"

#include <climits>
#include <cstdlib>
#include <unistd.h>

namespace platform {
namespace {

struct ProgramPaths {
  std::string dir;
  std::string base;
  bool known = false;
};

ProgramPaths& Paths() {
  static ProgramPaths paths;
  if (!paths.known) {
    paths.known = true;
    std::string exe;
    if (char* real = realpath("/proc/self/exe", nullptr)) {
      exe = real;
      std::free(real);
    }
    auto slash = exe.rfind('/');
    paths.dir = slash == std::string::npos ? std::string(".") : exe.substr(0, slash);
    if (paths.dir.empty()) paths.dir = "/";
    std::string name = slash == std::string::npos ? exe : exe.substr(slash + 1);
    auto dot = name.rfind('.');
    paths.base = dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
  }
  return paths;
}

std::string& Line() {
  static std::string line;
  return line;
}

}  // namespace

std::string ProgramDirectory() { return Paths().dir; }

std::string ProgramBaseName() { return Paths().base; }

void OverrideProgramDirectory(const std::string& dir, const std::string& baseName) {
  ProgramPaths& paths = Paths();
  paths.dir = dir;
  paths.base = baseName;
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

}  // namespace platform
