/*
 * Finds the one regular file that a DOS-style name or pattern stands for. FindFirstFile turns
 * backslashes into slashes, splits off the last path element, then either checks that name
 * directly or scans its folder, where WildMatch picks names and Regular drops whatever is not a
 * regular file. Wildcards in the folder part are not expanded.
 */
#include "platform/dirsearch.h"

#include <dirent.h>
#include <sys/stat.h>

#include <memory>

namespace platform {
namespace {

// DOS-style wildcard match: "*" any run, "?" any one character.
bool WildMatch(const char* pat, const char* name) {
  // Only the latest "*" is remembered: on a mismatch it swallows one more character and matching
  // restarts behind it. "*.TXT" on "A.B.TXT" fails at "B" after the first dot, then succeeds from
  // the second. Letter case counts.
  const char* star = nullptr;
  const char* resume = nullptr;
  while (*name) {
    if (*pat == '?' || *pat == *name) {
      ++pat;
      ++name;
    } else if (*pat == '*') {
      star = pat++;
      resume = name;
    } else if (star) {
      pat = star + 1;
      name = ++resume;
    } else {
      return false;
    }
  }
  while (*pat == '*') ++pat;
  return *pat == '\0';
}

std::optional<FoundFile> Regular(const std::string& path) {
  // stat follows symbolic links, so a link to a regular file matches.
  struct stat st {};
  if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return FoundFile{path, static_cast<std::uint64_t>(st.st_size)};
}

}  // namespace

std::size_t LastSeparator(const std::string& path) { return path.find_last_of("/\\"); }

std::string SystemPath(std::string_view name) {
  std::string path(name);
  for (char& c : path)
    if (c == '\\') c = '/';
  return path;
}

bool NamesADrive(std::string_view name) {
  if (name.size() < 2 || name[1] != ':') return false;
  const char letter = name[0];
  return (letter >= 'A' && letter <= 'Z') || (letter >= 'a' && letter <= 'z');
}

std::optional<FoundFile> FindFirstFile(const std::string& dosPattern) {
  if (dosPattern.empty()) return std::nullopt;
  const std::string pattern = SystemPath(dosPattern);
  std::size_t sep = LastSeparator(pattern);
  std::string dir = sep == std::string::npos ? std::string() : pattern.substr(0, sep + 1);
  std::string name = sep == std::string::npos ? pattern : pattern.substr(sep + 1);
  if (name.empty() || name.front() == '.') return std::nullopt;

  // A plain name is the file itself; the name is used as it stands.
  if (name.find_first_of("*?") == std::string::npos) return Regular(pattern);

  std::unique_ptr<DIR, int (*)(DIR*)> d(opendir(dir.empty() ? "." : dir.c_str()), closedir);
  if (!d) return std::nullopt;
  while (dirent* e = readdir(d.get())) {
    if (e->d_name[0] == '.') continue;
    if (!WildMatch(name.c_str(), e->d_name)) continue;
    if (auto found = Regular(dir + e->d_name)) return found;
  }
  return std::nullopt;
}

}  // namespace platform
