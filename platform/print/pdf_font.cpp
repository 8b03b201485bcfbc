#include "platform/print/pdf_font.h"

#include <dirent.h>
#include <fcntl.h>
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>

#include <libdeflate.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <optional>
#include <type_traits>
#include <vector>

#include "platform/errors.h"
#include "platform/filesys.h"
#include "platform/modules.h"
#include "platform/oem.h"
#include "platform/print/font_engine.h"
#include "platform/progdir.h"
#include "platform/system_log.h"

namespace platform::pdf {
namespace {

const FontEngine* LoadEngine() {
  // The engine lies in the folder this library was loaded from.
  const std::string folder = platform::ModuleFolder(reinterpret_cast<const void*>(&LoadEngine));
  const std::string path =
      folder.empty() ? std::string(FONT_ENGINE_MODULE) : folder + "/" + FONT_ENGINE_MODULE;
  platform::Module module(path);
  const auto entry = module.entry<FontEngineEntry>(FONT_ENGINE_ENTRY);
  const FontEngine* engine = entry ? entry() : nullptr;
  if (engine == nullptr) {
    platform::SystemLog(LOG_ERR, "font engine \"" + path + "\" cannot be loaded: no font can be resolved");
    return nullptr;
  }
  // Kept until the process ends: fontconfig and FreeType hold their state
  // for it.
  module.release();
  return engine;
}

}  // namespace

const FontEngine* LoadedFontEngine() {
  static const FontEngine* const engine = LoadEngine();
  return engine;
}

namespace {

CodeTable UnicodeTable() {
  CodeTable table{};
  for (int c = 0; c < 256; ++c) table[c] = AnsiToUnicode(static_cast<unsigned char>(c));
  return table;
}

struct CachedRequest {
  std::string family;
  bool bold;
  const FontFace* face;
};

std::vector<CachedRequest>& Requests() {
  static std::vector<CachedRequest> requests;
  return requests;
}

std::vector<std::unique_ptr<FontFace>>& Faces() {
  static std::vector<std::unique_ptr<FontFace>> faces;
  return faces;
}

// A file's or folder's identity and time stamp, "-" when it is missing.
std::string Stamp(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return "-";
  char text[96];
  std::snprintf(text, sizeof text, "%llu:%lld:%lld.%ld", static_cast<unsigned long long>(st.st_ino),
                static_cast<long long>(st.st_size), static_cast<long long>(st.st_mtim.tv_sec),
                static_cast<long>(st.st_mtim.tv_nsec));
  return text;
}

// The cache belongs to the user who runs the jobs, and to no one else: what
// it holds goes into documents unseen. Its folders are 0700 and its files
// 0600, both this user's; a folder or file that another user owns or may
// write is never read from (a file is made again, a folder leaves the cache
// unused). What is read is checked as well (see ParseFontCache and
// ParseKeptSubset): a damaged entry is made again, never used.

// A cache file's bytes, when it is a regular file of this user's that no
// one else may write; nothing otherwise. `info`, when given, gets its stat.
std::optional<std::string> ReadCacheFile(const std::string& path, struct stat* info = nullptr) {
  struct stat own {};
  struct stat& st = info != nullptr ? *info : own;
  std::optional<std::string> text = platform::ReadWholeFile(path, nullptr, &st);
  if (text && (st.st_uid != ::geteuid() || (st.st_mode & 022) != 0)) return std::nullopt;
  return text;
}

// Writes `text` to `path` (0600) through a temporary file renamed over it,
// so that a reader side by side sees the old or the new file whole. A file
// there that is not fit to read (another user's, or open to others) goes
// first, so that the new one takes neither its owner nor its mode. Failing
// is no failure of the job.
void WriteCacheFile(const std::string& path, std::string_view text) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0 && (st.st_uid != ::geteuid() || (st.st_mode & 077) != 0))
    ::unlink(path.c_str());
  platform::ReplaceFile(path, text, 0600);
}

std::uint32_t Crc32(std::string_view text) { return libdeflate_crc32(0, text.data(), text.size()); }

