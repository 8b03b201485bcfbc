#include "platform/profile.h"

#include <cups/cups.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <vector>

#include "platform/progdir.h"

namespace {

bool EqualNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    unsigned char x = static_cast<unsigned char>(a[i]);
    unsigned char y = static_cast<unsigned char>(b[i]);
    if (x >= 'a' && x <= 'z') x -= 32;
    if (y >= 'a' && y <= 'z') y -= 32;
    if (x != y) return false;
  }
  return true;
}

std::string_view Trim(std::string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && (s[b] == ' ' || s[b] == '\t')) ++b;
  while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t')) --e;
  return s.substr(b, e - b);
}

struct ProfileText {
  std::vector<std::string> lines;  // without line ends
  bool crlf = false;               // the file used CR LF line ends
  bool finalNewline = true;
};

std::optional<std::string> ReadWhole(const std::string& path) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return std::nullopt;
  std::string data;
  char chunk[65536];
  size_t n;
  while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) data.append(chunk, n);
  bool failed = std::ferror(f);
  std::fclose(f);
  if (failed) return std::nullopt;
  return data;
}

ProfileText Parse(const std::string& data) {
  ProfileText text;
  size_t pos = 0;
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
  return text;
}

// A section header line: "[name]" (blanks around allowed).
std::optional<std::string_view> SectionName(std::string_view line) {
  std::string_view t = Trim(line);
  if (t.size() < 2 || t.front() != '[') return std::nullopt;
  size_t close = t.find(']');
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

std::optional<std::string> Lookup(const ProfileText& text, std::string_view section,
                                  std::string_view key) {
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

// Writes `data` to a temporary file beside `path`, then renames it over
// `path`, keeping the old file's permissions.
bool ReplaceAtomically(const std::string& path, const std::string& data) {
  std::string target = path;
  if (char* real = realpath(path.c_str(), nullptr)) {  // write through a link
    target = real;
    std::free(real);
  }
  mode_t mode = 0644;
  struct stat st{};
  if (stat(target.c_str(), &st) == 0) mode = st.st_mode & 07777;
  std::string tmp = target + ".XXXXXX";
  std::vector<char> name(tmp.begin(), tmp.end());
  name.push_back('\0');
  int fd = mkstemp(name.data());
  if (fd < 0) return false;
  bool ok = true;
  size_t done = 0;
  while (ok && done < data.size()) {
    ssize_t w = ::write(fd, data.data() + done, data.size() - done);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) ok = false; else done += static_cast<size_t>(w);
  }
  if (ok && fchmod(fd, mode) != 0) ok = false;
  if (ok && fsync(fd) != 0) ok = false;
  if (::close(fd) != 0) ok = false;
  if (ok && std::rename(name.data(), target.c_str()) != 0) ok = false;
  if (!ok) ::unlink(name.data());
  return ok;
}

std::string Serialize(const ProfileText& text) {
  const char* eol = text.crlf ? "\r\n" : "\n";
  std::string out;
  for (size_t i = 0; i < text.lines.size(); ++i) {
    out += text.lines[i];
    if (i + 1 < text.lines.size() || text.finalNewline) out += eol;
  }
  return out;
}

}  // namespace

int GetPrivateProfileString(std::string_view section, std::string_view key,
                            std::string_view defaultText, char* buffer, int size,
                            const std::string& file) {
  std::optional<std::string> value;
  if (auto data = ReadWhole(file)) value = Lookup(Parse(*data), section, key);
  return CopyOut(value ? std::string_view(*value) : defaultText, buffer, size);
}

bool WritePrivateProfileString(std::string_view section, std::string_view key,
                               std::string_view value, const std::string& file) {
  ProfileText text;
  if (auto data = ReadWhole(file)) {
    text = Parse(*data);
  } else if (errno != ENOENT) {
    return false;  // present but unreadable: never replace what we cannot read
  }
  // A value is one line: line ends in it would add lines to the file.
  std::string clean(value);
  for (char& c : clean)
    if (c == '\n' || c == '\r') c = ' ';
  const std::string line = std::string(key) + "=" + clean;

  long s = FindSection(text, section);
  if (s < 0) {
    if (!text.lines.empty() && !Trim(text.lines.back()).empty()) text.lines.emplace_back();
    text.lines.push_back("[" + std::string(section) + "]");
    text.lines.push_back(line);
    text.finalNewline = true;
  } else {
    size_t end = static_cast<size_t>(s) + 1;
    size_t lastKey = static_cast<size_t>(s);
    bool replaced = false;
    for (; end < text.lines.size(); ++end) {
      if (SectionName(text.lines[end])) break;
      std::string_view k, v;
      if (KeyValue(text.lines[end], k, v)) {
        lastKey = end;
        if (EqualNoCase(k, key)) {
          text.lines[end] = line;
          replaced = true;
          break;
        }
      }
    }
    if (!replaced) {
      text.lines.insert(text.lines.begin() + static_cast<long>(lastKey) + 1, line);
      if (lastKey + 1 == text.lines.size() - 1) text.finalNewline = true;
    }
  }
  return ReplaceAtomically(file, Serialize(text));
}

namespace platform {

std::string WinIniPath() { return ProgramDirectory() + "/WIN.INI"; }

std::string ReadProfileValue(std::string_view section, std::string_view key,
                             const std::string& file, bool* found) {
  std::optional<std::string> value;
  if (auto data = ReadWhole(file)) value = Lookup(Parse(*data), section, key);
  if (found) *found = value.has_value();
  return value.value_or(std::string());
}

}  // namespace platform

namespace {

// The system's default printer in WIN.INI's form.
std::string SystemDefaultDevice() {
  if (cups_dest_t* dest = cupsGetNamedDest(CUPS_HTTP_DEFAULT, nullptr, nullptr)) {
    std::string device = std::string(dest->name) + ",CUPS,CUPS:";
    cupsFreeDests(1, dest);
    return device;
  }
  return "PDF Printer,PDFPRINT,PDF:";
}

}  // namespace

int GetProfileString(std::string_view section, std::string_view key, std::string_view defaultText,
                     char* buffer, int size) {
  bool found = false;
  std::string value = platform::ReadProfileValue(section, key, platform::WinIniPath(), &found);
  if (found) return CopyOut(value, buffer, size);
  if (EqualNoCase(section, "windows") && EqualNoCase(key, "device"))
    return CopyOut(SystemDefaultDevice(), buffer, size);
  return CopyOut(defaultText, buffer, size);
}

bool WriteProfileString(std::string_view section, std::string_view key, std::string_view value) {
  return WritePrivateProfileString(section, key, value, platform::WinIniPath());
}
