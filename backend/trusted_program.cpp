#include "backend/trusted_program.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <deque>

namespace backend {
namespace {

constexpr int MAX_LINKS = 40;

std::deque<std::string> Elements(const std::string& path) {
  std::deque<std::string> elements;
  size_t at = 0;
  while (at < path.size()) {
    const size_t slash = path.find('/', at);
    const size_t end = slash == std::string::npos ? path.size() : slash;
    if (end > at) elements.emplace_back(path.substr(at, end - at));
    at = end + 1;
  }
  return elements;
}

std::string Parent(const std::string& folder) {
  const size_t slash = folder.rfind('/');
  return slash == 0 || slash == std::string::npos ? "/" : folder.substr(0, slash);
}

std::string Join(const std::string& folder, const std::string& name) {
  return folder == "/" ? "/" + name : folder + "/" + name;
}

// What is wrong with a folder the path passes through, or empty.
std::string WhyFolderIsNotTrusted(const std::string& folder) {
  struct stat st {};
  if (::lstat(folder.c_str(), &st) != 0) return folder + ": " + std::strerror(errno);
  if (!S_ISDIR(st.st_mode)) return folder + " is not a folder";
  if (st.st_uid != 0) return "the folder " + folder + " is not root's";
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0 && (st.st_mode & S_ISVTX) == 0)
    return "others may write the folder " + folder;
  return "";
}

}  // namespace

std::string WhyProgramIsNotTrusted(const std::string& path) {
  if (!path.starts_with('/')) return "\"" + path + "\" is not an absolute path";
  std::deque<std::string> left = Elements(path);
  std::string at = "/";
  int links = 0;
  if (std::string why = WhyFolderIsNotTrusted(at); !why.empty()) return why;
  while (!left.empty()) {
    const std::string element = left.front();
    left.pop_front();
    if (element == ".") continue;
    if (element == "..") {
      at = Parent(at);
      continue;
    }
    const std::string next = Join(at, element);
    struct stat st {};
    if (::lstat(next.c_str(), &st) != 0) return next + ": " + std::strerror(errno);
    if (S_ISLNK(st.st_mode)) {
      if (st.st_uid != 0) return "the link " + next + " is not root's";
      if (++links > MAX_LINKS) return "too many links in " + path;
      char target[4096];
      const ssize_t n = ::readlink(next.c_str(), target, sizeof target - 1);
      if (n < 0) return next + ": " + std::strerror(errno);
      const std::string to(target, static_cast<size_t>(n));
      std::deque<std::string> elements = Elements(to);
      left.insert(left.begin(), elements.begin(), elements.end());
      if (to.starts_with('/')) at.assign(1, '/');
      continue;
    }
    if (left.empty()) {
      if (!S_ISREG(st.st_mode)) return next + " is not a regular file";
      if (st.st_uid != 0) return "the program " + next + " is not root's";
      if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) return "others may write the program " + next;
      return "";
    }
    if (std::string why = WhyFolderIsNotTrusted(next); !why.empty()) return why;
    at = next;
  }
  return "\"" + path + "\" names a folder, not a program";
}

}  // namespace backend
