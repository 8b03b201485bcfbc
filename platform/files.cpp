/*
 * Reads sequential input through numbered slots, and deletes and renames files under checks of its
 * own. Opening a number fills a slot of a static table with an InputFile, which reads an
 * InputSource's descriptor by offset. AtEnd() refills the buffer through Fill() once it is used
 * up, and callers take bytes from it. A closed file leaves its buffer in one static spare for the
 * next opening. The table and the spare have no lock, so callers on several threads must keep
 * their calls apart.
 */
#include "platform/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

#include "platform/dirsearch.h"
#include "platform/errors.h"
#include "platform/filesys.h"

namespace platform {

namespace {

// The read buffer of the input file closed last, kept for the next one: a
// job reads its file twice, and the second pass takes the first one's buffer
// instead of asking the allocator again.
struct SpareBuffer {
  std::unique_ptr<unsigned char[]> data;
  // Size of data in bytes, 0 while no buffer is kept, so that the next closed file's buffer is
  // larger and gets stored.
  std::size_t capacity = 0;
};

SpareBuffer& Spare() {
  static SpareBuffer spare;
  return spare;
}

}  // namespace

InputSource::InputSource(const std::string& path) {
  // Not blocking on a pipe or device before it is known to be neither.
  fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
  if (fd_ < 0 && errno == ELOOP)
    RaiseError(ERR_PATH_ACCESS, ErrorText(ERR_PATH_ACCESS) + " (a symbolic link is not followed)");
  if (fd_ < 0) RaiseErrno(errno);
  struct stat st {};
  // Asks the open descriptor, not the path, so the file checked is the file read later. A
  // constructor that raises gets no destructor call, hence the close by hand below.
  if (fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd_);
    fd_ = -1;
    RaiseError(ERR_PATH_ACCESS, ErrorText(ERR_PATH_ACCESS) + " (not a regular file)");
  }
  posix_fadvise(fd_, 0, 0, POSIX_FADV_SEQUENTIAL);
}

InputSource::~InputSource() {
  if (fd_ >= 0) ::close(fd_);
}

// A size of 0 becomes 1, because a pread of 0 bytes returns 0, which Fill() would take for the end
// of the file. own_ is declared before fd_ in the class, so the source is open when its descriptor
// is copied.
InputFile::InputFile(const std::string& path, std::size_t bufferSize)
    : own_(std::make_unique<InputSource>(path)),
      fd_(own_->descriptor()),
      size_(bufferSize == 0 ? 1 : bufferSize) {
  TakeBuffer();
}

InputFile::InputFile(const InputSource& source, std::size_t bufferSize)
    : fd_(source.descriptor()), size_(bufferSize == 0 ? 1 : bufferSize) {
  TakeBuffer();
}

// Takes the spare when it is large enough, else allocates size_ bytes. With a spare of 65536 and a
// size_ of 4096, capacity_ becomes 65536 while Fill() still reads 4096 at a time. The spare is
// then marked empty, so a second file open at the same time gets a buffer of its own.
void InputFile::TakeBuffer() {
  SpareBuffer& spare = Spare();
  if (spare.data && spare.capacity >= size_) {
    buffer_ = std::move(spare.data);
    capacity_ = spare.capacity;
    spare.capacity = 0;
    data_ = buffer_.get();
    return;
  }
  try {
    buffer_ = std::make_unique_for_overwrite<unsigned char[]>(size_);
    capacity_ = size_;
    data_ = buffer_.get();
  } catch (const std::bad_alloc&) {
    RaiseError(ERR_OUT_OF_MEMORY);
  }
}

// fd_ stays -1, which makes Fill() report the end once these bytes are consumed.
InputFile::InputFile(std::string_view part)
    : data_(reinterpret_cast<const unsigned char*>(part.data())), len_(part.size()) {}

