// Sequential input files under free file numbers, as the program's BASIC
// heritage hands them out, with a read buffer of their own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace platform {

// The file is read in blocks of `bufferSize` bytes into a buffer on the C
// heap. Closing a file keeps its buffer for the next file opened, so the two
// passes of a job over its file share one buffer.
class InputFile {
 public:
  InputFile(const std::string& path, std::size_t bufferSize);  // raises on failure
  ~InputFile();
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;

  // True when every byte has been consumed. Raises on a read error.
  bool AtEnd() {
    if (pos_ < len_) return false;
    return !Fill();
  }
  // The unread part of the buffer; Consume() moves past bytes of it.
  const unsigned char* Data() const { return buffer_.get() + pos_; }
  std::size_t Available() const { return len_ - pos_; }
  void Consume(std::size_t n) { pos_ += n; }

 private:
  bool Fill();
  int fd_ = -1;
  std::unique_ptr<unsigned char[]> buffer_;
  std::size_t size_ = 0, capacity_ = 0, pos_ = 0, len_ = 0;
};

// The lowest file number not in use (1..255); raises 67 when none is free.
std::int16_t FreeFile();
// Opens `path` for sequential input as file number `n`.
void OpenForInput(std::int16_t n, const std::string& path, std::size_t bufferSize);
// The open file `n`; raises 52 when there is none.
InputFile& InputFileAt(std::int16_t n);
void CloseFile(std::int16_t n);
void CloseAllFiles();

// Deletes the file `path`. Raises the file's error: missing, a directory
// (75), or read-only (70: a file nobody may write is not deleted, whoever
// runs the job).
void DeleteFile(const std::string& path);

// Renames (moves) the file `from` to `to` on the same volume, replacing a
// file of that name in one step: when the rename fails, that file is still
// there. A directory is not renamed (75). `to` may be a DOS-style name: "\"
// separates folders as "/" does, and a name on a drive ("C:\KEEP\LAST.TXT")
// is a path that does not exist (76).
void RenameFile(const std::string& from, const std::string& to);

}  // namespace platform
