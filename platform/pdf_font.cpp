#include "platform/pdf_font.h"

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_ADVANCES_H
#include FT_TRUETYPE_TABLES_H
#include <hb-subset.h>
#include <hb.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <iterator>
#include <sstream>
#include <vector>

#include "platform/oem.h"

namespace platform::pdf {
namespace {

struct FreeTypeLibrary {
  FT_Library lib = nullptr;
  FreeTypeLibrary() {
    if (FT_Init_FreeType(&lib) != 0) lib = nullptr;
  }
  ~FreeTypeLibrary() {
    if (lib) FT_Done_FreeType(lib);
  }
};

FT_Library FreeType() {
  static FreeTypeLibrary library;
  return library.lib;
}

struct FaceCloser {
  void operator()(FT_Face f) const { FT_Done_Face(f); }
};
using FacePtr = std::unique_ptr<std::remove_pointer_t<FT_Face>, FaceCloser>;

struct PatternCloser {
  void operator()(FcPattern* p) const { FcPatternDestroy(p); }
};
using PatternPtr = std::unique_ptr<FcPattern, PatternCloser>;

// HarfBuzz objects, released with their own destroy functions.
struct BlobRelease {
  void operator()(hb_blob_t* b) const { hb_blob_destroy(b); }
};
struct HbFaceRelease {
  void operator()(hb_face_t* f) const { hb_face_destroy(f); }
};
struct SubsetInputRelease {
  void operator()(hb_subset_input_t* i) const { hb_subset_input_destroy(i); }
};
using BlobPtr = std::unique_ptr<hb_blob_t, BlobRelease>;
using HbFacePtr = std::unique_ptr<hb_face_t, HbFaceRelease>;
using SubsetInputPtr = std::unique_ptr<hb_subset_input_t, SubsetInputRelease>;

std::string SafePostScriptName(const char* name, const std::string& family) {
  std::string in = name ? name : family;
  std::string out;
  for (char c : in) {
    const unsigned char u = static_cast<unsigned char>(c);
    if ((u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') || u == '-' || u == '_')
      out += c;
  }
  return out.empty() ? std::string("Font") : out;
}

// Reads the metrics of the face at file/index; null when FreeType cannot.
std::unique_ptr<FontFace> LoadFace(const std::string& file, int index, const std::string& family, bool bold) {
  FT_Library lib = FreeType();
  if (!lib) return nullptr;
  FT_Face raw = nullptr;
  if (FT_New_Face(lib, file.c_str(), index, &raw) != 0) return nullptr;
  FacePtr face(raw);
  if (!FT_IS_SFNT(raw) || !FT_IS_SCALABLE(raw) || raw->units_per_EM == 0) return nullptr;

  auto f = std::make_unique<FontFace>();
  f->file = file;
  f->index = index;
  f->family = family;
  f->postScriptName = SafePostScriptName(FT_Get_Postscript_Name(raw), family);
  f->bold = bold;
  f->italic = (raw->style_flags & FT_STYLE_FLAG_ITALIC) != 0;
  f->fixedPitch = FT_IS_FIXED_WIDTH(raw);
  f->unitsPerEm = raw->units_per_EM;
  f->ascender = raw->ascender;
  f->descender = raw->descender;
  f->bbox[0] = static_cast<int>(raw->bbox.xMin);
  f->bbox[1] = static_cast<int>(raw->bbox.yMin);
  f->bbox[2] = static_cast<int>(raw->bbox.xMax);
  f->bbox[3] = static_cast<int>(raw->bbox.yMax);
  if (auto* os2 = static_cast<TT_OS2*>(FT_Get_Sfnt_Table(raw, FT_SFNT_OS2)); os2 && os2->version != 0xFFFF) {
    f->winAscent = os2->usWinAscent;
    f->winDescent = os2->usWinDescent;
    if (os2->version >= 2) f->capHeight = os2->sCapHeight;
  }
  if (f->winAscent + f->winDescent <= 0) {
    // No usable OS/2 table: Windows falls back on the horizontal header.
    f->winAscent = f->ascender;
    f->winDescent = -f->descender;
  }
  if (f->winAscent + f->winDescent <= 0) return nullptr;
  if (f->capHeight == 0) f->capHeight = f->ascender;
  if (auto* post = static_cast<TT_Postscript*>(FT_Get_Sfnt_Table(raw, FT_SFNT_POST)))
    f->italicAngle = static_cast<double>(post->italicAngle) / 65536.0;

  const double scale = 1000.0 / f->unitsPerEm;
  float missing = 0;
  {
    FT_Fixed adv = 0;
    if (FT_Get_Advance(raw, 0, FT_LOAD_NO_SCALE, &adv) == 0) missing = static_cast<float>(adv * scale);
  }
  for (int c = 0; c < 256; ++c) {
    f->widths[c] = missing;
    const std::uint32_t u = AnsiToUnicode(static_cast<unsigned char>(c));
    if (u == 0) continue;
    const FT_UInt gid = FT_Get_Char_Index(raw, u);
    if (gid == 0) continue;
    FT_Fixed adv = 0;
    if (FT_Get_Advance(raw, gid, FT_LOAD_NO_SCALE, &adv) != 0) continue;
    f->widths[c] = static_cast<float>(adv * scale);
    f->hasGlyph[c] = true;
  }
  return f;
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

struct Resolution {
  bool accepted = false;
  std::string file;    // the font file, when accepted
  int index = 0;       // face index inside it
  std::string family;  // the matched family
  bool boldFace = false;
};

// The answers of fontconfig kept from one job to the next, in a small file
// under the user's cache folder ($XDG_CACHE_HOME/quodex/fonts, else
// ~/.cache/quodex/fonts; none without a home, where every job asks
// fontconfig). A job whose font has not changed then never initialises
// fontconfig. The file records what the answers depended on: the
// environment fontconfig reads, and the time stamps of its configuration
// files and folders, its font folders and its own caches; when any of them
// differs, the whole file counts as stale. Each accepted face also records
// its font file's stamp, so a font that was replaced or removed is asked for
// again. A stale, damaged or unreadable file is rebuilt; the cache never
// makes a job fail. It is written atomically (a temporary file renamed over
// it), so jobs side by side read either the old or the new one.
//
// Lines, fields separated by tabs:
//   quodex fonts 1
//   env   NAME=VALUE ...           (the environment fontconfig reads)
//   stamp PATH STAMP               (one per file or folder fontconfig read)
//   face  BOLD REQUEST ACCEPTED FILE INDEX FAMILY BOLDFACE STAMP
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
    if (entries_.size() >= kMaxEntries) entries_.erase(entries_.begin());
    entries_.push_back({family, bold, r, r.accepted ? Stamp(r.file) : std::string()});
    dirty_ = true;
  }

  // Writes the file when something was added. fontconfig is initialised
  // here (Put follows a question to it).
  void Save() noexcept {
    if (!dirty_ || path_.empty()) return;
    dirty_ = false;
    try {
      std::string text = std::string(kHeader) + "\nenv";
      for (const auto& v : Environment()) text += "\t" + v;
      text += '\n';
      for (const auto& path : ConfigurationPaths()) {
        if (!Storable(path)) return;
        text += "stamp\t" + path + "\t" + Stamp(path) + "\n";
      }
      for (const Entry& e : entries_) {
        const Resolution& r = e.resolution;
        text += "face\t" + std::string(e.bold ? "1" : "0") + "\t" + e.request + "\t" + (r.accepted ? "1" : "0") +
                "\t" + r.file + "\t" + std::to_string(r.index) + "\t" + r.family + "\t" +
                (r.boldFace ? "1" : "0") + "\t" + e.fileStamp + "\n";
      }
      text += "end\n";
      WriteAtomically(text);
    } catch (...) {
      // A cache that cannot be written is no failure.
    }
  }

 private:
  static constexpr const char* kHeader = "quodex fonts 1";
  static constexpr std::size_t kMaxEntries = 512;

  struct Entry {
    std::string request;
    bool bold;
    Resolution resolution;
    std::string fileStamp;
  };

  static bool Storable(const std::string& s) { return s.find_first_of("\t\n") == std::string::npos; }

  // A file's or folder's identity and time stamp, "-" when it is missing.
  static std::string Stamp(const std::string& path) {
    struct stat st{};
    if (::stat(path.c_str(), &st) != 0) return "-";
    return std::to_string(st.st_ino) + ":" + std::to_string(st.st_size) + ":" + std::to_string(st.st_mtim.tv_sec) +
           "." + std::to_string(st.st_mtim.tv_nsec);
  }

  static std::vector<std::string> Environment() {
    std::vector<std::string> vars;
    for (const char* name : {"FONTCONFIG_FILE", "FONTCONFIG_PATH", "FONTCONFIG_SYSROOT", "HOME", "XDG_CONFIG_HOME",
                             "XDG_DATA_HOME", "XDG_CACHE_HOME", "FC_LANG", "LC_ALL", "LC_CTYPE", "LANG"}) {
      const char* v = std::getenv(name);
      std::string value = v ? v : "";
      std::replace_if(value.begin(), value.end(), [](char c) { return c == '\t' || c == '\n'; }, ' ');
      vars.push_back(std::string(name) + "=" + value);
    }
    return vars;
  }

  // What fontconfig read: its configuration files and their folders, the
  // user's configuration places (missing ones too, so that creating one
  // counts), its font folders and its cache folders.
  static std::vector<std::string> ConfigurationPaths() {
    std::vector<std::string> paths;
    auto add = [&](FcStrList* list) {
      if (!list) return;
      while (FcChar8* s = FcStrListNext(list)) paths.emplace_back(reinterpret_cast<const char*>(s));
      FcStrListDone(list);
    };
    add(FcConfigGetConfigFiles(nullptr));
    const std::size_t files = paths.size();
    for (std::size_t i = 0; i < files; ++i)
      paths.push_back(std::filesystem::path(paths[i]).parent_path().string());
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    const char* home = std::getenv("HOME");
    std::string config = xdg && *xdg == '/' ? xdg : home && *home == '/' ? std::string(home) + "/.config" : "";
    if (!config.empty()) {
      paths.push_back(config + "/fontconfig/fonts.conf");
      paths.push_back(config + "/fontconfig/conf.d");
    }
    if (home && *home == '/') {
      paths.push_back(std::string(home) + "/.fonts.conf");
      paths.push_back(std::string(home) + "/.fonts.conf.d");
    }
    add(FcConfigGetFontDirs(nullptr));
    add(FcConfigGetCacheDirs(nullptr));
    std::sort(paths.begin(), paths.end());
    paths.erase(std::unique(paths.begin(), paths.end()), paths.end());
    return paths;
  }

  // The cache lives below a folder the user already has: a home folder that
  // is not there (a service user's) is never made for it.
  static std::string CacheFolder() {
    std::error_code ec;
    if (const char* xdg = std::getenv("XDG_CACHE_HOME"); xdg && *xdg == '/') {
      const std::filesystem::path base(xdg);
      if (std::filesystem::is_directory(base.parent_path(), ec)) return base.string() + "/quodex";
      return {};
    }
    if (const char* home = std::getenv("HOME"); home && *home == '/' && std::filesystem::is_directory(home, ec))
      return std::string(home) + "/.cache/quodex";
    return {};
  }

  static std::vector<std::string> Fields(const std::string& line) {
    std::vector<std::string> fields;
    std::size_t start = 0;
    for (;;) {
      const std::size_t tab = line.find('\t', start);
      fields.push_back(line.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
      if (tab == std::string::npos) return fields;
      start = tab + 1;
    }
  }

  // Reads the file once; its entries count only when everything it
  // depended on is as it was.
  void Load() {
    if (loaded_) return;
    loaded_ = true;
    const std::string folder = CacheFolder();
    if (folder.empty()) return;
    path_ = folder + "/fonts";
    std::ifstream in(path_, std::ios::binary);
    if (!in) return;
    std::vector<Entry> entries;
    std::string line;
    bool complete = false;
    if (!std::getline(in, line) || line != kHeader) return;
    if (!std::getline(in, line)) return;
    const auto env = Fields(line);
    std::vector<std::string> expected{"env"};
    for (const auto& v : Environment()) expected.push_back(v);
    if (env != expected) return;
    while (std::getline(in, line)) {
      const auto f = Fields(line);
      if (f[0] == "end" && f.size() == 1) {
        complete = true;
        break;
      }
      if (f[0] == "stamp" && f.size() == 3) {
        if (Stamp(f[1]) != f[2]) return;
      } else if (f[0] == "face" && f.size() == 9 && (f[1] == "0" || f[1] == "1") && (f[3] == "0" || f[3] == "1")) {
        Entry e{f[2], f[1] == "1", {}, f[8]};
        e.resolution.accepted = f[3] == "1";
        e.resolution.file = f[4];
        char* end = nullptr;
        e.resolution.index = static_cast<int>(std::strtol(f[5].c_str(), &end, 10));
        if (*end != '\0' || f[5].empty()) return;
        e.resolution.family = f[6];
        e.resolution.boldFace = f[7] == "1";
        if (e.resolution.accepted && (e.resolution.file.empty() || e.resolution.family.empty())) return;
        entries.push_back(std::move(e));
      } else {
        return;
      }
    }
    if (complete) entries_ = std::move(entries);
  }

  void WriteAtomically(const std::string& text) {
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(path_).parent_path(), ec);
    std::string temp = path_ + ".XXXXXX";
    const int fd = ::mkstemp(temp.data());
    if (fd < 0) return;
    bool ok = true;
    for (std::size_t done = 0; ok && done < text.size();) {
      const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
      if (n < 0 && errno == EINTR) continue;
      ok = n > 0;
      if (ok) done += static_cast<std::size_t>(n);
    }
    ok = ::fchmod(fd, 0644) == 0 && ok;
    ok = ::close(fd) == 0 && ok;
    if (!ok || ::rename(temp.c_str(), path_.c_str()) != 0) ::unlink(temp.c_str());
  }

  bool loaded_ = false;
  bool dirty_ = false;
  std::string path_;  // empty: no cache
  std::vector<Entry> entries_;
};

FontCache& Cache() {
  static FontCache cache;
  return cache;
}

// What fontconfig answers for a request, by the rule above.
Resolution AskFontconfig(const std::string& family, bool bold) {
  Resolution refused;
  if (!FcInit()) return refused;
  PatternPtr pattern(FcPatternCreate());
  if (!pattern) return refused;
  FcPatternAddString(pattern.get(), FC_FAMILY, reinterpret_cast<const FcChar8*>(family.c_str()));
  FcPatternAddInteger(pattern.get(), FC_WEIGHT, bold ? FC_WEIGHT_BOLD : FC_WEIGHT_REGULAR);
  FcPatternAddInteger(pattern.get(), FC_SLANT, FC_SLANT_ROMAN);
  FcPatternAddString(pattern.get(), FC_FONTFORMAT, reinterpret_cast<const FcChar8*>("TrueType"));
  FcPatternAddBool(pattern.get(), FC_SCALABLE, FcTrue);
  if (!FcConfigSubstitute(nullptr, pattern.get(), FcMatchPattern)) return refused;
  FcDefaultSubstitute(pattern.get());

  // The families fontconfig binds strongly: the request and the faces it
  // holds to be the same (metric-compatible aliases).
  std::vector<std::string> same;
  FcValue v;
  FcValueBinding binding;
  for (int i = 0; FcPatternGetWithBinding(pattern.get(), FC_FAMILY, i, &v, &binding) == FcResultMatch; ++i) {
    if (v.type == FcTypeString && binding != FcValueBindingWeak)
      same.emplace_back(reinterpret_cast<const char*>(v.u.s));
  }

  FcResult result = FcResultNoMatch;
  PatternPtr match(FcFontMatch(nullptr, pattern.get(), &result));
  if (!match || result != FcResultMatch) return refused;

  std::string matchedFamily;
  FcChar8* s = nullptr;
  for (int i = 0; matchedFamily.empty() && FcPatternGetString(match.get(), FC_FAMILY, i, &s) == FcResultMatch;
       ++i) {
    for (const auto& fam : same) {
      if (FcStrCmpIgnoreCase(s, reinterpret_cast<const FcChar8*>(fam.c_str())) == 0) {
        matchedFamily = reinterpret_cast<const char*>(s);
        break;
      }
    }
  }
  if (matchedFamily.empty()) return refused;

  FcChar8* format = nullptr;
  if (FcPatternGetString(match.get(), FC_FONTFORMAT, 0, &format) != FcResultMatch ||
      FcStrCmpIgnoreCase(format, reinterpret_cast<const FcChar8*>("TrueType")) != 0)
    return refused;
  FcChar8* file = nullptr;
  if (FcPatternGetString(match.get(), FC_FILE, 0, &file) != FcResultMatch) return refused;
  int index = 0;
  FcPatternGetInteger(match.get(), FC_INDEX, 0, &index);
  int weight = FC_WEIGHT_REGULAR;
  FcPatternGetInteger(match.get(), FC_WEIGHT, 0, &weight);

  Resolution r;
  r.accepted = true;
  r.file = reinterpret_cast<const char*>(file);
  r.index = index;
  r.family = matchedFamily;
  r.boldFace = weight >= FC_WEIGHT_DEMIBOLD;
  return r;
}

// The face of an accepted resolution, loaded once; null when FreeType
// cannot read it.
const FontFace* FaceFor(const Resolution& r) {
  for (const auto& f : Faces())
    if (f->file == r.file && f->index == r.index) return f.get();
  auto face = LoadFace(r.file, r.index, r.family, r.boldFace);
  if (!face) return nullptr;
  Faces().push_back(std::move(face));
  return Faces().back().get();
}

}  // namespace

namespace {

// The rule for one request, through the cache when it holds; `save` writes
// the cache when fontconfig had to be asked.
const FontFace* Lookup(const std::string& family, bool bold, bool save) {
  for (const auto& r : Requests())
    if (r.bold == bold && r.family == family) return r.face;
  const FontFace* face = nullptr;
  if (!family.empty()) {
    std::optional<Resolution> r = Cache().Find(family, bold);
    if (r && r->accepted) face = FaceFor(*r);
    if (!r || (r->accepted && !face)) {
      Resolution asked = AskFontconfig(family, bold);
      face = asked.accepted ? FaceFor(asked) : nullptr;
      asked.accepted = face != nullptr;
      Cache().Put(family, bold, asked);
      if (save) Cache().Save();
    }
  }
  Requests().push_back({family, bold, face});
  return face;
}

}  // namespace

const FontFace* ResolveFont(const std::string& family, bool bold) { return Lookup(family, bold, true); }

std::string ResolvedFamily(const std::string& face) {
  const FontFace* resolved = ResolveFont(face, false);
  return resolved ? resolved->family : std::string();
}

std::vector<std::string> PrintableFamilies(bool fixedPitchOnly) {
  std::vector<std::string> families;
  if (!FcInit()) return families;
  PatternPtr pattern(FcPatternCreate());
  if (!pattern) return families;
  FcPatternAddString(pattern.get(), FC_FONTFORMAT, reinterpret_cast<const FcChar8*>("TrueType"));
  FcPatternAddBool(pattern.get(), FC_SCALABLE, FcTrue);
  struct ObjectSetCloser {
    void operator()(FcObjectSet* o) const { FcObjectSetDestroy(o); }
  };
  struct FontSetCloser {
    void operator()(FcFontSet* f) const { FcFontSetDestroy(f); }
  };
  std::unique_ptr<FcObjectSet, ObjectSetCloser> objects(FcObjectSetBuild(FC_FAMILY, nullptr));
  if (!objects) return families;
  std::unique_ptr<FcFontSet, FontSetCloser> set(FcFontList(nullptr, pattern.get(), objects.get()));
  if (!set) return families;

  std::vector<std::string> names;
  for (int i = 0; i < set->nfont; ++i) {
    FcChar8* name = nullptr;
    // The first family name of a face is its own; later ones are localised.
    if (FcPatternGetString(set->fonts[i], FC_FAMILY, 0, &name) == FcResultMatch)
      names.emplace_back(reinterpret_cast<const char*>(name));
  }
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());