void InputFile::Unread(std::string_view bytes) {
  if (bytes.empty()) return;
  // One buffer for the bytes put back and the unread rest; later reads from
  // the file fill it as they filled the old one.
  const std::size_t rest = len_ - pos_;
  // At least size_ bytes, because Fill() reads that many into this buffer later. With size_ 4096
  // and 10 bytes unread, putting back 3 gives 4096 and putting back 5000 gives 5010.
  const std::size_t need = std::max(bytes.size() + rest, size_);
  auto joined = std::make_unique_for_overwrite<unsigned char[]>(need);
  std::memcpy(joined.get(), bytes.data(), bytes.size());
  if (rest > 0) std::memcpy(joined.get() + bytes.size(), data_ + pos_, rest);
  // The old buffer must live until both copies are done, since data_ points into it and the bytes
  // put back may too. offset_ is left alone: it already lies behind everything buffered.
  buffer_ = std::move(joined);
  capacity_ = need;
  data_ = buffer_.get();
  pos_ = 0;
  len_ = bytes.size() + rest;
}

// One call is served from the buffer or from the file, not from both. With 10 bytes unread and n
// of 100 it returns 10, so a short count does not mean the end.
std::size_t InputFile::Read(char* to, std::size_t n) {
  if (pos_ < len_) {
    const std::size_t k = std::min(n, len_ - pos_);
    std::memcpy(to, data_ + pos_, k);
    pos_ += k;
    return k;
  }
  if (fd_ < 0) return 0;
  for (;;) {
    // pread leaves the descriptor's own position alone, so several InputFiles on one InputSource
    // do not disturb each other.
    const ssize_t k = ::pread(fd_, to, n, static_cast<off_t>(offset_));
    if (k < 0 && errno == EINTR) continue;
    if (k < 0) RaiseErrno(errno == EISDIR ? EISDIR : EIO);
    offset_ += static_cast<std::size_t>(k);
    return static_cast<std::size_t>(k);
  }
}

std::uint64_t InputFile::Size() const {
  struct stat st {};
  return fd_ >= 0 && fstat(fd_, &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
}

InputFile::~InputFile() {
  SpareBuffer& spare = Spare();
  // The larger of the two buffers is kept; a smaller or equal one is freed with this object.
  if (buffer_ && capacity_ > spare.capacity) {
    spare.data = std::move(buffer_);
    spare.capacity = capacity_;
  }
}

// Reads the next block over the old one, so pointers got from Data() are stale afterwards. Unread
// bytes would be dropped, which is why AtEnd() calls it with none left.
bool InputFile::Fill() {
  pos_ = len_ = 0;
  if (fd_ < 0) return false;  // bytes in memory: all there from the start
  data_ = buffer_.get();
  for (;;) {
    const ssize_t n = ::pread(fd_, buffer_.get(), size_, static_cast<off_t>(offset_));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) RaiseErrno(errno == EISDIR ? EISDIR : EIO);
    len_ = static_cast<std::size_t>(n);
    offset_ += len_;
    return n > 0;
  }
}

namespace {

constexpr int MAX_FILES = 255;

// Slot 0 stays empty, so that a file number is its own index.
std::array<std::unique_ptr<InputFile>, MAX_FILES + 1>& Files() {
  static std::array<std::unique_ptr<InputFile>, MAX_FILES + 1> files;
  return files;
}

}  // namespace

// Reserves nothing: two calls with no opening between them return the same number.
std::int16_t FreeFile() {
  auto& files = Files();
  for (int n = 1; n <= MAX_FILES; ++n)
    if (!files[n]) return static_cast<std::int16_t>(n);
  RaiseError(ERR_TOO_MANY_FILES);
}

namespace {

template <typename From>
void OpenAs(std::int16_t n, const From& from, std::size_t bufferSize) {
  if (n < 1 || n > MAX_FILES) RaiseError(ERR_BAD_FILE);
  auto& files = Files();
  if (files[n]) RaiseError(ERR_PATH_ACCESS, "File already open");
  // The slot is set after the InputFile is built, so an opening that raises leaves the number
  // free.
  files[n] = std::make_unique<InputFile>(from, bufferSize);
}

}  // namespace

void OpenForInput(std::int16_t n, const std::string& path, std::size_t bufferSize) {
  OpenAs(n, path, bufferSize);
}

