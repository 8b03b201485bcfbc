// Shared pieces of the fuzz harnesses: a private scratch folder for the files
// a harness writes, and a hard stop that names what went wrong.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace fuzzsupport {

// A folder of this process's own, on a RAM file system when there is one
// (the profile writer syncs every file it replaces), removed at exit.
class Scratch {
 public:
  Scratch() {
    const char* base = std::getenv("QUODEX_FUZZ_TMP");
    if (!base && access("/dev/shm", W_OK) == 0) base = "/dev/shm";
    if (!base) base = std::getenv("TMPDIR");
    if (!base) base = "/tmp";
    std::string templ = std::string(base) + "/quodex-fuzz-XXXXXX";
    std::vector<char> name(templ.begin(), templ.end());
    name.push_back('\0');
    if (!mkdtemp(name.data())) {
      std::perror("mkdtemp");
      std::abort();
    }
    dir_ = name.data();
  }
  ~Scratch() {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;

  std::string Path(std::string_view name) const { return dir_ + "/" + std::string(name); }

 private:
  std::string dir_;
};

inline const Scratch& Folder() {
  static Scratch scratch;
  return scratch;
}

inline void WriteFile(const std::string& path, const unsigned char* data, std::size_t size) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f || (size > 0 && std::fwrite(data, 1, size, f) != size) || std::fclose(f) != 0) {
    std::perror(path.c_str());
    std::abort();
  }
}

inline std::string ReadFile(const std::string& path) {
  std::string text;
  if (FILE* f = std::fopen(path.c_str(), "rb")) {
    char chunk[4096];
    std::size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) text.append(chunk, n);
    std::fclose(f);
  }
  return text;
}

// Stops the run: a broken promise of the code under test.
[[noreturn]] inline void Fail(const char* what, std::string_view detail = {}) {
  std::fprintf(stderr, "FUZZ FINDING: %s\n", what);
  if (!detail.empty()) std::fprintf(stderr, "%.*s\n", static_cast<int>(detail.size()), detail.data());
  std::abort();
}

}  // namespace fuzzsupport
