// A font face as the print device uses it: its file, its names and the
// metrics the page output and the embedded font need. pdf_font.h finds
// faces; the font engine (font_engine.h) reads their metrics.
#pragma once

#include <array>
#include <string>

namespace platform::pdf {

struct FontFace {
  std::string file;            // the font file
  int index = 0;               // face index inside a collection
  std::string family;          // the family of the matched face
  std::string postScriptName;  // without subset tag; only [A-Za-z0-9-_]
  bool bold = false;           // the face itself is bold
  bool italic = false;
  bool fixedPitch = false;
  int unitsPerEm = 1000;
  int winAscent = 0;   // OS/2 usWinAscent
  int winDescent = 0;  // OS/2 usWinDescent
  int ascender = 0;    // hhea, font units
  int descender = 0;   // hhea (negative below the baseline)
  int capHeight = 0;
  int bbox[4] = {0, 0, 0, 0};
  double italicAngle = 0;
  // Advance width of each Windows-1252 code in 1/1000 of the em.
  std::array<float, 256> widths{};
  // Whether the face has a glyph for the code.
  std::array<bool, 256> hasGlyph{};
  // The font file's identity and time stamp when these metrics were read.
  std::string fileStamp;
};

}  // namespace platform::pdf
