#include "platform/profile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "platform/filesys.h"
#include "platform/progdir.h"
#include "platform/system_log.h"
#include "platform/text.h"

namespace {

using platform::EqualNoCase;

std::string_view Trim(std::string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && (s[b] == ' ' || s[b] == '\t')) ++b;
  while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t')) --e;
  return s.substr(b, e - b);
}

// A UTF-8 byte-order mark: skipped on reading, kept on writing.
constexpr std::string_view BYTE_ORDER_MARK = "\xEF\xBB\xBF";

struct ProfileText {
  std::vector<std::string> lines;  // without line ends
  bool crlf = false;               // the file used CR LF line ends
  bool finalNewline = true;
  bool byteOrderMark = false;  // the file began with one
  // The file holds exactly what Serialize makes of this text (not so when
  // its line ends are mixed, for one): only then does a write that leaves
  // the text as it is leave the file's bytes as they are.
  bool exact = false;
};

std::string Serialize(const ProfileText& text) {
  const char* eol = text.crlf ? "\r\n" : "\n";
  std::string out(text.byteOrderMark ? BYTE_ORDER_MARK : std::string_view());
  for (size_t i = 0; i < text.lines.size(); ++i) {
    out += text.lines[i];
    if (i + 1 < text.lines.size() || text.finalNewline) out += eol;
  }
  return out;
}

ProfileText Parse(const std::string& data) {
  ProfileText text;
  size_t pos = 0;
  if (std::string_view(data).starts_with(BYTE_ORDER_MARK)) {
    text.byteOrderMark = true;
    pos = BYTE_ORDER_MARK.size();
  }
  text.crlf = data.find("\r\n") != std::string::npos;
  while (pos < data.size()) {
    size_t nl = data.find('\n', pos);
    std::string line = data.substr(pos, nl == std::string::npos ? std::string::npos : nl - pos);
    // CR LF ends a line; a CR not followed by a line feed is part of the line.
    if (nl != std::string::npos && !line.empty() && line.back() == '\r') line.pop_back();
    text.lines.push_back(std::move(line));
    if (nl == std::string::npos) {
      text.finalNewline = false;
      break;
    }
    pos = nl + 1;
  }
  text.exact = Serialize(text) == data;
  return text;
}

// A section header line: "[name]" (blanks around allowed). The name runs to
// the line's last "]", so that a name holding "]" (a device name may) reads
// back as it was written.
std::optional<std::string_view> SectionName(std::string_view line) {
  std::string_view t = Trim(line);
  if (t.size() < 2 || t.front() != '[') return std::nullopt;
  size_t close = t.rfind(']');
  if (close == std::string_view::npos) return std::nullopt;
  return Trim(t.substr(1, close - 1));
}

bool IsComment(std::string_view line) {
  std::string_view t = Trim(line);
  return t.empty() || t.front() == ';';
}

// Key and value of a "key=value" line.
bool KeyValue(std::string_view line, std::string_view& key, std::string_view& value) {
  if (IsComment(line)) return false;
  size_t eq = line.find('=');
  if (eq == std::string_view::npos) return false;
  key = Trim(line.substr(0, eq));
  value = Trim(line.substr(eq + 1));
  return true;
}

// The index of the header line of `section`, or -1.
long FindSection(const ProfileText& text, std::string_view section) {
  for (size_t i = 0; i < text.lines.size(); ++i) {
    auto name = SectionName(text.lines[i]);
    if (name && EqualNoCase(*name, section)) return static_cast<long>(i);
  }
  return -1;
}

std::optional<std::string> Lookup(const ProfileText& text, std::string_view section, std::string_view key) {
  long s = FindSection(text, section);
  if (s < 0) return std::nullopt;
  for (size_t i = static_cast<size_t>(s) + 1; i < text.lines.size(); ++i) {
    if (SectionName(text.lines[i])) break;
    std::string_view k, v;
    if (KeyValue(text.lines[i], k, v) && EqualNoCase(k, key)) return std::string(v);
  }
  return std::nullopt;
}

int CopyOut(std::string_view value, char* buffer, int size) {
  if (buffer == nullptr || size <= 0) return 0;
  size_t n = std::min(value.size(), static_cast<size_t>(size - 1));
  std::memcpy(buffer, value.data(), n);
  buffer[n] = '\0';
  return static_cast<int>(n);
}

// ---------------------------------------------------------------- files --

// What the file system tells of a file's content: a change by any process,
// rewritten in place or replaced, changes one of these. The rename of an
// atomic replace keeps all four, so the stamp taken of the temporary file
// holds for the file it became.
struct FileStamp {
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  timespec modified{};

  explicit FileStamp(const struct stat& st)
      : device(st.st_dev), inode(st.st_ino), size(st.st_size), modified(st.st_mtim) {}
  bool operator==(const FileStamp& o) const {
    return device == o.device && inode == o.inode && size == o.size && modified.tv_sec == o.modified.tv_sec &&
           modified.tv_nsec == o.modified.tv_nsec;
  }
};