std::string Hex32(std::uint32_t v) {
  char text[9];
  std::snprintf(text, sizeof text, "%08x", static_cast<unsigned>(v));
  return text;
}

std::vector<std::string_view> Fields(std::string_view line) {
  std::vector<std::string_view> fields;
  for (;;) {
    const std::size_t tab = line.find('\t');
    fields.push_back(line.substr(0, tab));
    if (tab == std::string_view::npos) return fields;
    line.remove_prefix(tab + 1);
  }
}

// 256 flags as 64 hexadecimal digits, code 0 first.
std::string FlagsText(const std::array<bool, 256>& flags) {
  static constexpr char HEX[] = "0123456789abcdef";
  std::string text;
  for (int c = 0; c < 256; c += 4)
    text +=
        HEX[(flags[c] ? 8 : 0) | (flags[c + 1] ? 4 : 0) | (flags[c + 2] ? 2 : 0) | (flags[c + 3] ? 1 : 0)];
  return text;
}

bool ParseFlags(std::string_view text, std::array<bool, 256>& flags) {
  if (text.size() != 64) return false;
  for (int i = 0; i < 64; ++i) {
    const char h = text[i];
    const int v = h >= '0' && h <= '9' ? h - '0' : h >= 'a' && h <= 'f' ? h - 'a' + 10 : -1;
    if (v < 0) return false;
    for (int b = 0; b < 4; ++b) flags[i * 4 + b] = (v >> (3 - b)) & 1;
  }
  return true;
}

template <typename T>
bool ParseNumber(std::string_view text, T& value, int base = 10) {
  const auto [end, err] = std::from_chars(text.data(), text.data() + text.size(), value, base);
  return !text.empty() && err == std::errc() && end == text.data() + text.size();
}

// A float or double as the hexadecimal digits of its bits: it reads back to
// the very same value, and reading it needs no decimal conversion (whose
// library routine would link the maths library into the program).
template <typename F>
std::string BitsText(F v) {
  using Bits = std::conditional_t<sizeof(F) == 4, std::uint32_t, std::uint64_t>;
  char text[2 * sizeof(F) + 1];
  const auto end = std::to_chars(text, text + sizeof text, std::bit_cast<Bits>(v), 16).ptr;
  return std::string(text, end);
}

template <typename F>
bool ParseBits(std::string_view text, F& value) {
  using Bits = std::conditional_t<sizeof(F) == 4, std::uint32_t, std::uint64_t>;
  Bits bits = 0;
  if (text.size() > 2 * sizeof(F) || !ParseNumber(text, bits, 16)) return false;
  value = std::bit_cast<F>(bits);
  return true;
}

// The metrics of a face as one line's fields, and back: "metrics", file,
// index, the file's stamp, PostScript name, italic, fixed pitch, units per
// em, win ascent and descent, ascender, descender, cap height, the box (4),
// italic angle, the codes with a glyph (64 hex digits), then the 256 widths;
// the angle and the widths as their bits (BitsText).
constexpr std::size_t WIDTHS_AT = 19;

std::string MetricsLine(const FontFace& f) {
  std::string line =
      "metrics\t" + f.file + "\t" + std::to_string(f.index) + "\t" + f.fileStamp + "\t" + f.postScriptName;
  for (int v : {int(f.italic), int(f.fixedPitch), f.unitsPerEm, f.winAscent, f.winDescent, f.ascender,
                f.descender, f.capHeight, f.bbox[0], f.bbox[1], f.bbox[2], f.bbox[3]})
    line += "\t" + std::to_string(v);
  line += "\t" + BitsText(f.italicAngle) + "\t" + FlagsText(f.hasGlyph);
  for (float w : f.widths) line += "\t" + BitsText(w);
  return line + "\n";
}

