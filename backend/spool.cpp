#include "backend/spool.h"

#include "backend/job_args.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <pwd.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <sstream>

namespace backend {
namespace {

constexpr const char* RECORDS_FOLDER = ".quodex-jobs";
constexpr const char* SWEEP_STAMP = ".swept";
constexpr mode_t SPOOLED_MODE = 0640;  // the service and group quodex read a listing, nobody else
constexpr time_t SWEEP_EVERY = 60 * 60;
constexpr time_t RECORD_LIFETIME = 7 * 24 * 60 * 60;
constexpr int MAX_NUMBERED = 9999;
constexpr int MISSING_NAMES_BEFORE_GIVING_UP = 64;
constexpr size_t COPY_BUFFER = 64 * 1024;

std::string UserName() {
  const passwd* pw = ::getpwuid(::geteuid());
  return pw != nullptr ? pw->pw_name : std::to_string(::geteuid());
}

std::string Error(const std::string& what) { return what + ": " + std::strerror(errno); }

bool WriteAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// Reads up to `want` bytes; 0 at the end, -1 on an error.
ssize_t ReadSome(int fd, char* buffer, size_t want) {
  for (;;) {
    const ssize_t n = ::read(fd, buffer, want);
    if (n >= 0 || errno != EINTR) return n;
  }
}

size_t ChunkFor(off_t left) {
  return left < 0 || static_cast<size_t>(left) > COPY_BUFFER ? COPY_BUFFER : static_cast<size_t>(left);
}

// Whether the file system of `fd` commits every change of names made before
// a file's flush with that flush: ext4's journal and XFS's log are written
// in order, so the flush of the record takes the folders' new and renamed
// entries with it, and a flush of a folder of its own would only flush the
// disk's cache once more. An ext4 without a journal flushes the folder of a
// newly made file with the file itself (the new record's name is safe
// there too), but not a rename's new name: the spooled file may then be
// found under its temporary name after a power cut, which FindSpooled
// takes care of.
bool FlushTakesTheNames(int fd) {
  struct statfs fs {};
  return ::fstatfs(fd, &fs) == 0 && (fs.f_type == EXT4_SUPER_MAGIC || fs.f_type == XFS_SUPER_MAGIC);
}

DocState StateNamed(const std::string& word) {
  if (word == "ready") return DocState::Ready;
  if (word == "spooled") return DocState::Spooled;
  if (word == "printed") return DocState::Printed;
  if (word == "kept") return DocState::Kept;
  return DocState::None;
}

// One whole line of the record. Quodex's own line, "delivered <where>",
// names no document: it is of the one Quodex was printing, the last one
// noted ready or spooled (documents are printed one after the other).
void ApplyLine(const std::string& line, std::map<int, DocRecord>& documents, int& current) {
  if (line.starts_with("delivered ")) {
    if (current > 0) documents[current].delivered = true;
    return;
  }
  std::istringstream in(line);
  std::string word;
  int number = 0;
  if (!(in >> word >> number) || number < 1) return;
  const DocState state = StateNamed(word);
  if (state == DocState::None) return;
  DocRecord& doc = documents[number];
  doc.state = state;
  if (state == DocState::Ready || state == DocState::Spooled) {
    current = number;
    unsigned long long inode = 0;
    in >> inode;
    doc.inode = static_cast<ino_t>(inode);
  }
  if (state != DocState::Ready) in >> doc.name;
}

}  // namespace

SpoolFolder::~SpoolFolder() {
  for (int fd : {spoolFd_, recordsFd_, recordFd_})
    if (fd >= 0) ::close(fd);
}

bool SpoolFolder::Open(const std::string& path, std::string& why) {
  path_ = path;
  spoolFd_ = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (spoolFd_ < 0 || ::access(path.c_str(), W_OK | X_OK) != 0) {
    why = "spool folder " + path + " is missing or not writable by " + UserName();
    return false;
  }
  if (::mkdirat(spoolFd_, RECORDS_FOLDER, 0700) != 0 && errno != EEXIST) {
    why = Error("cannot make the job records folder " + PathOf(RECORDS_FOLDER));
    return false;
  }
  recordsFd_ = ::openat(spoolFd_, RECORDS_FOLDER, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  struct stat st {};
  if (recordsFd_ < 0 || ::fstat(recordsFd_, &st) != 0 || st.st_uid != ::geteuid() ||
      (st.st_mode & 077) != 0) {
    why = "the job records folder " + PathOf(RECORDS_FOLDER) + " is not " + UserName() +
          "'s alone (a folder of mode 0700)";
    return false;
  }
  struct stat spool {};
  flushFolders_ =
      ::fstat(spoolFd_, &spool) != 0 || spool.st_dev != st.st_dev || !FlushTakesTheNames(spoolFd_);
  return true;
}

bool SpoolFolder::LoadRecord(const std::string& base, const std::string& key, std::string& why) {
  base_ = base;
  keepRecord_ = !key.empty();
  if (!keepRecord_) return true;
  const std::string file = base + ".job";
  const std::string shown = PathOf(std::string(RECORDS_FOLDER) + "/" + file);
  recordFd_ = ::openat(recordsFd_, file.c_str(), O_RDWR | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0600);
  struct stat st {};
  if (recordFd_ < 0 || ::fstat(recordFd_, &st) != 0) {
    why = Error("cannot open the job's record " + shown);
    return false;
  }
  if (st.st_size == 0) {
    head_ = "job " + key + "\n";  // written with the first line
    return true;
  }
  const std::string text = ReadOn();
  const std::size_t eol = text.find('\n');
  if (eol == std::string::npos || text.compare(0, eol, "job " + key) != 0 || eol != key.size() + 4) {
    why = "the record " + shown + " belongs to another job";
    return false;
  }
  ApplyLines(text.substr(eol + 1));
  return true;
}

std::string SpoolFolder::ReadOn() {
  std::string text;
  char buffer[4096];
  ssize_t n;
  while ((n = ::pread(recordFd_, buffer, sizeof buffer, readTo_)) > 0) {
    text.append(buffer, static_cast<size_t>(n));
    readTo_ += n;
  }
  return text;
}

void SpoolFolder::ApplyLines(const std::string& text) {
  // Only whole lines count: a line cut off (by a crash) was never acted on,
  // and the next note starts a line of its own after it.
  std::string rest = pending_ + text;
  std::size_t start = 0;
  for (std::size_t eol; (eol = rest.find('\n', start)) != std::string::npos; start = eol + 1)
    ApplyLine(rest.substr(start, eol - start), documents_, current_);
  pending_ = rest.substr(start);
}

void SpoolFolder::CatchUp() {
  if (recordFd_ >= 0) ApplyLines(ReadOn());
}

DocRecord SpoolFolder::Document(int number) const {
  const auto it = documents_.find(number);
  return it == documents_.end() ? DocRecord{} : it->second;
}

bool SpoolFolder::Note(const std::string& line, std::string& why) {
  return Append(line, Flush::RecordAndSpool, why);
}

bool SpoolFolder::Append(const std::string& line, Flush flush, std::string& why) {
  if (!keepRecord_) return true;
  CatchUp();  // what Quodex added meanwhile
  const std::string text = (pending_.empty() ? "" : "\n") + head_ + line + "\n";
  pending_.clear();
  readTo_ += static_cast<off_t>(text.size());
  if (!WriteAll(recordFd_, text.data(), text.size())) {
    why = Error("cannot write the job's record in " + PathOf(RECORDS_FOLDER));
    return false;
  }
  newRecord_ = newRecord_ || !head_.empty();
  head_.clear();
  ApplyLine(line, documents_, current_);
  if (flush == Flush::No || FlushRecord(flush)) return true;
  why = Error("cannot write the job's record in " + PathOf(RECORDS_FOLDER));
  return false;
}

bool SpoolFolder::FlushRecord(Flush flush) {
  if (::fdatasync(recordFd_) != 0) return false;
  if (!flushFolders_) return true;
  // Where the record's flush does not take the names with it: a new
  // record's takes its folder (the record's name, and the temporary file's
  // made before it), an outcome's the spool folder (the name the file waits
  // under there).
  if (newRecord_ && ::fsync(recordsFd_) != 0) return false;
  newRecord_ = false;
  return flush != Flush::RecordAndSpool || ::fsync(spoolFd_) == 0;
}

bool SpoolFolder::FlushNotes(std::string& why) {
  if (!keepRecord_ || FlushRecord(Flush::Record)) return true;
  why = Error("cannot flush the job's record in " + PathOf(RECORDS_FOLDER) + " to disk");
  return false;
}

bool SpoolFolder::NoteSpooled(int number, ino_t inode, const std::string& name, std::string& why) {
  return Append("spooled " + std::to_string(number) + " " + std::to_string(inode) + " " + name, Flush::No,
                why);
}

std::string SpoolFolder::TempName(int number) const { return base_ + "-" + std::to_string(number) + ".part"; }

std::string SpoolFolder::MarkName(int number) const {
  return base_ + "-" + std::to_string(number) + ".delivered";
}

std::string SpoolFolder::DeliveryMark(int number) const {
  return PathOf(RECORDS_FOLDER) + "/" + MarkName(number);
}

std::string SpoolFolder::DeliveryRecord() {
  if (!keepRecord_) return {};
  // Quodex's line starts a line of its own, after one cut off too.
  CatchUp();
  if (!pending_.empty() && WriteAll(recordFd_, "\n", 1)) {
    pending_.clear();
    readTo_ += 1;
  }
  return PathOf(RECORDS_FOLDER) + "/" + base_ + ".job";
}

bool SpoolFolder::Delivered(int number) {
  CatchUp();
  if (Document(number).delivered) return true;
  // A job without a record, or a mark an earlier release left beside it.
  struct stat st {};
  return ::fstatat(recordsFd_, MarkName(number).c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
         S_ISREG(st.st_mode) && st.st_uid == ::geteuid();
}

bool SpoolFolder::FindSpooled(int number, const std::string& name, std::string& spooledName) {
  const DocRecord doc = Document(number);
  const auto isOurs = [&](int dirFd, const std::string& entry) {
    struct stat st {};
    return ::fstatat(dirFd, entry.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode) &&
           st.st_ino == doc.inode && st.st_uid == ::geteuid();
  };
  std::string why;
  if (doc.state == DocState::Spooled && isOurs(spoolFd_, doc.name)) {
    spooledName = doc.name;
    return true;
  }
  if (doc.state != DocState::Ready && doc.state != DocState::Spooled) return false;
  // Complete under its temporary name: the rename was not done yet (or,
  // after a power loss, the record kept its note and the folder lost the
  // rename).
  const std::string temp = TempName(number);
  if (isOurs(recordsFd_, temp))
    return Claim(temp, name, spooledName, why) && NoteSpooled(number, doc.inode, spooledName, why);
  if (doc.state != DocState::Ready) return false;
  // Renamed, but the note of the name was not kept: find it by inode.
  for (int n = 0, missing = 0; n <= MAX_NUMBERED && missing < MISSING_NAMES_BEFORE_GIVING_UP; ++n) {
    const std::string candidate = NumberedName(name, n);
    if (isOurs(spoolFd_, candidate)) {
      spooledName = candidate;
      return NoteSpooled(number, doc.inode, candidate, why);
    }
    struct stat st {};
    missing = ::fstatat(spoolFd_, candidate.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 ? 0 : missing + 1;
  }
  return false;
}

bool SpoolFolder::Claim(const std::string& temp, const std::string& name, std::string& claimed,
                        std::string& why) {
  for (int n = 0; n <= MAX_NUMBERED; ++n) {
    const std::string candidate = NumberedName(name, n);
    if (::renameat2(recordsFd_, temp.c_str(), spoolFd_, candidate.c_str(), RENAME_NOREPLACE) == 0) {
      claimed = candidate;
      return true;
    }
    if (errno == EEXIST) continue;
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) break;
    // A file system without the no-replace rename: a link never replaces either.
    if (::linkat(recordsFd_, temp.c_str(), spoolFd_, candidate.c_str(), 0) == 0) {
      ::unlinkat(recordsFd_, temp.c_str(), 0);
      claimed = candidate;
      return true;
    }
    if (errno != EEXIST) break;
  }
  why = errno == EEXIST ? "no free name for " + name + " in " + path_
                        : Error("cannot give the job's data the name " + name + " in " + path_);
  return false;
}

bool SpoolFolder::Spool(int number, int in, off_t size, const std::string& name, std::string& spooledName,
                        bool& dataEnded, std::string& why) {
  const std::string temp = TempName(number);
  ::unlinkat(recordsFd_, temp.c_str(), 0);  // the rest of a run cut off while it wrote
  const int fd =
      ::openat(recordsFd_, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, SPOOLED_MODE);
  if (fd < 0) {
    why = Error("cannot create a file for the job in " + PathOf(RECORDS_FOLDER));
    return false;
  }
  const auto fail = [&](const std::string& what) {
    why = Error(what);
    ::close(fd);
    ::unlinkat(recordsFd_, temp.c_str(), 0);
    return false;
  };
  ::fchmod(fd, SPOOLED_MODE);
  dataEnded = false;
  char buffer[COPY_BUFFER];
  for (off_t left = size; left != 0;) {
    const ssize_t n = ReadSome(in, buffer, ChunkFor(left));
    if (n < 0) return fail("cannot read the job's data");
    if (n == 0) {
      dataEnded = size >= 0;
      break;
    }
    if (!WriteAll(fd, buffer, static_cast<size_t>(n)))
      return fail("cannot write the job's data into the spool folder " + path_);
    if (left > 0) left -= n;
  }
  if (dataEnded) {
    errno = EPIPE;
    return fail("the job's data ended early");
  }
  struct stat st {};
  if (::fsync(fd) != 0 || ::fstat(fd, &st) != 0)
    return fail("cannot write the job's data into the spool folder " + path_);
  ::close(fd);
  if (!Append("ready " + std::to_string(number) + " " + std::to_string(st.st_ino), Flush::No, why) ||
      !Claim(temp, name, spooledName, why)) {
    ::unlinkat(recordsFd_, temp.c_str(), 0);
    return false;
  }
  return NoteSpooled(number, st.st_ino, spooledName, why);
}

void SpoolFolder::SweepOldRecords() {
  const time_t now = std::time(nullptr);
  struct stat st {};
  if (::fstatat(recordsFd_, SWEEP_STAMP, &st, AT_SYMLINK_NOFOLLOW) == 0 && st.st_mtime > now - SWEEP_EVERY)
    return;
  const int stamp = ::openat(recordsFd_, SWEEP_STAMP, O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (stamp < 0) return;
  ::futimens(stamp, nullptr);
  ::close(stamp);
  const int listFd = ::dup(recordsFd_);
  DIR* dir = listFd >= 0 ? ::fdopendir(listFd) : nullptr;
  if (dir == nullptr) {
    if (listFd >= 0) ::close(listFd);
    return;
  }
  ::rewinddir(dir);
  while (const dirent* e = ::readdir(dir)) {
    const std::string entry = e->d_name;
    if (entry == "." || entry == ".." || entry == SWEEP_STAMP) continue;
    if (::fstatat(recordsFd_, e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode) &&
        st.st_mtime < now - RECORD_LIFETIME)
      ::unlinkat(recordsFd_, e->d_name, 0);
  }
  ::closedir(dir);
}

void Drain(int in, off_t size) {
  char buffer[COPY_BUFFER];
  for (off_t left = size; left != 0;) {
    const ssize_t n = ReadSome(in, buffer, ChunkFor(left));
    if (n <= 0) return;
    if (left > 0) left -= n;
  }
}

}  // namespace backend
