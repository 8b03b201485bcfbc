// File work that every part shares: descriptor and folder handles, reading
// a whole file, replacing a file in one step, the temporary files of a
// writer and the sweep of those a dead writer left, and the names of
// folders.
#pragma once

#include <dirent.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

struct stat;

namespace platform {

// An open file descriptor, closed when it goes. Movable, not copyable.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() { reset(); }
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  // Gives the descriptor up without closing it.
  int release() { return std::exchange(fd_, -1); }
  // Closes now; false when the close reports an error (a write not stored).
  bool Close();
  void reset();

 private:
  int fd_ = -1;
};

// An open folder (opendir), closed when it goes.
struct DirCloser {
  void operator()(DIR* dir) const { closedir(dir); }
};
using Dir = std::unique_ptr<DIR, DirCloser>;
inline Dir OpenDir(const std::string& path) { return Dir(opendir(path.c_str())); }

// Writes all of `data` to `fd` (short writes and interruptions taken care
// of); false on an error.
bool WriteAll(int fd, std::string_view data);

// The whole of the regular file `path`. Nothing when it cannot be read;
// `error` then gets the errno of why (ENOENT for a file that is not there,
// EISDIR for a folder, EINVAL for a pipe, a device or another special file,
// which are never read, so that a read cannot hang). `info`, when given,
// gets the stat of the file that was opened. A file of more than `limit`
// bytes, or one that grows past it while it is read, is not read (EFBIG;
// `info` then holds its stat all the same).
std::optional<std::string> ReadWholeFile(const std::string& path, int* error = nullptr,
                                         struct stat* info = nullptr, std::size_t limit = SIZE_MAX);

// The folder of `path` ("." for a bare name, "/" for a name in the root)
// and its last part.
std::string FolderOf(std::string_view path);
std::string BaseName(std::string_view path);

// The folder of the loaded object (the program or a shared library) that
// holds `address`, links resolved; empty when it cannot be told.
std::string ModuleFolder(const void* address);

// `path` with its links and "." and ".." resolved (realpath), or `path` as
// it is when it cannot be resolved. A job asks for the same few folders on
// every call of its driver: each path is resolved once per process.
std::string ResolvedPath(const std::string& path);

// The file a write of `path` goes to: `path` itself or, when it is a
// symbolic link, the file at the end of its links (which need not exist
// yet), so that the link stays a link. Nothing for a loop of links.
std::optional<std::string> WriteTarget(const std::string& path);

// Temporary files. A writer writes a file under a hidden name beside it and
// renames it when it is complete. The name tells who wrote it:
//   ".<name>.quodex-<machine>-<pid>-XXXXXX"
// <machine> is this machine's tag (MachineTag), <pid> the writer's process
// id, XXXXXX what mkstemp makes unique. A file of that form whose writer is
// of this machine and no longer runs is left over and is removed by the next
// sweep of its folder; one of another machine is never judged by its pid
// (that machine's processes cannot be seen from here), only by its age.

// Twelve hexadecimal digits that tell this machine from the others that
// write into a shared folder: made from the host name, the boot and the pid
// namespace, so that a pid is only ever looked up where it means that
// process.
const std::string& MachineTag();

// The mkstemp pattern of a temporary file for the file `name` in `folder`.
std::string TemporaryPattern(const std::string& folder, std::string_view name);

// Creates a temporary file for the file `name` in `folder` (mode 0600 until
// the writer sets another). Its path goes into `path`; an invalid Fd (errno
// set) when it cannot be made.
Fd CreateTemporary(const std::string& folder, std::string_view name, std::string& path);

// How old another machine's temporary file must be (not written to for that
// long) before a sweep takes it for left over.
constexpr long FOREIGN_TEMPORARY_AGE = 7L * 24 * 60 * 60;

// Removes the temporary files in `folder` that are left over: this
// machine's whose writer no longer runs, and other machines' older than
// FOREIGN_TEMPORARY_AGE. Only regular files of the form above; nothing else.
void RemoveDeadTemporaries(const std::string& folder);
// The same, once per folder and process.
void RemoveDeadTemporariesOnce(const std::string& folder);

// Whether the existing file `path` (`st` its stat) is read-only: nobody may
// write it, or we may not.
bool ReadOnly(const std::string& path, const struct stat& st);

// Replaces the file `path` with `data` in one step: the data goes into a
// temporary file beside it, which gets the old file's mode, owner and group
// as far as the writer may (`newMode` for a file that is new), is flushed to
// disk, and is renamed over the file. A symbolic link stays a link: the file
// at its end is replaced. A read-only file (one nobody may write, or we may
// not) is not replaced. When it fails, the old file is as it was and no
// temporary file stays, and errno says why (EACCES for a read-only file,
// ELOOP for a loop of links). `written`, when given, gets the stat of the
// new file.
bool ReplaceFile(const std::string& path, std::string_view data, unsigned newMode = 0644,
                 struct stat* written = nullptr);

// Appends `line` to the regular file `path` in one write, in place, the file
// made with `newMode` when it is missing: no temporary file, no flush to
// disk. For a mark whose being there is what counts, in a folder only the
// writer may change. A link, FIFO or device at `path` is never written
// through (errno ELOOP, ENXIO or EINVAL). False with errno when it fails.
bool AppendMark(const std::string& path, std::string_view line, unsigned newMode);

// Waits until the pipe at the descriptor the environment variable
// `variable` names (a number) is closed by its writer, reading it to its
// end, and closes it. A variable that is not set, or names no pipe, waits
// for nothing. For a program whose starter has work to finish before the
// program may go on (see the backend's gate).
void WaitForGate(const char* variable);

// The bits every file and folder the job makes goes without, whatever umask
// it was started with: never writable by the group, never anything to
// others. Listings hold payroll and account data, so a PDF or a folder of
// them is the user's and the group's to read (0640, 2750) and nobody else's.
// The one home of that rule: the program takes it on at start-up, and the
// CUPS backend for the files it spools.
constexpr unsigned PRIVATE_FILES_UMASK = 027;
// Adds PRIVATE_FILES_UMASK to the process's umask (a stricter one stays).
void KeepNewFilesPrivate();

}  // namespace platform