std::optional<FontFace> ParseMetrics(const std::vector<std::string_view>& m) {
  if (m.size() != WIDTHS_AT + 256 || m[1].empty() || m[4].empty()) return std::nullopt;
  FontFace f;
  f.file = std::string(m[1]);
  f.fileStamp = std::string(m[3]);
  f.postScriptName = std::string(m[4]);
  int italic = 0, fixed = 0;
  bool ok = ParseNumber(m[2], f.index) && ParseNumber(m[5], italic) && ParseNumber(m[6], fixed) &&
            ParseNumber(m[7], f.unitsPerEm) && ParseNumber(m[8], f.winAscent) &&
            ParseNumber(m[9], f.winDescent) && ParseNumber(m[10], f.ascender) &&
            ParseNumber(m[11], f.descender) && ParseNumber(m[12], f.capHeight);
  for (int i = 0; ok && i < 4; ++i) ok = ParseNumber(m[13 + i], f.bbox[i]);
  ok = ok && ParseBits(m[17], f.italicAngle) && ParseFlags(m[18], f.hasGlyph);
  for (int c = 0; ok && c < 256; ++c) ok = ParseBits(m[WIDTHS_AT + c], f.widths[c]);
  if (!ok || f.unitsPerEm <= 0 || f.winAscent + f.winDescent <= 0) return std::nullopt;
  f.italic = italic != 0;
  f.fixedPitch = fixed != 0;
  return f;
}

// The answers of the font engine kept from one job to the next, in the file
// "fonts" of the cache folder (none without one: then every job asks). A
// job whose font has not changed then never loads the engine. The file
// records what fontconfig's answers depended on: the environment fontconfig
// reads, and the time stamps of its configuration files and folders, its
// font folders and its own caches; when any of them differs, the whole file
// counts as stale. Each accepted face and each face's metrics also record
// the font file's stamp, so a font that was replaced or removed is asked for
// again. As fontconfig itself does in a program that runs on, the
// configuration's stamps are looked at again only when they were last found
// to hold more than CONFIG_RECHECK_SECONDS ago (the file's modification
// time tells when: its writing, or the last look that found them holding),
// so that a burst of jobs does not stat fontconfig's files for each; the
// font files' own stamps are looked at by every job. A stale, damaged or unreadable file is rebuilt; the
// cache never makes a job fail. It is written atomically, so jobs side by side read either the old or the new
// one.
//
// Lines, fields separated by tabs:
//   quodex fonts 4
//   env   NAME=VALUE ...           (the environment fontconfig reads)
//   stamp PATH STAMP               (one per file or folder fontconfig read)
//   face  BOLD REQUEST ACCEPTED FILE INDEX FAMILY BOLDFACE STAMP
//   metrics FILE INDEX STAMP ...   (see MetricsLine)
//   end   CRC                      (CRC-32 of all the lines before, in hex)
constexpr std::string_view FONT_CACHE_HEADER = "quodex fonts 4";
constexpr std::time_t CONFIG_RECHECK_SECONDS = 30;

// Whether the stamps of a cache file last modified at `modified` were found
// to hold within the last CONFIG_RECHECK_SECONDS (a time ahead of the clock
// counts as not).
bool CheckedLately(const timespec& modified) {
  const std::time_t now = std::time(nullptr);
  return modified.tv_sec <= now && now - modified.tv_sec < CONFIG_RECHECK_SECONDS;
}

struct CacheEntry {
  std::string request;
  bool bold;
  Resolution resolution;
  std::string fileStamp;
};

struct CacheContent {
  std::vector<CacheEntry> entries;
  std::vector<FontFace> metrics;  // family and bold not set
  // The "stamp" lines as read, when they were not looked at: a file written
  // again keeps them, so that a change they would show is still seen once
  // they are looked at.
  std::string uncheckedStamps;
};

bool Storable(const std::string& s) { return s.find_first_of("\t\n") == std::string::npos; }

// The environment fontconfig reads, as the file's "env" line holds it.
std::vector<std::string> FontconfigEnvironment() {
  std::vector<std::string> vars;
  for (const char* name :
       {"FONTCONFIG_FILE", "FONTCONFIG_PATH", "FONTCONFIG_SYSROOT", "HOME", "XDG_CONFIG_HOME",
        "XDG_DATA_HOME", "XDG_CACHE_HOME", "FC_LANG", "LC_ALL", "LC_CTYPE", "LANG"}) {
    const char* v = std::getenv(name);
    std::string value = v ? v : "";
    std::replace_if(
        value.begin(), value.end(), [](char c) { return c == '\t' || c == '\n'; }, ' ');
    vars.push_back(std::string(name) + "=" + value);
  }
  return vars;
}