// Each profile file's parsed content, kept while its stamp stays the same:
// a job reads each file once, and sees at once what another process changed.
struct CachedProfile {
  FileStamp stamp;
  std::shared_ptr<const ProfileText> text;
};

struct ProfileCache {
  std::mutex mutex;
  std::map<std::string, CachedProfile> files;
  // While a ProfileSnapshot lives: the files already looked at in it.
  int snapshots = 0;
  std::set<std::string> seen;
};

ProfileCache& Cache() {
  static ProfileCache cache;
  return cache;
}

// A file's parsed content, or the errno of why it cannot be had (ENOENT for
// a file that is not there).
struct Loaded {
  std::shared_ptr<const ProfileText> text;
  int error = 0;
  std::optional<FileStamp> stamp;  // of the file `text` was read from
};

Loaded NotLoaded(int error) {
  Loaded loaded;
  loaded.error = error;
  return loaded;
}

// No settings file is anywhere near this size; a larger one is not read
// (every read of it then takes its default, and no write replaces it), so
// that a job never spends the memory and time of reading it.
constexpr std::size_t PROFILE_SIZE_LIMIT = 1 << 20;

// Says once per file and process that `path` is too large to be read.
Loaded Oversized(const std::string& path, off_t size) {
  static std::set<std::string> told;
  bool first = false;
  {
    std::lock_guard lock(Cache().mutex);
    first = told.insert(path).second;
  }
  if (first) {
    const std::string line = "profile \"" + path + "\" is not read: it is " + std::to_string(size) +
                             " bytes, more than a settings file ever holds (1 MiB); mend or replace it";
    std::fprintf(stderr, "quodex: %s\n", line.c_str());
    platform::SystemLog(LOG_ERR, line);
  }
  return NotLoaded(EFBIG);
}

// `fresh`: looked at even when a snapshot has seen it (a write must start
// from the file as it is).
Loaded Load(const std::string& path, bool fresh = false) {
  ProfileCache& cache = Cache();
  if (!fresh) {
    std::lock_guard lock(cache.mutex);
    auto it = cache.files.find(path);
    if (cache.snapshots > 0 && it != cache.files.end() && cache.seen.count(path) != 0)
      return {it->second.text, 0, it->second.stamp};
  }
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return NotLoaded(errno);
  {
    std::lock_guard lock(cache.mutex);
    auto it = cache.files.find(path);
    if (it != cache.files.end() && it->second.stamp == FileStamp(st)) {
      if (cache.snapshots > 0) cache.seen.insert(path);
      return {it->second.text, 0, it->second.stamp};
    }
  }
  // Only a regular file is a profile: a pipe or a device would hang the read.
  if (!S_ISREG(st.st_mode)) return NotLoaded(S_ISDIR(st.st_mode) ? EISDIR : EINVAL);
  // The stamp is of what is read: a change while reading makes the next
  // read read again.
  int error = 0;
  const std::optional<std::string> data = platform::ReadWholeFile(path, &error, &st, PROFILE_SIZE_LIMIT);
  if (!data && error == EFBIG) return Oversized(path, st.st_size);
  if (!data) return NotLoaded(error);
  auto text = std::make_shared<const ProfileText>(Parse(*data));
  std::lock_guard lock(cache.mutex);
  cache.files.insert_or_assign(path, CachedProfile{FileStamp(st), text});
  if (cache.snapshots > 0) cache.seen.insert(path);
  return {text, 0, FileStamp(st)};
}

void Remember(const std::string& path, const FileStamp& stamp, std::shared_ptr<const ProfileText> text) {
  ProfileCache& cache = Cache();
  std::lock_guard lock(cache.mutex);
  cache.files.insert_or_assign(path, CachedProfile{stamp, std::move(text)});
}

// A write that fails says why in errno.
bool Failed(int error) {
  errno = error;
  return false;
}

// Whether the existing file `target` (`old` its stat) may be replaced, as
// far as permissions tell: it is not read-only, and its folder takes a new
// file and lets it be renamed over this one (in a sticky folder only the
// file's owner, the folder's owner or root may).
bool MayReplace(const std::string& target, const struct stat& old) {
  if (platform::ReadOnly(target, old)) return Failed(EACCES);
  const std::string folder = platform::FolderOf(target);
  struct stat dir {};
  if (::stat(folder.c_str(), &dir) != 0 || faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) != 0)
    return false;
  const uid_t me = geteuid();
  if ((dir.st_mode & S_ISVTX) == 0 || me == 0 || old.st_uid == me || dir.st_uid == me) return true;
  return Failed(EPERM);
}

// Replaces `target` with `data`; the stamp of the new file, or nothing when
// the write failed (and then the old file is as it was).
std::optional<FileStamp> ReplaceAtomically(const std::string& target, const std::string& data) {
  struct stat st {};
  if (!platform::ReplaceFile(target, data, 0644, &st)) return std::nullopt;
  return FileStamp(st);
}

}  // namespace

