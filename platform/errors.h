// Run-time errors: one error type carrying a number and a text, numbered as
// the classic BASIC run-time errors that the program's reports show.
#pragma once

#include <stdexcept>
#include <string>

enum : int {
  ERR_INVALID_CALL = 5,
  ERR_OVERFLOW = 6,
  ERR_OUT_OF_MEMORY = 7,
  ERR_SUBSCRIPT = 9,
  ERR_DLL_LOAD = 48,
  ERR_BAD_FILE = 52,
  ERR_FILE_NOT_FOUND = 53,
  ERR_DEVICE_IO = 57,
  ERR_FILE_EXISTS = 58,
  ERR_DISK_FULL = 61,
  ERR_INPUT_PAST_END = 62,
  ERR_TOO_MANY_FILES = 67,
  ERR_PERMISSION = 70,
  ERR_RENAME_DRIVE = 74,
  ERR_PATH_ACCESS = 75,
  ERR_PATH_NOT_FOUND = 76,
  ERR_INVALID_PROPERTY = 380,
  ERR_DLL_ENTRY = 453,
  ERR_PRINTER = 482,
  ERR_CANCEL = 32755,
};

class RuntimeError : public std::runtime_error {
 public:
  RuntimeError(int number, std::string text);
  explicit RuntimeError(int number);
  int number() const noexcept { return number_; }
  const std::string& text() const noexcept { return text_; }

 private:
  int number_;
  std::string text_;
};

// The standard text of an error number ("Application-defined or object-defined
// error" for a number without one).
std::string ErrorText(int number);

// The run-time error number for a C library errno value.
int ErrorFromErrno(int err);

[[noreturn]] void RaiseError(int number);
[[noreturn]] void RaiseError(int number, std::string text);
// Raises the error that errno describes.
[[noreturn]] void RaiseErrno(int err);

// Whether the process has run short of file descriptors or memory, so that
// whatever failed just now may have failed for that alone: 67 (too many
// files) or 7 (out of memory) when a few descriptors cannot be opened at
// once, 0 otherwise. fontconfig, for one, holds several files open at once
// and answers "no such font" when it cannot open them.
int ResourceShortage();

// Inside a catch block: the exception being handled as a run-time error
// (a failed allocation is 7, any other exception 5 with its text).
RuntimeError CaughtError();