// One "face" line's entry; none when a field is not what it must be.
std::optional<CacheEntry> ParseFaceLine(const std::vector<std::string_view>& f) {
  if (f.size() != 9 || (f[1] != "0" && f[1] != "1") || (f[3] != "0" && f[3] != "1")) return std::nullopt;
  CacheEntry e{std::string(f[2]), f[1] == "1", {}, std::string(f[8])};
  e.resolution.accepted = f[3] == "1";
  e.resolution.file = std::string(f[4]);
  if (!ParseNumber(f[5], e.resolution.index)) return std::nullopt;
  e.resolution.family = std::string(f[6]);
  e.resolution.boldFace = f[7] == "1";
  if (e.resolution.accepted && (e.resolution.file.empty() || e.resolution.family.empty()))
    return std::nullopt;
  return e;
}

// The content of a font cache file's text; none when it is damaged, made
// for another environment, or stale (a stamp it holds no longer holds; its
// "stamp" lines are not looked at unless `checkStamps`).
std::optional<CacheContent> ParseFontCache(std::string_view text, const std::vector<std::string>& environment,
                                           bool checkStamps) {
  // The last line is "end" with the CRC of everything before it.
  if (text.size() < 2 || text.back() != '\n') return std::nullopt;
  const std::size_t last = text.rfind('\n', text.size() - 2);
  if (last == std::string_view::npos) return std::nullopt;
  const std::string_view body = text.substr(0, last + 1);
  if (text.substr(last + 1) != "end\t" + Hex32(Crc32(body)) + "\n") return std::nullopt;
  std::string_view rest = body;
  auto nextLine = [&rest](std::string_view& line) {
    if (rest.empty()) return false;
    const std::size_t eol = rest.find('\n');
    line = rest.substr(0, eol);
    rest.remove_prefix(eol == std::string_view::npos ? rest.size() : eol + 1);
    return true;
  };
  std::string_view line;
  if (!nextLine(line) || line != FONT_CACHE_HEADER || !nextLine(line)) return std::nullopt;
  const auto env = Fields(line);
  if (env.size() != environment.size() + 1 || env[0] != "env" ||
      !std::equal(environment.begin(), environment.end(), env.begin() + 1))
    return std::nullopt;
  CacheContent content;
  while (nextLine(line)) {
    const auto f = Fields(line);
    if (f[0] == "stamp" && f.size() == 3) {
      if (!checkStamps)
        content.uncheckedStamps.append(line).append("\n");
      else if (Stamp(std::string(f[1])) != f[2])
        return std::nullopt;
    } else if (f[0] == "face") {
      std::optional<CacheEntry> e = ParseFaceLine(f);
      if (!e) return std::nullopt;
      content.entries.push_back(std::move(*e));
    } else if (f[0] == "metrics") {
      std::optional<FontFace> face = ParseMetrics(f);
      if (!face) return std::nullopt;
      content.metrics.push_back(std::move(*face));
    } else {
      return std::nullopt;
    }
  }
  return content;
}

class FontCache {
 public:
  // The cached answer for a request; none when there is none or it no
  // longer holds.
  std::optional<Resolution> Find(const std::string& family, bool bold) {
    Load();
    for (const CacheEntry& e : content_.entries) {
      if (e.bold != bold || e.request != family) continue;
      if (e.resolution.accepted && Stamp(e.resolution.file) != e.fileStamp) return std::nullopt;
      return e.resolution;
    }
    return std::nullopt;
  }

  void Put(const std::string& family, bool bold, const Resolution& r) {
    Load();
    if (path_.empty() || !Storable(family) || !Storable(r.file) || !Storable(r.family)) return;
    auto& entries = content_.entries;
    std::erase_if(entries, [&](const CacheEntry& e) { return e.bold == bold && e.request == family; });
    if (entries.size() >= MAX_ENTRIES) entries.erase(entries.begin());
    entries.push_back({family, bold, r, r.accepted ? Stamp(r.file) : std::string()});
    dirty_ = true;
  }

