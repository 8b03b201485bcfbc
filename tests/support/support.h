// Helpers shared by the test suites: temporary folders, files, a copy of the
// built program directory, and running the built program as a print server
// would (no display, no terminal).
#pragma once

#include <string>
#include <vector>

namespace testsupport {

// A fresh directory, removed with everything in it when the object goes.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

void WriteFile(const std::string& path, const std::string& bytes);
std::string ReadFile(const std::string& path);
bool Exists(const std::string& path);

// The build's program directory (bin/, with the program, its libraries and
// driver modules).
std::string BuildProgramDir();

// Copies the program, its libraries, driver modules and help file from the
// build's program directory into `dir`, so that a test has a program folder
// (and profile files) of its own.
void CopyProgramDir(const std::string& dir);

// CopyProgramDir, with a default printer whose driver is not there
// ("No Printer,NODRV,LPT1:") and the post-printing action "No action": a job
// stops at the orientation and leaves its file alone.
void CopyProgramDirWithoutPrinter(const std::string& dir);

// A program folder of the built program (CopyProgramDir) with a one-line
// input file, prog / "in.txt".
struct ProgramWithInput {
  ProgramWithInput();
  TempDir prog;
};

struct RunResult {
  int status = -1;  // exit status, or -1 when it did not exit normally
  std::string err;  // standard error
  std::string out;  // standard output
};

// The environment a print server gives a job: this process's, without
// DISPLAY, WAYLAND_DISPLAY or QT_QPA_PLATFORM, with `extraEnv` ("NAME=value")
// added; a variable of `extraEnv` replaces the inherited one of that name.
std::vector<std::string> ServerEnvironment(const std::vector<std::string>& extraEnv);

// The zero-terminated array of pointers into `texts` that execve and
// posix_spawn take (valid while `texts` lives unchanged).
std::vector<char*> PointersOf(std::vector<std::string>& texts);

// Runs `program` with `args`, standard input from /dev/null and the
// environment ServerEnvironment(extraEnv).
RunResult Run(const std::string& program, const std::vector<std::string>& args,
              const std::vector<std::string>& extraEnv = {});

}  // namespace testsupport