  // Exactly the families the device takes under their own name: a family
  // that resolves to another one is left out, as is one the device refuses.
  for (const auto& name : names) {
    const FontFace* face = Lookup(name, false, false);
    if (!face || FcStrCmpIgnoreCase(reinterpret_cast<const FcChar8*>(face->family.c_str()),
                                    reinterpret_cast<const FcChar8*>(name.c_str())) != 0)
      continue;
    if (fixedPitchOnly && !face->fixedPitch) continue;
    families.push_back(name);
  }
  Cache().Save();
  return families;
}

std::string FontProgram(const FontFace& face, const std::array<bool, 256>& used, bool& subset) {
  subset = false;
  std::string out;
  if (BlobPtr blob{hb_blob_create_from_file_or_fail(face.file.c_str())}) {
    HbFacePtr source{hb_face_create(blob.get(), static_cast<unsigned>(face.index))};
    SubsetInputPtr input{hb_subset_input_create_or_fail()};
    if (source && input) {
      hb_set_t* unicodes = hb_subset_input_unicode_set(input.get());  // owned by the input
      for (int c = 0; c < 256; ++c) {
        if (!used[c]) continue;
        if (std::uint32_t u = AnsiToUnicode(static_cast<unsigned char>(c))) hb_set_add(unicodes, u);
        // Readers look the non-breaking space and the soft hyphen up by the
        // names "space" and "hyphen".
        if (c == 0xA0) hb_set_add(unicodes, 0x20);
        if (c == 0xAD) hb_set_add(unicodes, 0x2D);
      }
      hb_subset_input_set_flags(input.get(), HB_SUBSET_FLAGS_NO_HINTING);
      if (HbFacePtr cut{hb_subset_or_fail(source.get(), input.get())}) {
        BlobPtr result{hb_face_reference_blob(cut.get())};
        unsigned length = 0;
        const char* data = hb_blob_get_data(result.get(), &length);
        if (data && length > 0) {
          out.assign(data, length);
          subset = true;
        }
      }
    }
  }
  if (!subset) {
    // Embed the whole font rather than none.
    std::ifstream in(face.file, std::ios::binary);
    std::ostringstream all;
    all << in.rdbuf();
    out = all.str();
  }
  return out;
}

}  // namespace platform::pdf
