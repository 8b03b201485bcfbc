// libquodexfont.so: fontconfig, FreeType and HarfBuzz for the print device
// (font_engine.h). Nothing here keeps answers; pdf_font.cpp does.
#include "platform/print/font_engine.h"

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_ADVANCES_H
#include FT_TRUETYPE_TABLES_H
#include <hb-subset.h>
#include <hb.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <type_traits>

namespace platform::pdf {
namespace {

// Starts FreeType on construction and ends it on destruction. A failed start leaves `lib` null, so
// the destructor then has nothing to release.
struct FreeTypeLibrary {
  FT_Library lib = nullptr;
  FreeTypeLibrary() {
    if (FT_Init_FreeType(&lib) != 0) lib = nullptr;
  }
  ~FreeTypeLibrary() {
    if (lib) FT_Done_FreeType(lib);
  }
};

// The static is built on the first call and kept until exit, so it outlives the faces opened from
// it. A failed start isn't retried: later calls return null too, and ReadMetrics then returns
// false.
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

// Keeps only ASCII letters, digits, "-" and "_": "Foo Sans,Bold" becomes "FooSansBold". The family
// stands in only for a null name; a name that loses all its characters gives "Font".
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

// The caller must set `f.family` beforehand, since it is the fallback for the PostScript name;
// neither it nor a bold flag is set here. A false from the height check further down leaves `f`
// partly overwritten, so its contents count only after true.
bool ReadMetrics(const std::string& file, int index, const CodeTable& unicode, FontFace& f) {
  FT_Library lib = FreeType();
  if (!lib) return false;
  FT_Face raw = nullptr;
  if (FT_New_Face(lib, file.c_str(), index, &raw) != 0) return false;
  // From here on each return closes the face.
  FacePtr face(raw);
  // The em size is a divisor below, so zero is refused here.
  if (!FT_IS_SFNT(raw) || !FT_IS_SCALABLE(raw) || raw->units_per_EM == 0) return false;

  f.file = file;
  f.index = index;
  f.postScriptName = SafePostScriptName(FT_Get_Postscript_Name(raw), f.family);
  f.italic = (raw->style_flags & FT_STYLE_FLAG_ITALIC) != 0;
  f.fixedPitch = FT_IS_FIXED_WIDTH(raw);
  f.unitsPerEm = raw->units_per_EM;
  f.ascender = raw->ascender;
  f.descender = raw->descender;
  f.bbox[0] = static_cast<int>(raw->bbox.xMin);
  f.bbox[1] = static_cast<int>(raw->bbox.yMin);
  f.bbox[2] = static_cast<int>(raw->bbox.xMax);
  f.bbox[3] = static_cast<int>(raw->bbox.yMax);
  // `f` comes from the caller and may hold old values; the tests for zero below need a clean
  // start.
  f.winAscent = f.winDescent = f.capHeight = 0;
  // FreeType marks a missing OS/2 table with version 0xFFFF.
  if (auto* os2 = static_cast<TT_OS2*>(FT_Get_Sfnt_Table(raw, FT_SFNT_OS2)); os2 && os2->version != 0xFFFF) {
    f.winAscent = os2->usWinAscent;
    f.winDescent = os2->usWinDescent;
    // The cap height field exists only from version 2 of the table.
    if (os2->version >= 2) f.capHeight = os2->sCapHeight;
  }
  if (f.winAscent + f.winDescent <= 0) {
    // No usable OS/2 table: Windows falls back on the horizontal header.
    f.winAscent = f.ascender;
    // The header's descender is normally negative, below the baseline, while winDescent counts
    // downwards as positive: -434 becomes 434.
    f.winDescent = -f.descender;
  }
  if (f.winAscent + f.winDescent <= 0) return false;
  if (f.capHeight == 0) f.capHeight = f.ascender;
  f.italicAngle = 0;
  // The angle is a 16.16 fixed-point number: -786432 / 65536 gives -12 degrees.
  if (auto* post = static_cast<TT_Postscript*>(FT_Get_Sfnt_Table(raw, FT_SFNT_POST)))
    f.italicAngle = static_cast<double>(post->italicAngle) / 65536.0;

  // Widths are stored in thousandths of the em. With 2048 units per em, an advance of 1139 becomes
  // about 556.2.
  const double scale = 1000.0 / f.unitsPerEm;
  float missing = 0;
  {
    FT_Fixed adv = 0;
    // Glyph 0 is the font's "missing character" glyph; its width serves the codes that have no
    // glyph of their own. It stays 0 when the advance can't be read.
    if (FT_Get_Advance(raw, 0, FT_LOAD_NO_SCALE, &adv) == 0) missing = static_cast<float>(adv * scale);
  }
  // Both entries are set before any `continue`, so a skipped code still has a defined width and a
  // false hasGlyph.
  for (int c = 0; c < 256; ++c) {
    f.widths[c] = missing;
    f.hasGlyph[c] = false;
    const std::uint32_t u = unicode[c];
    if (u == 0) continue;
    const FT_UInt gid = FT_Get_Char_Index(raw, u);
    if (gid == 0) continue;
    FT_Fixed adv = 0;
    if (FT_Get_Advance(raw, gid, FT_LOAD_NO_SCALE, &adv) != 0) continue;
    f.widths[c] = static_cast<float>(adv * scale);
    f.hasGlyph[c] = true;
  }
  return true;
}

// Fontconfig nearly always offers some font, however unlike the request. This accepts the offer
// only when its family is the requested one or a strongly bound alias, and it is TrueType;
// otherwise the default Resolution, not accepted, goes back.
Resolution Match(const std::string& family, bool bold) {
  Resolution refused;
  if (!FcInit()) return refused;
  PatternPtr pattern(FcPatternCreate());
  if (!pattern) return refused;
  FcPatternAddString(pattern.get(), FC_FAMILY, reinterpret_cast<const FcChar8*>(family.c_str()));
  FcPatternAddInteger(pattern.get(), FC_WEIGHT, bold ? FC_WEIGHT_BOLD : FC_WEIGHT_REGULAR);
  FcPatternAddInteger(pattern.get(), FC_SLANT, FC_SLANT_ROMAN);
  FcPatternAddString(pattern.get(), FC_FONTFORMAT, reinterpret_cast<const FcChar8*>("TrueType"));
  FcPatternAddBool(pattern.get(), FC_SCALABLE, FcTrue);
  // Both substitutions must come before FcFontMatch; this one also adds the configured aliases
  // that the loop below collects.
  if (!FcConfigSubstitute(nullptr, pattern.get(), FcMatchPattern)) return refused;
  FcDefaultSubstitute(pattern.get());

  // The families fontconfig binds strongly: the request and the faces it
  // holds to be the same (metric-compatible aliases).
  std::vector<std::string> same;
  FcValue v;
  FcValueBinding binding;
  // Weakly bound names are mere fallbacks. If a request for "A" gains "B" strongly and "C" weakly,
  // a match on "B" is accepted and one on "C" refused.
  for (int i = 0; FcPatternGetWithBinding(pattern.get(), FC_FAMILY, i, &v, &binding) == FcResultMatch; ++i) {
    if (v.type == FcTypeString && binding != FcValueBindingWeak)
      same.emplace_back(reinterpret_cast<const char*>(v.u.s));
  }

  FcResult result = FcResultNoMatch;
  PatternPtr match(FcFontMatch(nullptr, pattern.get(), &result));
  if (!match || result != FcResultMatch) return refused;

  std::string matchedFamily;
  FcChar8* s = nullptr;
  // A face can carry several family names; the first one found in `same` wins, in the font's own
  // spelling.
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
  // The format in the pattern is only a preference to the matcher, so the result is checked again.
  if (FcPatternGetString(match.get(), FC_FONTFORMAT, 0, &format) != FcResultMatch ||
      FcStrCmpIgnoreCase(format, reinterpret_cast<const FcChar8*>("TrueType")) != 0)
    return refused;
  FcChar8* file = nullptr;
  if (FcPatternGetString(match.get(), FC_FILE, 0, &file) != FcResultMatch) return refused;
  int index = 0;
  FcPatternGetInteger(match.get(), FC_INDEX, 0, &index);
  // The preset values of index and weight stand when the match lacks the property.
  int weight = FC_WEIGHT_REGULAR;
  FcPatternGetInteger(match.get(), FC_WEIGHT, 0, &weight);

  Resolution r;
  r.accepted = true;
  r.file = reinterpret_cast<const char*>(file);
  r.index = index;
  r.family = matchedFamily;
  // This tells the weight of the face found, not the one asked for: a bold request answered by a
  // regular face gives false.
  r.boldFace = weight >= FC_WEIGHT_DEMIBOLD;
  return r;
}

// Paths come back unsorted and may repeat, as when several configuration files share a folder.
std::vector<std::string> ConfigurationPaths() {
  std::vector<std::string> paths;
  if (!FcInit()) return paths;
  auto add = [&](FcStrList* list) {
    if (!list) return;
    while (FcChar8* s = FcStrListNext(list)) paths.emplace_back(reinterpret_cast<const char*>(s));
    FcStrListDone(list);
  };
  add(FcConfigGetConfigFiles(nullptr));
  // The count is fixed before the loop because the loop appends to the same vector; a live size()
  // would keep it running over its own additions.
  const std::size_t files = paths.size();
  for (std::size_t i = 0; i < files; ++i)
    paths.push_back(std::filesystem::path(paths[i]).parent_path().string());
  add(FcConfigGetFontDirs(nullptr));
  add(FcConfigGetCacheDirs(nullptr));
  return paths;
}

std::vector<std::string> InstalledFamilies() {
  std::vector<std::string> names;
  if (!FcInit()) return names;
  PatternPtr pattern(FcPatternCreate());
  if (!pattern) return names;
  FcPatternAddString(pattern.get(), FC_FONTFORMAT, reinterpret_cast<const FcChar8*>("TrueType"));
  FcPatternAddBool(pattern.get(), FC_SCALABLE, FcTrue);
  struct ObjectSetCloser {
    void operator()(FcObjectSet* o) const { FcObjectSetDestroy(o); }
  };
  struct FontSetCloser {
    void operator()(FcFontSet* f) const { FcFontSetDestroy(f); }
  };
  std::unique_ptr<FcObjectSet, ObjectSetCloser> objects(FcObjectSetBuild(FC_FAMILY, nullptr));
  if (!objects) return names;
  std::unique_ptr<FcFontSet, FontSetCloser> set(FcFontList(nullptr, pattern.get(), objects.get()));
  if (!set) return names;
  for (int i = 0; i < set->nfont; ++i) {
    FcChar8* name = nullptr;
    // The first family name of a face is its own; later ones are localised.
    if (FcPatternGetString(set->fonts[i], FC_FAMILY, 0, &name) == FcResultMatch)
      names.emplace_back(reinterpret_cast<const char*>(name));
  }
  // unique drops only neighbouring duplicates, hence the sort. The comparison is exact, so
  // spellings differing in case both stay.
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  return names;
}

// Ignores case by the same fontconfig comparison that Match uses for families.
bool SameFamily(const std::string& a, const std::string& b) {
  return FcStrCmpIgnoreCase(reinterpret_cast<const FcChar8*>(a.c_str()),
                            reinterpret_cast<const FcChar8*>(b.c_str())) == 0;
}

// Cuts the font down to the glyphs needed for `unicodes`. `program` is written only on success, so
// after false it holds what it held before.
bool Subset(const std::string& file, int index, const std::vector<std::uint32_t>& unicodes,
            std::string& program) {
  BlobPtr blob{hb_blob_create_from_file_or_fail(file.c_str())};
  if (!blob) return false;
  HbFacePtr source{hb_face_create(blob.get(), static_cast<unsigned>(index))};
  SubsetInputPtr input{hb_subset_input_create_or_fail()};
  if (!source || !input) return false;
  hb_set_t* set = hb_subset_input_unicode_set(input.get());  // owned by the input
  for (std::uint32_t u : unicodes) hb_set_add(set, u);
  hb_subset_input_set_flags(input.get(), HB_SUBSET_FLAGS_NO_HINTING);
  HbFacePtr cut{hb_subset_or_fail(source.get(), input.get())};
  if (!cut) return false;
  BlobPtr result{hb_face_reference_blob(cut.get())};
  unsigned length = 0;
  const char* data = hb_blob_get_data(result.get(), &length);
  if (!data || length == 0) return false;
  // `data` points into the blob held by `result`, so the bytes are copied out before that is
  // released.
  program.assign(data, length);
  return true;
}

// The functions are bound to FontEngine's members by position, so their order must follow its
// declaration.
constexpr FontEngine ENGINE{Match, ReadMetrics, ConfigurationPaths, InstalledFamilies, SameFamily, Subset};

}  // namespace
}  // namespace platform::pdf

// C linkage keeps the symbol name unmangled for lookup by name, and default visibility exports it
// even in a build that hides symbols. The table is static: the caller must not free it, and it is
// valid only while the library stays loaded.
extern "C" __attribute__((visibility("default"))) const platform::pdf::FontEngine* QuodexFontEngine() {
  return &platform::pdf::ENGINE;
}