  // The cached metrics of the face at file/index while the file is as it
  // was (family and bold are the caller's).
  std::optional<FontFace> FindMetrics(const std::string& file, int index) {
    Load();
    for (const FontFace& m : content_.metrics)
      if (m.file == file && m.index == index)
        return Stamp(file) == m.fileStamp ? std::optional<FontFace>(m) : std::nullopt;
    return std::nullopt;
  }

  void PutMetrics(const FontFace& face) {
    Load();
    if (path_.empty() || !Storable(face.file) || !Storable(face.postScriptName)) return;
    auto& metrics = content_.metrics;
    std::erase_if(metrics, [&](const FontFace& m) { return m.file == face.file && m.index == face.index; });
    if (metrics.size() >= MAX_ENTRIES) metrics.erase(metrics.begin());
    metrics.push_back(face);
    dirty_ = true;
  }

  // Writes the file when something was added. The engine is loaded by then
  // (Put and PutMetrics follow a question to it).
  void Save() noexcept {
    if (!dirty_ || path_.empty()) return;
    dirty_ = false;
    try {
      const FontEngine* engine = LoadedFontEngine();
      if (!engine) return;
      std::string text = std::string(FONT_CACHE_HEADER) + "\nenv";
      for (const auto& v : FontconfigEnvironment()) text += "\t" + v;
      text += '\n';
      text += content_.uncheckedStamps;
      if (content_.uncheckedStamps.empty()) {
        for (const auto& path : ConfigurationPaths(*engine)) {
          if (!Storable(path)) return;
          text += "stamp\t" + path + "\t" + Stamp(path) + "\n";
        }
      }
      for (const CacheEntry& e : content_.entries) {
        const Resolution& r = e.resolution;
        text += "face\t" + std::string(e.bold ? "1" : "0") + "\t" + e.request + "\t" +
                (r.accepted ? "1" : "0") + "\t" + r.file + "\t" + std::to_string(r.index) + "\t" + r.family +
                "\t" + (r.boldFace ? "1" : "0") + "\t" + e.fileStamp + "\n";
      }
      for (const FontFace& m : content_.metrics) text += MetricsLine(m);
      text += "end\t" + Hex32(Crc32(text)) + "\n";
      WriteCacheFile(path_, text);
    } catch (...) {
      // A cache that cannot be written is no failure.
    }
  }

 private:
  static constexpr std::size_t MAX_ENTRIES = 512;

  // What fontconfig read (the engine tells), and the user's configuration
  // places, missing ones too, so that creating one counts.
  static std::vector<std::string> ConfigurationPaths(const FontEngine& engine) {
    std::vector<std::string> paths = engine.ConfigurationPaths();
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    const char* home = std::getenv("HOME");
    std::string config = xdg && *xdg == '/'     ? xdg
                         : home && *home == '/' ? std::string(home) + "/.config"
                                                : "";
    if (!config.empty()) {
      paths.push_back(config + "/fontconfig/fonts.conf");
      paths.push_back(config + "/fontconfig/conf.d");
    }
    if (home && *home == '/') {
      paths.push_back(std::string(home) + "/.fonts.conf");
      paths.push_back(std::string(home) + "/.fonts.conf.d");
    }
    std::sort(paths.begin(), paths.end());
    paths.erase(std::unique(paths.begin(), paths.end()), paths.end());
    return paths;
  }

  // Reads the file once; its entries count only when everything it
  // depended on is as it was.
  void Load() {
    if (loaded_) return;
    loaded_ = true;
    const std::string folder = platform::OwnCacheFolder();
    if (folder.empty()) return;
    path_ = folder + "/fonts";
    struct stat st {};
    const std::optional<std::string> text = ReadCacheFile(path_, &st);
    if (!text) return;
    const bool checkStamps = !CheckedLately(st.st_mtim);
    std::optional<CacheContent> content = ParseFontCache(*text, FontconfigEnvironment(), checkStamps);
    if (!content) return;
    content_ = std::move(*content);
    if (checkStamps) ::utimensat(AT_FDCWD, path_.c_str(), nullptr, AT_SYMLINK_NOFOLLOW);  // found holding now
  }