int GetPrivateProfileString(std::string_view section, std::string_view key, std::string_view defaultText,
                            char* buffer, int size, const std::string& file) {
  std::optional<std::string> value;
  if (const Loaded loaded = Load(file); loaded.text) value = Lookup(*loaded.text, section, key);
  return CopyOut(value ? std::string_view(*value) : defaultText, buffer, size);
}

namespace {

// The line "key=value": a value is one line, so line ends in it become
// blanks (they would add lines to the file).
std::string KeyLine(std::string_view key, std::string_view value) {
  std::string clean(value);
  for (char& c : clean)
    if (c == '\n' || c == '\r') c = ' ';
  return std::string(key) + "=" + clean;
}

// Sets `key` of `section` in `text` to the line `line`: in place when the
// key is there, else after the section's last key, and a new section at the
// end of the file when there is none.
void SetKey(ProfileText& text, std::string_view section, std::string_view key, const std::string& line) {
  const long s = FindSection(text, section);
  if (s < 0) {
    if (!text.lines.empty() && !Trim(text.lines.back()).empty()) text.lines.emplace_back();
    text.lines.push_back("[" + std::string(section) + "]");
    text.lines.push_back(line);
    text.finalNewline = true;
    return;
  }
  std::size_t lastKey = static_cast<std::size_t>(s);
  for (std::size_t i = lastKey + 1; i < text.lines.size() && !SectionName(text.lines[i]); ++i) {
    std::string_view k, v;
    if (!KeyValue(text.lines[i], k, v)) continue;
    lastKey = i;
    if (EqualNoCase(k, key)) {
      text.lines[i] = line;
      return;
    }
  }
  text.lines.insert(text.lines.begin() + static_cast<long>(lastKey) + 1, line);
  if (lastKey + 1 == text.lines.size() - 1) text.finalNewline = true;
}

// Whether writing `text` would give the file `target` exactly the bytes it
// holds: it is still the file `loaded` was read from, and the text is its
// text.
bool Unchanged(const ProfileText& text, const Loaded& loaded, const std::string& target, struct stat& old) {
  return loaded.text && loaded.text->exact && text.finalNewline == loaded.text->finalNewline &&
         text.lines == loaded.text->lines && ::stat(target.c_str(), &old) == 0 &&
         FileStamp(old) == *loaded.stamp;
}

}  // namespace

bool WritePrivateProfileString(std::string_view section, std::string_view key, std::string_view value,
                               const std::string& file) {
  const std::optional<std::string> target = platform::WriteTarget(file);
  if (!target) return Failed(ELOOP);
  const Loaded loaded = Load(*target, true);
  if (!loaded.text && loaded.error != ENOENT)
    return Failed(loaded.error);  // present but unreadable: never replace it
  ProfileText text = loaded.text ? *loaded.text : ProfileText{};
  SetKey(text, section, key, KeyLine(key, value));
  // A write that would give the file the bytes it holds already leaves it
  // as it is (no new file, no fsync) and answers what the replace would:
  // false where it would be refused. The cached text stays its text.
  if (struct stat old{}; Unchanged(text, loaded, *target, old)) {
    if (!MayReplace(*target, old)) return false;
    platform::RemoveDeadTemporariesOnce(platform::FolderOf(*target));
    return true;
  }
  text.exact = true;
  const std::optional<FileStamp> stamp = ReplaceAtomically(*target, Serialize(text));
  if (!stamp) return false;
  auto written = std::make_shared<const ProfileText>(std::move(text));
  if (*target != file) Remember(file, *stamp, written);
  Remember(*target, *stamp, std::move(written));
  return true;
}

namespace platform {

ProfileSnapshot::ProfileSnapshot() {
  ProfileCache& cache = Cache();
  std::lock_guard lock(cache.mutex);
  ++cache.snapshots;
}

ProfileSnapshot::~ProfileSnapshot() {
  ProfileCache& cache = Cache();
  std::lock_guard lock(cache.mutex);
  if (--cache.snapshots == 0) cache.seen.clear();
}

std::string WinIniPath() { return WinIniPath(ProgramDirectory()); }

std::string WinIniPath(const std::string& folder) { return folder + "/" + WIN_INI; }

std::string PdfOutputFolder(std::string_view section, const std::string& profile) {
  const std::string value = ReadProfileValue(section, "Output Folder", profile);
  return FolderInHome(value.empty() ? std::string("~/PDF") : value);
}

ProfileLookup LookupProfileValue(std::string_view section, std::string_view key, const std::string& file) {
  ProfileLookup found;
  const Loaded loaded = Load(file);
  if (loaded.text) {
    found.value = Lookup(*loaded.text, section, key);
  } else {
    found.unreadable = loaded.error != ENOENT && loaded.error != ENOTDIR;
  }
  return found;
}

std::string ReadProfileValue(std::string_view section, std::string_view key, const std::string& file,
                             bool* found) {
  ProfileLookup lookup = LookupProfileValue(section, key, file);
  if (found) *found = lookup.value.has_value();
  return lookup.value.value_or(std::string());
}

std::optional<std::string> ProfileWriteTarget(const std::string& path) { return platform::WriteTarget(path); }

}  // namespace platform
