// The font engine: what the print device asks of fontconfig, FreeType and
// HarfBuzz, in a module of its own (libquodexfont.so, beside
// libquodexcore.so). Those libraries and theirs are a good part of a short
// job's start, and a job whose font and glyphs were seen before needs none of
// them (pdf_font.cpp keeps their answers): the module is loaded the first time
// a question has to be put to them, and stays loaded until the process ends.
//
// The module exports one entry, FONT_ENGINE_ENTRY, which answers with the
// table below. Module and program are built together, so the table passes
// standard library types.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/print/font_face.h"

namespace platform::pdf {

// fontconfig's answer for a requested family and weight.
struct Resolution {
  bool accepted = false;
  std::string file;    // the font file, when accepted
  int index = 0;       // face index inside it
  std::string family;  // the matched family
  bool boldFace = false;
};

// The Unicode code point of each Windows-1252 code (0: none).
using CodeTable = std::array<std::uint32_t, 256>;

struct FontEngine {
  // The face fontconfig matches for the request, by the acceptance rule of
  // pdf_font.h.
  Resolution (*Match)(const std::string& family, bool bold);
  // Fills the metrics of the face at file/index (all but family and bold);
  // false when FreeType cannot read it as a scalable TrueType face.
  bool (*ReadMetrics)(const std::string& file, int index, const CodeTable& unicode, FontFace& face);
  // What fontconfig's answers depend on: its configuration files and their
  // folders, its font folders and its cache folders.
  std::vector<std::string> (*ConfigurationPaths)();
  // The first family name of every installed scalable TrueType face, sorted,
  // each once.
  std::vector<std::string> (*InstalledFamilies)();
  // Whether two family names are the same to fontconfig (letter case aside).
  bool (*SameFamily)(const std::string& a, const std::string& b);
  // The face at file/index cut down to the glyphs of `unicodes`, without
  // hinting; false when the subsetter fails.
  bool (*Subset)(const std::string& file, int index, const std::vector<std::uint32_t>& unicodes,
                 std::string& program);
};

inline constexpr const char* FONT_ENGINE_MODULE = "libquodexfont.so";
inline constexpr const char* FONT_ENGINE_ENTRY = "QuodexFontEngine";
using FontEngineEntry = const FontEngine* (*)();

// The engine, loaded on the first call; null when the module cannot be
// loaded (the system log says why, once).
const FontEngine* LoadedFontEngine();

}  // namespace platform::pdf
