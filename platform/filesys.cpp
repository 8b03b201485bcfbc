/*
 * Gives the platform layer its file primitives: whole reads, path lookups, atomic replacement and
 * one-line appends. ReplaceFile() ties most of them together: it follows links to the real target,
 * sweeps the folder for files of dead writers, writes a temporary beside the target and renames it
 * over. A temporary's name carries a machine tag and a pid, and the sweep parses the same form
 * back, so TemporaryPattern() and WriterOf() must change together. Many failures are told through
 * errno, which is why it is saved around cleanup calls. Static caches are guarded by mutexes.
 */
#include "platform/filesys.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <link.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <mutex>
#include <set>

namespace platform {

// The member is set to -1 before close runs, so calling this twice closes the descriptor once.
void Fd::reset() {
  if (fd_ >= 0) ::close(std::exchange(fd_, -1));
}

// For writers that must know whether closing worked, as some file systems report a failed write
// then. The descriptor is given up even on failure, and an empty Fd counts as success.
bool Fd::Close() { return fd_ < 0 || ::close(std::exchange(fd_, -1)) == 0; }

// Goes on after a partial write. A write of 0 bytes sets no errno, so one is supplied; without the
// return there the loop could spin for ever.
bool WriteAll(int fd, std::string_view data) {
  std::size_t done = 0;
  while (done < data.size()) {
    const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n == 0) errno = ENOSPC;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

namespace {

// Reads `fd` to its end into `data` (sized for what it is expected to
// hold): 0, else the errno of why not (EFBIG past `limit` bytes).
int ReadToEnd(int fd, std::string& data, std::size_t limit) {
  // The string must not come in empty: doubling a size of 0 would leave no room, and a read of 0
  // bytes would look like the end. A 10-byte file comes with 11 bytes of room, so the read that
  // finds the end needs no growth.
  std::size_t have = 0;
  for (;;) {
    if (have > limit) return EFBIG;
    if (have == data.size()) data.resize(data.size() * 2);
    const ssize_t n = ::read(fd, data.data() + have, data.size() - have);
    if (n < 0 && errno == EINTR) continue;
    // ENOENT is turned into EIO so that a failed read is not taken for a missing file.
    if (n < 0) return errno == ENOENT ? EIO : errno;
    if (n == 0) break;
    have += static_cast<std::size_t>(n);
  }
  data.resize(have);
  return 0;
}

}  // namespace

std::optional<std::string> ReadWholeFile(const std::string& path, int* error, struct stat* info,
                                         std::size_t limit) {
  auto fail = [error](int why) {
    if (error) *error = why;
    return std::nullopt;
  };
  // O_NONBLOCK: opening a FIFO must not wait for a writer.
  Fd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!file) return fail(errno);
  struct stat st {};
  if (::fstat(file.get(), &st) != 0) return fail(errno);
  // Filled before the checks below, so the caller gets it even for a folder or a file that is too
  // large.
  if (info) *info = st;
  if (!S_ISREG(st.st_mode)) return fail(S_ISDIR(st.st_mode) ? EISDIR : EINVAL);
  const auto size = static_cast<std::size_t>(std::max<off_t>(st.st_size, 0));
  if (size > limit) return fail(EFBIG);
  // A file that tells no size (those of /proc) is read a page at a time.
  std::string data(size == 0 ? 4096 : size + 1, '\0');
  // The limit is checked again while reading, since the file may grow after fstat or tell no size
  // at all.
  if (const int why = ReadToEnd(file.get(), data, limit); why != 0) return fail(why);
  if (error) *error = 0;
  return data;
}

// The text before the last slash: /etc/x gives /etc, /x gives / and x gives a dot.
std::string FolderOf(std::string_view path) {
  const auto slash = path.rfind('/');
  if (slash == std::string_view::npos) return ".";
  return std::string(slash == 0 ? path.substr(0, 1) : path.substr(0, slash));
}

std::string BaseName(std::string_view path) {
  const auto slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// Finds the loaded object that contains the address and returns its folder with links resolved, or
// an empty string when there is no such object or no folder in its path.
std::string ModuleFolder(const void* address) {
  Dl_info info{};
  link_map* object = nullptr;
  if (dladdr1(address, &info, reinterpret_cast<void**>(&object), RTLD_DL_LINKMAP) == 0 || object == nullptr)
    return {};
  // The executable's own entry has no name (dladdr would answer the name it
  // was started by, which may be a bare name found on the path).
  std::string path =
      object->l_name != nullptr && object->l_name[0] != '\0' ? object->l_name : "/proc/self/exe";
  path = ResolvedPath(path);
  if (path.find('/') == std::string::npos) return {};
  return FolderOf(path);
}

// Remembers up to 64 successful answers for the life of the process, so a link changed later is
// not noticed for a path already asked. Further paths are resolved anew at each call.
std::string ResolvedPath(const std::string& path) {
  static std::mutex mutex;
  static std::map<std::string, std::string> resolved;
  std::lock_guard lock(mutex);
  if (const auto it = resolved.find(path); it != resolved.end()) return it->second;
  std::string real = path;
  if (char* r = realpath(path.c_str(), nullptr)) {
    real = r;
    std::free(r);
  } else {
    return real;  // asked again next time: it may be there by then
  }
  if (resolved.size() < 64) resolved.emplace(path, real);
  return real;
}

// Follows links by hand because realpath fails when the last target does not exist, while a writer
// needs that name to create the file. Gives up after 40 links, which also ends a loop of links.
std::optional<std::string> WriteTarget(const std::string& path) {
  std::string target = path;
  for (int hops = 0; hops < 40; ++hops) {
    struct stat st {};
    if (lstat(target.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return target;
    std::string link(PATH_MAX, '\0');
    const ssize_t n = readlink(target.c_str(), link.data(), link.size());
    // A result that fills the buffer may have been cut short, so it is refused.
    if (n <= 0 || static_cast<std::size_t>(n) >= link.size()) return std::nullopt;
    link.resize(static_cast<std::size_t>(n));
    // A relative link counts from the folder that holds it: conf/a pointing to ../b becomes
    // conf/../b.
    if (link.front() != '/') {
      const auto slash = target.rfind('/');
      link = (slash == std::string::npos ? std::string() : target.substr(0, slash + 1)) + link;
    }
    target = std::move(link);
  }
  return std::nullopt;
}

// ------------------------------------------------------- temporary files --

namespace {

constexpr std::string_view TEMPORARY_MARK = ".quodex-";
constexpr std::size_t TAG_LENGTH = 12;
constexpr std::size_t UNIQUE_LENGTH = 6;  // mkstemp's XXXXXX

// Hashes the host name, the boot id and the pid namespace, because a pid can be compared only
// within one of these. The low 48 bits, padded with zeros, make exactly the 12 digits of
// TAG_LENGTH. After a restart the tag differs, so older temporaries are judged by age.
std::string MakeMachineTag() {
  std::string identity;
  if (utsname u{}; uname(&u) == 0) identity += u.nodename;
  identity += '\n';
  if (auto boot = ReadWholeFile("/proc/sys/kernel/random/boot_id")) identity += *boot;
  identity += '\n';
  if (struct stat ns{}; ::stat("/proc/self/ns/pid", &ns) == 0)
    identity += std::to_string(ns.st_dev) + ":" + std::to_string(ns.st_ino);
  std::uint64_t h = 1469598103934665603ULL;  // FNV-1a
  for (unsigned char c : identity) h = (h ^ c) * 1099511628211ULL;
  char text[TAG_LENGTH + 1];
  std::snprintf(text, sizeof text, "%012llx", static_cast<unsigned long long>(h & 0xFFFFFFFFFFFFULL));
  return text;
}

// The cast matters: the ctype functions are undefined for negative char values.
bool AllOf(std::string_view s, int (*is)(int)) {
  if (s.empty()) return false;
  for (char c : s)
    if (!is(static_cast<unsigned char>(c))) return false;
  return true;
}

// Who wrote the temporary file `name`: its machine tag and pid. Nothing for
// a name that is not of the form.
struct Writer {
  // Points into the name given to WriterOf(), so it is valid only as long as that name.
  std::string_view machine;
  pid_t pid = 0;
};

// Takes the name apart from its end, as the front may itself contain dashes and dots. In
// .a.quodex-0123456789ab-4711-x1Y2z3 it strips x1Y2z3, then 4711, then the 12-digit tag, and
// requires the mark before them.
std::optional<Writer> WriterOf(std::string_view name) {
  if (name.size() < 2 || name.front() != '.' || name.size() < UNIQUE_LENGTH + 1) return std::nullopt;
  if (!AllOf(name.substr(name.size() - UNIQUE_LENGTH), isalnum)) return std::nullopt;
  name.remove_suffix(UNIQUE_LENGTH);
  if (name.back() != '-') return std::nullopt;
  name.remove_suffix(1);
  const auto dash = name.rfind('-');
  if (dash == std::string_view::npos) return std::nullopt;
  const std::string_view pid = name.substr(dash + 1);
  // At most 9 digits, so the number fits a 32-bit pid_t.
  if (pid.size() > 9 || !AllOf(pid, isdigit)) return std::nullopt;
  name = name.substr(0, dash);
  if (name.size() < TAG_LENGTH) return std::nullopt;
  const std::string_view machine = name.substr(name.size() - TAG_LENGTH);
  if (!AllOf(machine, isxdigit)) return std::nullopt;
  name.remove_suffix(TAG_LENGTH);
  // ".<name>" before the mark: at least one character of a name.
  if (!name.ends_with(TEMPORARY_MARK) || name.size() < TEMPORARY_MARK.size() + 2) return std::nullopt;
  return Writer{machine, static_cast<pid_t>(std::atol(std::string(pid).c_str()))};
}

// A pid from another machine, boot or namespace says nothing here, so such a file goes by age.
// This process's own files stay, as another thread may be writing one. Signal 0 delivers nothing
// and merely asks whether the process exists; pid 0 is kept out because kill would address the
// whole process group.
bool LeftOver(const Writer& writer, const struct stat& st) {
  if (writer.machine != MachineTag()) return std::time(nullptr) - st.st_mtime > FOREIGN_TEMPORARY_AGE;
  if (writer.pid <= 0 || writer.pid == getpid()) return false;
  return kill(writer.pid, 0) != 0 && errno == ESRCH;  // EPERM: it runs, as another user
}

}  // namespace

const std::string& MachineTag() {
  static const std::string tag = MakeMachineTag();
  return tag;
}

// The six X must stay last, since mkstemp replaces them in place.
std::string TemporaryPattern(const std::string& folder, std::string_view name) {
  return folder + "/." + std::string(name) + std::string(TEMPORARY_MARK) + MachineTag() + "-" +
         std::to_string(getpid()) + "-XXXXXX";
}

Fd CreateTemporary(const std::string& folder, std::string_view name, std::string& path) {
  path = TemporaryPattern(folder, name);
  Fd fd(mkostemp(path.data(), O_CLOEXEC));
  if (!fd) path.clear();
  return fd;
}

void RemoveDeadTemporaries(const std::string& folder) {
  Dir dir = OpenDir(folder);
  if (!dir) return;
  while (const dirent* e = readdir(dir.get())) {
    const std::optional<Writer> writer = WriterOf(e->d_name);
    if (!writer) continue;
    struct stat st {};
    // Looks up and removes the entry through the folder's descriptor, and passes over links and
    // folders that happen to bear such a name.
    if (fstatat(dirfd(dir.get()), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
    if (LeftOver(*writer, st)) unlinkat(dirfd(dir.get()), e->d_name, 0);
  }
}

void RemoveDeadTemporariesOnce(const std::string& folder) {
  static std::mutex mutex;
  static std::set<std::string> swept;
  {
    std::lock_guard lock(mutex);
    // The folder is marked before the sweep and the lock is let go first, so a slow folder does
    // not hold up others. A second caller may therefore return while the first is still sweeping.
    if (!swept.insert(folder).second) return;
  }
  RemoveDeadTemporaries(folder);
}

// ---------------------------------------------------------------- replace --

namespace {

// Gives the new file `fd` the owner and group of the file it replaces, or at
// least its group (the settings' group may write them), as far as the writer
// may; a writer that may do neither keeps the file as its own.
void KeepOwner(int fd, const struct stat& old) {
  if (old.st_uid == geteuid() && old.st_gid == getegid()) return;
  if (fchown(fd, old.st_uid, old.st_gid) == 0) return;
  // An owner of -1 leaves the owner as it is. A failure is accepted, and the result is stored only
  // to quiet the unused-result warning.
  [[maybe_unused]] const int groupOnly = fchown(fd, static_cast<uid_t>(-1), old.st_gid);
}

}  // namespace

bool ReadOnly(const std::string& path, const struct stat& st) {
  // The write bits are tested first because access grants the superuser writing even on mode 0444.
  return (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0 || access(path.c_str(), W_OK) != 0;
}

bool ReplaceFile(const std::string& path, std::string_view data, unsigned newMode, struct stat* written) {
  // Writing to the link's target keeps the link itself; a rename over the link would replace it
  // with a plain file.
  const std::optional<std::string> target = WriteTarget(path);
  if (!target) {
    errno = ELOOP;
    return false;
  }
  mode_t mode = static_cast<mode_t>(newMode);
  struct stat old {};
  const bool exists = ::stat(target->c_str(), &old) == 0;
  if (exists) {
    if (ReadOnly(*target, old)) {
      errno = EACCES;
      return false;
    }
    // An existing file keeps its permission bits; newMode counts only for a new one.
    mode = old.st_mode & 07777;
  }
  // The temporary must lie in the target's folder, because rename cannot cross file systems.
  const std::string folder = FolderOf(*target);
  RemoveDeadTemporariesOnce(folder);
  std::string temp;
  Fd file = CreateTemporary(folder, BaseName(*target), temp);
  if (!file) return false;
  bool ok = WriteAll(file.get(), data);
  if (ok && exists) KeepOwner(file.get(), old);
  // After KeepOwner(), since a change of owner can clear the set-user and set-group bits.
  ok = ok && fchmod(file.get(), mode) == 0;
  // The data must reach the disk before the rename, or a crash could leave the name on an empty or
  // partial file.
  ok = ok && fsync(file.get()) == 0;
  struct stat st {};
  ok = ok && fstat(file.get(), &st) == 0;
  const int why = errno;
  const bool closed = file.Close();
  if (!ok) errno = why;  // the first failure is the one to tell
  ok = ok && closed;
  ok = ok && std::rename(temp.c_str(), target->c_str()) == 0;
  if (!ok) {
    // unlink may overwrite errno, and the caller is to see why the replacement failed.
    const int failure = errno;
    ::unlink(temp.c_str());
    errno = failure;
    return false;
  }
  if (written) *written = st;
  return true;
}

// Blocks until the write ends of an inherited pipe are closed, discarding what arrives. The
// variable holds the descriptor number, such as 7; when it is unset, not a number or not a pipe,
// the call returns at once. The descriptor is closed afterwards, so a gate serves once.
void WaitForGate(const char* variable) {
  const char* value = std::getenv(variable);
  int fd = -1;
  if (value == nullptr || std::from_chars(value, value + std::strlen(value), fd).ec != std::errc() || fd < 0)
    return;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISFIFO(st.st_mode)) return;
  char buffer[64];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n == 0 || (n < 0 && errno != EINTR)) break;
  }
  ::close(fd);
}

bool AppendMark(const std::string& path, std::string_view line, unsigned newMode) {
  // O_APPEND puts each line at the end as it stands at the write, so writers do not overwrite each
  // other. O_NONBLOCK keeps the opening of a FIFO from waiting for a reader.
  Fd file(::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC,
                 static_cast<mode_t>(newMode)));
  struct stat st {};
  if (!file || fstat(file.get(), &st) != 0) return false;
  if (!S_ISREG(st.st_mode)) {
    errno = EINVAL;
    return false;
  }
  // One write: a reader that takes whole lines never sees half of it.
  const ssize_t n = ::write(file.get(), line.data(), line.size());
  if (n != static_cast<ssize_t>(line.size())) {
    // A short write sets no errno, so one is supplied. The part already written stays in the file.
    if (n >= 0) errno = ENOSPC;
    return false;
  }
  return file.Close();
}

void KeepNewFilesPrivate() {
  // The mask can be read only by setting it, so the private bits go in first and the inherited
  // ones are added by the second call. The result is at least as strict as both, and holds for the
  // whole process.
  const mode_t inherited = ::umask(PRIVATE_FILES_UMASK);
  ::umask(inherited | PRIVATE_FILES_UMASK);
}

}  // namespace platform