  bool loaded_ = false;
  bool dirty_ = false;
  std::string path_;  // empty: no cache
  CacheContent content_;
};

FontCache& Cache() {
  static FontCache cache;
  return cache;
}

// The face of an accepted resolution, loaded once: from the cache while the
// font file is as it was, else through the engine; null when it cannot be
// read.
const FontFace* FaceFor(const Resolution& r) {
  for (const auto& f : Faces())
    if (f->file == r.file && f->index == r.index) return f.get();
  std::optional<FontFace> face = Cache().FindMetrics(r.file, r.index);
  if (!face) {
    const FontEngine* engine = LoadedFontEngine();
    FontFace read;
    read.family = r.family;
    if (!engine || !engine->ReadMetrics(r.file, r.index, UnicodeTable(), read)) return nullptr;
    read.fileStamp = Stamp(r.file);
    Cache().PutMetrics(read);
    face = std::move(read);
  }
  face->family = r.family;
  face->bold = r.boldFace;
  Faces().push_back(std::make_unique<FontFace>(std::move(*face)));
  return Faces().back().get();
}

// What fontconfig answers for a request (refused when the engine cannot be
// had).
Resolution Match(const std::string& family, bool bold) {
  const FontEngine* engine = LoadedFontEngine();
  return engine ? engine->Match(family, bold) : Resolution{};
}

// The rule for one request, through the cache when it holds; `save` writes
// the cache when the engine had to be asked.
const FontFace* Lookup(const std::string& family, bool bold, bool save) {
  for (const auto& r : Requests())
    if (r.bold == bold && r.family == family) return r.face;
  const FontFace* face = nullptr;
  if (!family.empty()) {
    std::optional<Resolution> r = Cache().Find(family, bold);
    if (r && r->accepted) face = FaceFor(*r);
    if (!r || (r->accepted && !face)) {
      Resolution asked = Match(family, bold);
      face = asked.accepted ? FaceFor(asked) : nullptr;
      // A process out of files or memory cannot tell a refused face from one
      // it failed to look at: nothing is kept of that answer.
      if (!face && ResourceShortage() != 0) return nullptr;
      asked.accepted = face != nullptr;
      Cache().Put(family, bold, asked);
    }
    if (save) Cache().Save();
  }
  Requests().push_back({family, bold, face});
  return face;
}

// Subset streams kept, one file each in the folder "subsets" of the cache
// folder, named by a hash of what the stream was made from: the font file
// (with the stamp its metrics were read at, see FaceFor), the face index,
// the codes used and the deflate level.
// The file starts with that key in full, the program's length and the
// stream's length on a line of its own, then the stream. At most
// MAX_SUBSETS are kept; adding one past that removes the oldest.
constexpr std::size_t MAX_SUBSETS = 64;
// The largest font program a kept stream may claim (a subset of a few
// hundred glyphs is tens of kilobytes).
constexpr std::size_t MAX_KEPT_PROGRAM = 64 << 20;

std::string SubsetKey(const FontFace& face, const std::array<bool, 256>& used, int level) {
  return "quodex subset 2\t" + face.file + "\t" + std::to_string(face.index) + "\t" + face.fileStamp + "\t" +
         FlagsText(used) + "\tzlib " + std::to_string(level);
}

std::string SubsetPath(const std::string& key) {
  const std::string folder = platform::OwnCacheFolder("subsets");
  if (folder.empty()) return {};
  std::uint64_t h = 1469598103934665603ULL;
  for (unsigned char c : key) h = (h ^ c) * 1099511628211ULL;
  char name[17];
  std::snprintf(name, sizeof name, "%016llx", static_cast<unsigned long long>(h));
  return folder + "/" + name;
}

std::string SubsetHeader(std::string_view key, std::size_t length, std::size_t deflatedSize) {
  return std::string(key) + "\t" + std::to_string(length) + "\t" + std::to_string(deflatedSize) + "\n";
}

