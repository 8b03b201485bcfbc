// Fonts of the print device: a face name resolved through fontconfig to a
// TrueType file, its metrics, and the subset of it that a document embeds.
//
// Which faces are accepted. fontconfig turns a requested family into a list
// of families, each bound weakly or strongly: the request itself and its
// metric-compatible aliases (Courier New -> Liberation Mono, Cousine; Arial ->
// Liberation Sans, Arimo ...) are bound strongly, the generic fallbacks
// (sans-serif, DejaVu Sans ...) weakly. A request is accepted when the font
// fontconfig matches carries one of the strongly bound families, i.e. when it
// is the face asked for or one that fontconfig holds to be the same face.
// Anything else (a misspelt name, a face that is not installed) would come
// back as an unrelated fallback font and is refused. Only TrueType outlines
// are embedded, so the match is asked for TrueType files.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/print/font_face.h"

namespace platform::pdf {

// The face for a requested family and weight, as the rule above accepts it;
// null when refused. Results (refusals too) are kept for the process, so the
// same request costs a lookup only, and with the face's metrics in a small
// cache file under the user's cache folder while fontconfig's configuration,
// caches and the font file stay as they were, so that a later job never
// loads the font engine (font_engine.h).
const FontFace* ResolveFont(const std::string& family, bool bold);

// The family the print device uses for a stored face ("Courier New" gives
// "Liberation Mono" where that is its metric-compatible substitute); empty
// when the device refuses the face.
std::string ResolvedFamily(const std::string& face);

// The installed families the print device accepts as they are named, sorted
// and each once: the faces an operator can choose from. With
// `fixedPitchOnly`, only those whose regular face is fixed-pitch.
std::vector<std::string> PrintableFamilies(bool fixedPitchOnly);

// The font program to embed: the face cut down to the glyphs of the codes in
// `used`. `subset` says whether it is a subset (false: the whole file, when
// the subsetter failed).
std::string FontProgram(const FontFace& face, const std::array<bool, 256>& used, bool& subset);

// A subset as a document embeds it: deflated (zlib) at a level, with the
// length of the font program itself.
struct FontStream {
  std::string deflated;
  std::size_t length = 0;
};

// Subset streams are kept in the user's cache folder (see ResolveFont) for
// the same font file (while it is as it was), face, codes and level, so that
// a later document of the same font and codes neither cuts nor deflates it.
// The cache is the user's alone (folders 0700, files 0600); a kept file that
// another user owns or may write, or whose stream is not the font program
// it claims to be, is never used and is made again.
std::optional<FontStream> KeptFontStream(const FontFace& face, const std::array<bool, 256>& used, int level);
void KeepFontStream(const FontFace& face, const std::array<bool, 256>& used, int level,
                    const FontStream& stream);

// The readers of the cache files, on their text (for the fuzz harness and
// the tests):
// The entries and metrics a "fonts" file holds for `environment` (NAME=VALUE
// of the variables fontconfig reads), -1 when it is damaged, stale or made
// for another environment.
int FontCacheEntries(std::string_view text, const std::vector<std::string>& environment);
// The stream a kept subset file holds for `key`, when it is whole and
// inflates to a TrueType program (IsTrueTypeProgram with checksums) of
// `unitsPerEm`.
std::optional<FontStream> ParseKeptSubset(std::string_view text, std::string_view key, int unitsPerEm);
// Whether `program` is a TrueType font program: a table directory within
// its bytes holding the tables a TrueType program needs, with (when
// `checksums`) each table's checksum right, and head's units per em equal
// to `unitsPerEm` unless that is 0.
bool IsTrueTypeProgram(std::string_view program, bool checksums, int unitsPerEm);

}  // namespace platform::pdf
