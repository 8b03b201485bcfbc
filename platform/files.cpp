#include "platform/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <new>

#include "platform/dirsearch.h"
#include "platform/errors.h"

namespace platform {

namespace {

// The read buffer of the input file closed last, kept for the next one: a
// job reads its file twice, and the second pass takes the first one's buffer
// instead of asking the allocator again.
struct SpareBuffer {
  std::unique_ptr<unsigned char[]> data;
  std::size_t capacity = 0;
};

SpareBuffer& Spare() {
  static SpareBuffer spare;
  return spare;
}

}  // namespace

InputFile::InputFile(const std::string& path, std::size_t bufferSize)
    : size_(bufferSize == 0 ? 1 : bufferSize) {
  fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd_ < 0) RaiseErrno(errno);
  struct stat st {};
  if (fstat(fd_, &st) == 0 && S_ISDIR(st.st_mode)) {
    ::close(fd_);
    fd_ = -1;
    RaiseError(ERR_PATH_ACCESS);
  }
  posix_fadvise(fd_, 0, 0, POSIX_FADV_SEQUENTIAL);
  SpareBuffer& spare = Spare();
  if (spare.data && spare.capacity >= size_) {
    buffer_ = std::move(spare.data);
    capacity_ = spare.capacity;
    spare.capacity = 0;
    return;
  }
  try {
    buffer_ = std::make_unique_for_overwrite<unsigned char[]>(size_);
    capacity_ = size_;
  } catch (const std::bad_alloc&) {
    ::close(fd_);
    fd_ = -1;
    RaiseError(ERR_OUT_OF_MEMORY);
  }
}

InputFile::~InputFile() {
  if (fd_ >= 0) ::close(fd_);
  SpareBuffer& spare = Spare();
  if (buffer_ && capacity_ > spare.capacity) {
    spare.data = std::move(buffer_);
    spare.capacity = capacity_;
  }
}

bool InputFile::Fill() {
  pos_ = len_ = 0;
  for (;;) {
    ssize_t n = ::read(fd_, buffer_.get(), size_);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) RaiseErrno(errno == EISDIR ? EISDIR : EIO);
    len_ = static_cast<std::size_t>(n);
    return n > 0;
  }
}

namespace {

constexpr int MAX_FILES = 255;

std::array<std::unique_ptr<InputFile>, MAX_FILES + 1>& Files() {
  static std::array<std::unique_ptr<InputFile>, MAX_FILES + 1> files;
  return files;
}

}  // namespace

std::int16_t FreeFile() {
  auto& files = Files();
  for (int n = 1; n <= MAX_FILES; ++n)
    if (!files[n]) return static_cast<std::int16_t>(n);
  RaiseError(ERR_TOO_MANY_FILES);
}

void OpenForInput(std::int16_t n, const std::string& path, std::size_t bufferSize) {
  if (n < 1 || n > MAX_FILES) RaiseError(ERR_BAD_FILE);
  auto& files = Files();
  if (files[n]) RaiseError(ERR_PATH_ACCESS, "File already open");
  files[n] = std::make_unique<InputFile>(path, bufferSize);
}

InputFile& InputFileAt(std::int16_t n) {
  if (n < 1 || n > MAX_FILES || !Files()[n]) RaiseError(ERR_BAD_FILE);
  return *Files()[n];
}

void CloseFile(std::int16_t n) {
  if (n >= 1 && n <= MAX_FILES) Files()[n].reset();
}

void CloseAllFiles() {
  for (auto& f : Files()) f.reset();
}

void DeleteFile(const std::string& path) {
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0) RaiseErrno(errno);
  if (S_ISDIR(st.st_mode)) RaiseError(ERR_PATH_ACCESS);
  if (S_ISREG(st.st_mode) && (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) RaiseError(ERR_PERMISSION);
  if (::unlink(path.c_str()) != 0) RaiseErrno(errno);
}

void RenameFile(const std::string& from, const std::string& to) {
  if (NamesADrive(to)) RaiseError(ERR_PATH_NOT_FOUND);
  struct stat st {};
  if (stat(from.c_str(), &st) != 0) RaiseErrno(errno);
  if (S_ISDIR(st.st_mode)) RaiseError(ERR_PATH_ACCESS);
  if (std::rename(from.c_str(), SystemPath(to).c_str()) != 0) RaiseErrno(errno);
}

}  // namespace platform