std::uint32_t BigEndian32(std::string_view p, std::size_t at) {
  const auto b = [&](std::size_t i) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(p[at + i]));
  };
  return b(0) << 24 | b(1) << 16 | b(2) << 8 | b(3);
}

// The TrueType checksum of `length` bytes at `at`: their sum as big-endian
// 32-bit words, the last one padded with zeros.
std::uint32_t TableChecksum(std::string_view p, std::size_t at, std::size_t length) {
  std::uint32_t sum = 0;
  std::size_t i = 0;
  for (; i + 4 <= length; i += 4) sum += BigEndian32(p, at + i);
  std::uint32_t last = 0;
  for (int k = 0; i < length; ++i, ++k)
    last |= static_cast<std::uint32_t>(static_cast<unsigned char>(p[at + i])) << (24 - 8 * k);
  return sum + last;
}

}  // namespace

bool IsTrueTypeProgram(std::string_view p, bool checksums, int unitsPerEm) {
  if (p.size() < 12) return false;
  const std::uint32_t version = BigEndian32(p, 0);
  if (version != 0x00010000 && version != 0x74727565) return false;  // 1.0 or "true"
  const std::size_t tables = static_cast<unsigned char>(p[4]) << 8 | static_cast<unsigned char>(p[5]);
  if (tables == 0 || tables > 64 || 12 + 16 * tables > p.size()) return false;
  int needed = 0;
  for (std::size_t t = 0; t < tables; ++t) {
    const std::size_t record = 12 + 16 * t;
    const std::string_view tag = p.substr(record, 4);
    const std::uint32_t sum = BigEndian32(p, record + 4);
    const std::size_t offset = BigEndian32(p, record + 8), length = BigEndian32(p, record + 12);
    if (offset > p.size() || length > p.size() - offset) return false;
    const bool head = tag == "head";
    if (head) {
      if (length < 54) return false;
      const int upem =
          static_cast<unsigned char>(p[offset + 18]) << 8 | static_cast<unsigned char>(p[offset + 19]);
      if (unitsPerEm != 0 && upem != unitsPerEm) return false;
    }
    // head's checksum is taken with its checkSumAdjustment as zero.
    if (checksums && TableChecksum(p, offset, length) - (head ? BigEndian32(p, offset + 8) : 0) != sum)
      return false;
    for (std::string_view name : {"head", "hhea", "hmtx", "maxp", "loca", "glyf"})
      if (tag == name) ++needed;
  }
  return needed == 6;
}

std::optional<FontStream> ParseKeptSubset(std::string_view text, std::string_view key, int unitsPerEm) {
  const std::size_t eol = text.find('\n');
  if (eol == std::string_view::npos) return std::nullopt;
  const auto f = Fields(text.substr(0, eol));
  FontStream stream;
  std::size_t size = 0;
  if (f.size() < 2 || !ParseNumber(f[f.size() - 2], stream.length) || !ParseNumber(f.back(), size) ||
      stream.length == 0 || stream.length > MAX_KEPT_PROGRAM || size == 0 || text.size() - eol - 1 != size ||
      text.substr(0, eol + 1) != SubsetHeader(key, stream.length, size))
    return std::nullopt;
  stream.deflated = std::string(text.substr(eol + 1));
  // What it holds must be the font program it claims to be: a whole zlib
  // stream (its Adler-32 right) of exactly that length, a TrueType program
  // with every table's checksum right, of the face's units per em.
  struct Release {
    void operator()(libdeflate_decompressor* d) const { libdeflate_free_decompressor(d); }
  };
  const std::unique_ptr<libdeflate_decompressor, Release> inflater(libdeflate_alloc_decompressor());
  if (!inflater) return std::nullopt;
  std::string program(stream.length, '\0');
  std::size_t got = 0;
  if (libdeflate_zlib_decompress(inflater.get(), stream.deflated.data(), stream.deflated.size(),
                                 program.data(), program.size(), &got) != LIBDEFLATE_SUCCESS ||
      got != stream.length || !IsTrueTypeProgram(program, true, unitsPerEm))
    return std::nullopt;
  return stream;
}

