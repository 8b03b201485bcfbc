#include "platform/print/pdf_font.h"

#include <dirent.h>
#include <fcntl.h>
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <vector>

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

// Writes `text` to `path` through a temporary file renamed over it, so that
// a reader side by side sees the old or the new file whole. Failing is no
// failure of the job.
void WriteAtomically(const std::string& path, std::string_view text) {
  std::error_code ec;
  std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
  platform::ReplaceFile(path, text);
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

// Numbers in a form that reads back to the same value.
std::string NumberText(double v) {
  char text[32];
  std::snprintf(text, sizeof text, "%.17g", v);
  return text;
}

template <typename T>
bool ParseNumber(std::string_view text, T& value) {
  const auto [end, err] = std::from_chars(text.data(), text.data() + text.size(), value);
  return !text.empty() && err == std::errc() && end == text.data() + text.size();
}

// The metrics of a face as one line's fields, and back: "metrics", file,
// index, the file's stamp, PostScript name, italic, fixed pitch, units per
// em, win ascent and descent, ascender, descender, cap height, the box (4),
// italic angle, the codes with a glyph (64 hex digits), then the 256 widths.
constexpr std::size_t WIDTHS_AT = 19;

std::string MetricsLine(const FontFace& f) {
  std::string line =
      "metrics\t" + f.file + "\t" + std::to_string(f.index) + "\t" + f.fileStamp + "\t" + f.postScriptName;
  for (int v : {int(f.italic), int(f.fixedPitch), f.unitsPerEm, f.winAscent, f.winDescent, f.ascender,
                f.descender, f.capHeight, f.bbox[0], f.bbox[1], f.bbox[2], f.bbox[3]})
    line += "\t" + std::to_string(v);
  line += "\t" + NumberText(f.italicAngle) + "\t" + FlagsText(f.hasGlyph);
  for (float w : f.widths) line += "\t" + NumberText(w);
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
  ok = ok && ParseNumber(m[17], f.italicAngle) && ParseFlags(m[18], f.hasGlyph);
  for (int c = 0; ok && c < 256; ++c) ok = ParseNumber(m[WIDTHS_AT + c], f.widths[c]);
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
// again. A stale, damaged or unreadable file is rebuilt; the cache never
// makes a job fail. It is written atomically, so jobs side by side read
// either the old or the new one.
//
// Lines, fields separated by tabs:
//   quodex fonts 2
//   env   NAME=VALUE ...           (the environment fontconfig reads)
//   stamp PATH STAMP               (one per file or folder fontconfig read)
//   face  BOLD REQUEST ACCEPTED FILE INDEX FAMILY BOLDFACE STAMP
//   metrics FILE INDEX STAMP ...   (see MetricsLine)
//   end
class FontCache {
 public:
  // The cached answer for a request; none when there is none or it no
  // longer holds.
  std::optional<Resolution> Find(const std::string& family, bool bold) {
    Load();
    for (const Entry& e : entries_) {
      if (e.bold != bold || e.request != family) continue;
      if (e.resolution.accepted && Stamp(e.resolution.file) != e.fileStamp) return std::nullopt;
      return e.resolution;
    }
    return std::nullopt;
  }

  void Put(const std::string& family, bool bold, const Resolution& r) {
    Load();
    if (path_.empty() || !Storable(family) || !Storable(r.file) || !Storable(r.family)) return;
    std::erase_if(entries_, [&](const Entry& e) { return e.bold == bold && e.request == family; });
    if (entries_.size() >= MAX_ENTRIES) entries_.erase(entries_.begin());
    entries_.push_back({family, bold, r, r.accepted ? Stamp(r.file) : std::string()});
    dirty_ = true;
  }

  // The cached metrics of the face at file/index while the file is as it
  // was (family and bold are the caller's).
  std::optional<FontFace> FindMetrics(const std::string& file, int index) {
    Load();
    for (const FontFace& m : metrics_)
      if (m.file == file && m.index == index)
        return Stamp(file) == m.fileStamp ? std::optional<FontFace>(m) : std::nullopt;
    return std::nullopt;
  }

  void PutMetrics(const FontFace& face) {
    Load();
    if (path_.empty() || !Storable(face.file) || !Storable(face.postScriptName)) return;
    std::erase_if(metrics_, [&](const FontFace& m) { return m.file == face.file && m.index == face.index; });
    if (metrics_.size() >= MAX_ENTRIES) metrics_.erase(metrics_.begin());
    metrics_.push_back(face);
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
      std::string text = std::string(HEADER) + "\nenv";
      for (const auto& v : Environment()) text += "\t" + v;
      text += '\n';
      for (const auto& path : ConfigurationPaths(*engine)) {
        if (!Storable(path)) return;
        text += "stamp\t" + path + "\t" + Stamp(path) + "\n";
      }
      for (const Entry& e : entries_) {
        const Resolution& r = e.resolution;
        text += "face\t" + std::string(e.bold ? "1" : "0") + "\t" + e.request + "\t" +
                (r.accepted ? "1" : "0") + "\t" + r.file + "\t" + std::to_string(r.index) + "\t" + r.family +
                "\t" + (r.boldFace ? "1" : "0") + "\t" + e.fileStamp + "\n";
      }
      for (const FontFace& m : metrics_) text += MetricsLine(m);
      text += "end\n";
      WriteAtomically(path_, text);
    } catch (...) {
      // A cache that cannot be written is no failure.
    }
  }

 private:
  static constexpr const char* HEADER = "quodex fonts 2";
  static constexpr std::size_t MAX_ENTRIES = 512;

  struct Entry {
    std::string request;
    bool bold;
    Resolution resolution;
    std::string fileStamp;
  };

  static bool Storable(const std::string& s) { return s.find_first_of("\t\n") == std::string::npos; }

  static std::vector<std::string> Environment() {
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
    const std::string folder = platform::CacheFolder();
    if (folder.empty()) return;
    path_ = folder + "/fonts";
    const std::optional<std::string> text = ReadWholeFile(path_);
    if (!text) return;
    std::string_view rest = *text;
    auto nextLine = [&rest](std::string_view& line) {
      if (rest.empty()) return false;
      const std::size_t eol = rest.find('\n');
      line = rest.substr(0, eol);
      rest.remove_prefix(eol == std::string_view::npos ? rest.size() : eol + 1);
      return true;
    };
    std::vector<Entry> entries;
    std::vector<FontFace> metrics;
    std::string_view line;
    bool complete = false;
    if (!nextLine(line) || line != HEADER) return;
    if (!nextLine(line)) return;
    const auto env = Fields(line);
    const auto vars = Environment();
    if (env.size() != vars.size() + 1 || env[0] != "env" ||
        !std::equal(vars.begin(), vars.end(), env.begin() + 1))
      return;
    while (nextLine(line)) {
      const auto f = Fields(line);
      if (f[0] == "end" && f.size() == 1) {
        complete = true;
        break;
      }
      if (f[0] == "stamp" && f.size() == 3) {
        if (Stamp(std::string(f[1])) != f[2]) return;
      } else if (f[0] == "face" && f.size() == 9 && (f[1] == "0" || f[1] == "1") &&
                 (f[3] == "0" || f[3] == "1")) {
        Entry e{std::string(f[2]), f[1] == "1", {}, std::string(f[8])};
        e.resolution.accepted = f[3] == "1";
        e.resolution.file = std::string(f[4]);
        if (!ParseNumber(f[5], e.resolution.index)) return;
        e.resolution.family = std::string(f[6]);
        e.resolution.boldFace = f[7] == "1";
        if (e.resolution.accepted && (e.resolution.file.empty() || e.resolution.family.empty())) return;
        entries.push_back(std::move(e));
      } else if (f[0] == "metrics") {
        std::optional<FontFace> face = ParseMetrics(f);
        if (!face) return;
        metrics.push_back(std::move(*face));
      } else {
        return;
      }
    }
    if (complete) {
      entries_ = std::move(entries);
      metrics_ = std::move(metrics);
    }
  }

  bool loaded_ = false;
  bool dirty_ = false;
  std::string path_;  // empty: no cache
  std::vector<Entry> entries_;
  std::vector<FontFace> metrics_;  // family and bold not set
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

std::string SubsetKey(const FontFace& face, const std::array<bool, 256>& used, int level) {
  return "quodex subset 1\t" + face.file + "\t" + std::to_string(face.index) + "\t" + face.fileStamp + "\t" +
         FlagsText(used) + "\tzlib " + std::to_string(level);
}

std::string SubsetPath(const std::string& key) {
  const std::string folder = platform::CacheFolder();
  if (folder.empty()) return {};
  std::uint64_t h = 1469598103934665603ULL;
  for (unsigned char c : key) h = (h ^ c) * 1099511628211ULL;
  char name[17];
  std::snprintf(name, sizeof name, "%016llx", static_cast<unsigned long long>(h));
  return folder + "/subsets/" + name;
}

std::string SubsetHeader(const std::string& key, const FontStream& stream) {
  return key + "\t" + std::to_string(stream.length) + "\t" + std::to_string(stream.deflated.size()) + "\n";
}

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
  // Embed the whole font rather than none.
  return ReadWholeFile(face.file).value_or(std::string());
}

std::optional<FontStream> KeptFontStream(const FontFace& face, const std::array<bool, 256>& used, int level) {
  const std::string key = SubsetKey(face, used, level);
  const std::string path = SubsetPath(key);
  if (path.empty()) return std::nullopt;
  const std::optional<std::string> read = ReadWholeFile(path);
  if (!read) return std::nullopt;
  const std::string& text = *read;
  const std::size_t eol = text.find('\n');
  if (eol == std::string::npos) return std::nullopt;
  const auto f = Fields(std::string_view(text).substr(0, eol));
  FontStream stream;
  std::size_t size = 0;
  if (f.size() < 2 || !ParseNumber(f[f.size() - 2], stream.length) || !ParseNumber(f.back(), size) ||
      stream.length == 0 || size == 0 || text.size() - eol - 1 != size)
    return std::nullopt;
  stream.deflated = text.substr(eol + 1);
  if (text.compare(0, eol + 1, SubsetHeader(key, stream)) != 0) return std::nullopt;
  return stream;
}

void KeepFontStream(const FontFace& face, const std::array<bool, 256>& used, int level,
                    const FontStream& stream) {
  const std::string key = SubsetKey(face, used, level);
  const std::string path = SubsetPath(key);
  if (path.empty() || key.find('\n') != std::string::npos) return;
  TrimSubsets(std::filesystem::path(path).parent_path().string());
  WriteAtomically(path, SubsetHeader(key, stream) + stream.deflated);
}

}  // namespace platform::pdf