void OpenForInput(std::int16_t n, const InputSource& source, std::size_t bufferSize) {
  OpenAs(n, source, bufferSize);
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

// lstat judges the name itself, so a symbolic link is removed and its target left alone. The write
// bits are tested here because unlink asks for rights on the folder, not on the file: mode 0444 is
// refused, 0464 is not.
void DeleteFile(const std::string& path) {
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0) RaiseErrno(errno);
  if (S_ISDIR(st.st_mode)) RaiseError(ERR_PATH_ACCESS);
  if (S_ISREG(st.st_mode) && (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) RaiseError(ERR_PERMISSION);
  if (::unlink(path.c_str()) != 0) RaiseErrno(errno);
}

namespace {

[[noreturn]] void RaiseOutsideFolder() {
  RaiseError(ERR_PATH_ACCESS, ErrorText(ERR_PATH_ACCESS) + " (a renamed file stays in its own folder)");
}

// The elements of `path` ("/" and "\" separate), without empty and "."
// ones.
std::vector<std::string> Elements(const std::string& path) {
  std::vector<std::string> parts;
  std::string part;
  // Runs one step past the last character, so that the last element is pushed too.
  // KEEP\.\OLD//A.TXT gives KEEP, OLD and A.TXT; a ".." is kept for the caller to judge.
  for (std::size_t i = 0; i <= path.size(); ++i) {
    if (i == path.size() || path[i] == '/' || path[i] == '\\') {
      if (!part.empty() && part != ".") parts.push_back(part);
      part.clear();
    } else {
      part += path[i];
    }
  }
  return parts;
}

}  // namespace

namespace {

// The elements of the rename target `to`, which must stay in the source's
// folder or below it.
std::vector<std::string> TargetElements(const std::string& to) {
  if (NamesADrive(to)) RaiseError(ERR_PATH_NOT_FOUND);
  if (!to.empty() && (to.front() == '/' || to.front() == '\\')) RaiseOutsideFolder();
  std::vector<std::string> parts = Elements(to);
  if (parts.empty()) RaiseError(ERR_BAD_FILE);
  for (const std::string& part : parts)
    if (part == "..") RaiseOutsideFolder();
  return parts;
}

// The folder of the target's last element, opened from `from` one element
// at a time, never through a link.
Fd TargetFolder(const Fd& from, const std::vector<std::string>& parts) {
  // A duplicate, so that the loop can replace and close it while the source folder stays open for
  // the rename.
  Fd target(::dup(from.get()));
  if (!target) RaiseErrno(errno);
  // Stops before the last element, which is the file's new name. A bare name enters no folder and
  // yields the source folder itself.
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    Fd next(::openat(target.get(), parts[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!next) {
      // Saved because fstatat may overwrite errno. The second look tells a link apart from other
      // failures, which are raised with the error of the opening.
      const int err = errno;
      struct stat link {};
      if (fstatat(target.get(), parts[i].c_str(), &link, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(link.st_mode))
        RaiseOutsideFolder();
      RaiseErrno(err);
    }
    target = std::move(next);
  }
  return target;
}

}  // namespace

void RenameFile(const std::string& from, const std::string& to) {
  const std::vector<std::string> parts = TargetElements(to);
  const std::size_t sep = LastSeparator(from);
  const std::string base = sep == std::string::npos ? from : from.substr(sep + 1);
  // A.TXT gives the current folder and /A.TXT gives the root, where the text before the separator
  // would be empty.
  const std::string folder = sep == std::string::npos ? "."
                             : sep == 0               ? "/"
                                                      : SystemPath(from.substr(0, sep));
  const Fd source(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!source) RaiseErrno(errno);
  struct stat st {};
  // base is empty when the path ends in a separator; that counts as a missing file.
  if (base.empty() || fstatat(source.get(), base.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
    RaiseErrno(base.empty() ? ENOENT : errno);
  if (S_ISDIR(st.st_mode)) RaiseError(ERR_PATH_ACCESS);
  const Fd target = TargetFolder(source, parts);
  // Both names are relative to the held descriptors, so renaming a folder on the way meanwhile
  // does not redirect the move.
  if (::renameat(source.get(), base.c_str(), target.get(), parts.back().c_str()) != 0) RaiseErrno(errno);
}

}  // namespace platform