namespace {

// Makes room for one more subset: removes the oldest while the folder holds
// MAX_SUBSETS or more.
void TrimSubsets(const std::string& folder) {
  struct Closer {
    void operator()(DIR* d) const { closedir(d); }
  };
  std::unique_ptr<DIR, Closer> dir(opendir(folder.c_str()));
  if (!dir) return;
  std::vector<std::pair<std::int64_t, std::string>> files;
  while (const dirent* e = readdir(dir.get())) {
    if (e->d_name[0] == '.') continue;
    struct stat st {};
    const std::string path = folder + "/" + e->d_name;
    if (::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode))
      files.emplace_back(static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec,
                         path);
  }
  if (files.size() < MAX_SUBSETS) return;
  std::sort(files.begin(), files.end());
  for (std::size_t i = 0; i + MAX_SUBSETS <= files.size(); ++i) ::unlink(files[i].second.c_str());
}

}  // namespace

const FontFace* ResolveFont(const std::string& family, bool bold) { return Lookup(family, bold, true); }

std::string ResolvedFamily(const std::string& face) {
  const FontFace* resolved = ResolveFont(face, false);
  return resolved ? resolved->family : std::string();
}

std::vector<std::string> PrintableFamilies(bool fixedPitchOnly) {
  std::vector<std::string> families;
  const FontEngine* engine = LoadedFontEngine();
  if (!engine) return families;
  // Exactly the families the device takes under their own name: a family
  // that resolves to another one is left out, as is one the device refuses.
  for (const auto& name : engine->InstalledFamilies()) {
    const FontFace* face = Lookup(name, false, false);
    if (!face || !engine->SameFamily(face->family, name)) continue;
    if (fixedPitchOnly && !face->fixedPitch) continue;
    families.push_back(name);
  }
  Cache().Save();
  return families;
}

std::string FontProgram(const FontFace& face, const std::array<bool, 256>& used, bool& subset) {
  subset = false;
  std::string out;
  if (const FontEngine* engine = LoadedFontEngine()) {
    std::vector<std::uint32_t> unicodes;
    for (int c = 0; c < 256; ++c) {
      if (!used[c]) continue;
      if (std::uint32_t u = AnsiToUnicode(static_cast<unsigned char>(c))) unicodes.push_back(u);
      // Readers look the non-breaking space and the soft hyphen up by the
      // names "space" and "hyphen".
      if (c == 0xA0) unicodes.push_back(0x20);
      if (c == 0xAD) unicodes.push_back(0x2D);
    }
    subset = engine->Subset(face.file, face.index, unicodes, out);
  }
  if (subset) return out;
  // Embed the whole font rather than none, when it is a TrueType program.
  std::string whole = ReadWholeFile(face.file).value_or(std::string());
  return IsTrueTypeProgram(whole, false, 0) ? whole : std::string();
}

std::optional<FontStream> KeptFontStream(const FontFace& face, const std::array<bool, 256>& used, int level) {
  const std::string key = SubsetKey(face, used, level);
  const std::string path = SubsetPath(key);
  if (path.empty()) return std::nullopt;
  const std::optional<std::string> read = ReadCacheFile(path);
  if (!read) return std::nullopt;
  return ParseKeptSubset(*read, key, face.unitsPerEm);
}

void KeepFontStream(const FontFace& face, const std::array<bool, 256>& used, int level,
                    const FontStream& stream) {
  const std::string key = SubsetKey(face, used, level);
  const std::string path = SubsetPath(key);
  if (path.empty() || key.find('\n') != std::string::npos) return;
  TrimSubsets(platform::FolderOf(path));
  WriteCacheFile(path, SubsetHeader(key, stream.length, stream.deflated.size()) + stream.deflated);
}

int FontCacheEntries(std::string_view text, const std::vector<std::string>& environment) {
  const std::optional<CacheContent> content = ParseFontCache(text, environment, true);
  return content ? static_cast<int>(content->entries.size() + content->metrics.size()) : -1;
}

}  // namespace platform::pdf
