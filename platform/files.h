// Sequential input files under free file numbers, as the program's BASIC
// heritage hands them out, with a read buffer of their own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace platform {

// A file opened once for every pass over it: each InputFile opened on it
// reads it from its start through this one descriptor, so that every pass
// reads the same file, whatever happens to its name meanwhile. Only a
// regular file is opened, and never through a symbolic link as the last
// element of its path: a link, a folder, a device or a pipe is refused
// (75), as a file that is missing or unreadable is (53, 70).
class InputSource {
 public:
  explicit InputSource(const std::string& path);  // raises on failure
  ~InputSource();
  InputSource(const InputSource&) = delete;
  InputSource& operator=(const InputSource&) = delete;
  int descriptor() const { return fd_; }

 private:
  int fd_ = -1;
};

// The file is read in blocks of `bufferSize` bytes into a buffer on the C
// heap. Closing a file keeps its buffer for the next file opened, so the two
// passes of a job over its file share one buffer.
class InputFile {
 public:
  // Opens `path` as an InputSource of its own.
  InputFile(const std::string& path, std::size_t bufferSize);  // raises on failure
  // Reads `source` from its start; the source must outlive the file.
  InputFile(const InputSource& source, std::size_t bufferSize);
  // The bytes of `part` (a run of a file's bytes held in memory, which must
  // outlive this) read as a file of their own.
  explicit InputFile(std::string_view part);
  ~InputFile();
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;

  // True when every byte has been consumed. Raises on a read error.
  bool AtEnd() {
    if (pos_ < len_) return false;
    return !Fill();
  }
  // The unread part of the buffer; Consume() moves past bytes of it.
  const unsigned char* Data() const { return data_ + pos_; }
  std::size_t Available() const { return len_ - pos_; }
  void Consume(std::size_t n) { pos_ += n; }
  // Puts `bytes` back in front of the unread part: they are read next.
  void Unread(std::string_view bytes);
  // Takes up to `n` bytes into `to`: the unread part of the buffer first,
  // then straight from the file; 0 at the end. Raises on a read error.
  std::size_t Read(char* to, std::size_t n);
  // The file's size as it stands (0 for one in memory or one that cannot be
  // told).
  std::uint64_t Size() const;

 private:
  void TakeBuffer();
  bool Fill();
  std::unique_ptr<InputSource> own_;  // the source opened by path, if any
  int fd_ = -1;
  std::uint64_t offset_ = 0;  // where the next block is read from
  std::unique_ptr<unsigned char[]> buffer_;
  const unsigned char* data_ = nullptr;  // buffer_, or the bytes in memory
  std::size_t size_ = 0, capacity_ = 0, pos_ = 0, len_ = 0;
};

// The lowest file number not in use (1..255); raises 67 when none is free.
std::int16_t FreeFile();
// Opens `path` (or reads `source` from its start) for sequential input as
// file number `n`.
void OpenForInput(std::int16_t n, const std::string& path, std::size_t bufferSize);
void OpenForInput(std::int16_t n, const InputSource& source, std::size_t bufferSize);
// The open file `n`; raises 52 when there is none.
InputFile& InputFileAt(std::int16_t n);
void CloseFile(std::int16_t n);
void CloseAllFiles();

// Deletes the file `path`. Raises the file's error: missing, a directory
// (75), or read-only (70: a file nobody may write is not deleted, whoever
// runs the job).
void DeleteFile(const std::string& path);

// Renames (moves) the file `from` to `to`, a path below the folder of `from`
// (the current folder for a bare name), replacing a file of that name in one
// step: when the rename fails, that file is still there. "\" separates
// folders as "/" does. The file never leaves that folder: a `to` that is
// rooted, climbs out with "..", or passes through a symbolic link on its way
// is refused (75, saying so), and so is a directory as `from`; a name on a
// drive ("C:\KEEP\LAST.TXT") is a path that does not exist (76). The folders
// on the way are entered one by one, so that no link put there meanwhile
// leads the file out.
void RenameFile(const std::string& from, const std::string& to);

}  // namespace platform
