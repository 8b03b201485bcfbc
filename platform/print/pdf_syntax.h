// The PDF file syntax the writer uses: numbers, names, references, strings
// and the framing of objects, streams and the cross-reference table, each
// appended to a byte buffer. Nothing here knows pages or fonts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>

namespace platform::pdf {

// The largest magnitude a number in the file takes: a PDF 1.4 reader's limit
// for a real. Every sheet lies well inside it, so a position beyond it (a
// margin of 1e30 inches) stays off the sheet when it is held there.
constexpr double NUMBER_LIMIT = 32767;

// Appends `v` with at most `decimals` (0..4) digits after the point,
// trailing zeros dropped ("12", "7.93", "-0.5"); a value beyond
// NUMBER_LIMIT is written as the limit, and one that is not a number as 0.
void PutNumber(std::string& out, double v, int decimals = 2);
// Appends `v` in decimal.
void PutInt(std::string& out, std::uint64_t v);
// "/name": `name` holds only regular characters.
void PutName(std::string& out, std::string_view name);
// "N 0 R": a reference to object N.
void PutRef(std::string& out, std::uint32_t object);
// "(...)": `s` as a literal string, ( ) \ escaped and controls in octal.
void PutLiteral(std::string& out, std::string_view s);
// A text string for the document information: ASCII as it is, other text
// as UTF-16, read as UTF-8 when it is well-formed UTF-8 and as Windows-1252
// when it is not (a code that Windows-1252 leaves undefined becomes U+FFFD).
void PutTextString(std::string& out, std::string_view s);
// A line's show operator: "(text)Tj\n", or "(text)'\n" when it moves to the
// next line first. Fast for the lines of a listing, which hold no controls.
void PutShowText(std::string& out, std::string_view text, bool nextLine);

// "N 0 obj\n".
void PutObjectStart(std::string& out, std::uint32_t number);
// The dictionary of a deflated stream of `length` bytes, with more entries
// (" /Key value ...") in `extraDict`, up to the "stream" keyword's line end.
void PutStreamStart(std::string& out, std::size_t length, std::string_view extraDict, bool deflated = true);
// What closes a stream's bytes and its object.
inline constexpr std::string_view STREAM_END = "\nendstream\nendobj\n";
// The cross-reference table's head for objects 0 to `count` - 1 with the
// free entry of object 0.
void PutXrefStart(std::string& out, std::uint32_t count);
// One cross-reference entry, 20 bytes: the offset in ten digits.
void PutXrefEntry(std::string& out, std::uint64_t offset);

// Where each object starts in the file, by object number (0: not written).
// Four bytes an object while the file stays below 4 GiB, one more each
// beyond; kept in blocks, so growing never copies the table.
class OffsetTable {
 public:
  void Set(std::uint32_t object, std::uint64_t offset);
  std::uint64_t Get(std::uint32_t object) const;

 private:
  std::deque<std::uint32_t> low_;
  std::deque<std::uint8_t> high_;  // empty until an offset passes 4 GiB
};

}  // namespace platform::pdf
