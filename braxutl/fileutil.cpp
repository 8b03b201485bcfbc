// File utilities: a file's size, and stamping a file with a date and time.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstring>
#include <ctime>
#include <string>

#include "braxutl/braxutl.h"
#include "platform/dirsearch.h"
#include "platform/filesys.h"

namespace {

// The longest path CHANGEFILEDATE takes (its work buffer held 140 bytes).
constexpr std::size_t MAX_STAMP_PATH = 139;
constexpr std::size_t DATE_TIME_LENGTH = 14;

// A two-character field of the date-and-time text, read as a plain
// text-to-integer conversion reads it: leading blanks and tabs, one sign,
// then digits up to a non-digit or the end of the field. No digits: 0.
int ReadField(const char* field) {
  const char* p = field;
  const char* end = field + 2;
  while (p < end && (*p == ' ' || *p == '\t')) ++p;
  bool negative = false;
  if (p < end && (*p == '+' || *p == '-')) negative = *p++ == '-';
  int value = 0;
  while (p < end && *p >= '0' && *p <= '9') value = value * 10 + (*p++ - '0');
  return negative ? -value : value;
}

}  // namespace

extern "C" {

int32_t GETFILESIZE(const char* path) {
  if (path == nullptr) return -1;
  try {
    auto found = platform::FindFirstFile(path);
    if (!found || found->size > static_cast<std::uint64_t>(INT32_MAX)) return -1;
    return static_cast<int32_t>(found->size);
  } catch (...) {
    return -1;
  }
}

int16_t CHANGEFILEDATE(const char* path, const char* dateTime) {
  if (dateTime == nullptr || std::strlen(dateTime) != DATE_TIME_LENGTH) return -1;
  const int year = ReadField(dateTime + 6);
  if (year - 80 < 0 || year - 80 > 127) return -2;
  const int month = ReadField(dateTime + 3);
  if (month < 1 || month > 12) return -3;
  const int day = ReadField(dateTime + 0);
  if (day < 1 || day > 31) return -4;
  const int hour = ReadField(dateTime + 9);
  if (hour < 0 || hour > 23) return -5;
  const int minute = ReadField(dateTime + 12);
  if (minute < 0 || minute > 59) return -6;

  // The stamp is local time, as the file's date and time were kept.
  std::tm local{};
  local.tm_year = year;  // years since 1900
  local.tm_mon = month - 1;
  local.tm_mday = day;
  local.tm_hour = hour;
  local.tm_min = minute;
  local.tm_sec = 0;
  local.tm_isdst = -1;

  // The file is opened for reading only, so a read-only file is stamped too.
  // A FIFO must not block the call and a directory is not a file. "\"
  // separates folders as "/" does, as in GETFILESIZE.
  if (path == nullptr || std::strlen(path) > MAX_STAMP_PATH) return -7;
  platform::Fd file(::open(platform::SystemPath(path).c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!file) return -7;
  struct stat st {};
  if (::fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode)) return -7;

  const std::time_t when = std::mktime(&local);
  if (when == static_cast<std::time_t>(-1)) return -8;
  // Only the last-write time is set; the last access stays as it was.
  const timespec times[2] = {{0, UTIME_OMIT}, {when, 0}};
  if (::futimens(file.get(), times) != 0) return -8;
  if (!file.Close()) return -9;
  return 0;
}

}  // extern "C"
