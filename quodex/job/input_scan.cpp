#include "quodex/job/input_scan.h"

#include <algorithm>
#include <cstring>

#include "platform/dirsearch.h"
#include "platform/files.h"
#include "platform/oem.h"
#include "quodex/settings/settings.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// Offset of the first byte below the blank in [p, p + n), or n. With
// TRACK_HIGH, `high` also gets a non-zero bit when a byte before that offset is
// at or above 0x80.
template <bool TRACK_HIGH>
inline std::size_t FindControl(const unsigned char* p, std::size_t n, unsigned& high) {
  std::size_t i = 0;
#if defined(__SSE2__)
  const __m128i limit = _mm_set1_epi8(31);
  for (; i + 16 <= n; i += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    // v <= 31 (unsigned) exactly where min(v, 31) == v.
    const unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_min_epu8(v, limit), v)));
    const unsigned highMask = TRACK_HIGH ? static_cast<unsigned>(_mm_movemask_epi8(v)) : 0;
    if (mask != 0) {
      // Only the bytes before the control belong to this run.
      if (TRACK_HIGH) high |= highMask & ((mask & (0u - mask)) - 1);
      return i + static_cast<std::size_t>(__builtin_ctz(mask));
    }
    if (TRACK_HIGH) high |= highMask;
  }
#endif
  for (; i < n; ++i) {
    if (p[i] < 32) return i;
    if (TRACK_HIGH) high |= p[i] & 0x80u;
  }
  return n;
}

// Walks the next line of `file`, handing each run of kept bytes to `keep`.
// Returns the terminator (0 at the end of the file). With TRACK_HIGH, `high` is
// non-zero when a kept byte is at or above 0x80.
template <bool TRACK_HIGH, typename Keep>
inline char WalkLine(platform::InputFile& file, Keep&& keep, unsigned& high) {
  while (!file.AtEnd()) {
    const unsigned char* data = file.Data();
    const std::size_t avail = file.Available();
    std::size_t pos = 0;
    while (pos < avail) {
      const std::size_t i = pos + FindControl<TRACK_HIGH>(data + pos, avail - pos, high);
      if (i > pos) keep(data + pos, i - pos);
      if (i == avail) break;
      pos = i + 1;
      const unsigned char c = data[i];
      if (c == '\n' || c == '\f') {
        file.Consume(pos);
        return static_cast<char>(c);
      }
      // Other control characters are dropped; runs of them are passed over here.
      while (pos < avail && data[pos] < 32 && data[pos] != '\n' && data[pos] != '\f') ++pos;
    }
    file.Consume(avail);
  }
  return 0;
}

// Converts the kept bytes of a line to ANSI from the code page of the
// settings; a value that is none of the code pages reads as 437.
void ConvertLine(std::string& line) {
  switch (CodePage) {
    case CODE_PAGE_1252: break;
    case CODE_PAGE_850: MapHighBytes(OEM850_TO_ANSI, line.data(), line.size()); break;
    case CODE_PAGE_UTF8: line.resize(Utf8ToAnsi(line.data(), line.size())); break;
    default: OemToAnsiBuff(line.data(), line.size()); break;
  }
}

// Bytes of a UTF-8 line held at most while it is measured: a longer line is
// counted piece by piece.
constexpr std::size_t UTF8_PIECE = 64 * 1024;

// Counts the characters of `bytes` (UTF-8) up to a sequence that may be
// unfinished at its end, and keeps only that sequence. A byte at or above
// 0xC0 always starts a character, so the count is the same as of the whole.
std::uint64_t CountUtf8Piece(std::string& bytes) {
  std::size_t cut = bytes.size();
  for (std::size_t back = 1; back <= 3 && back <= bytes.size(); ++back) {
    const auto c = static_cast<unsigned char>(bytes[bytes.size() - back]);
    if (c < 0x80) break;
    if (c >= 0xC0) {
      const std::size_t need = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
      if (need > back) cut = bytes.size() - back;
      break;
    }
  }
  const std::uint64_t n = Utf8AnsiLength(bytes.data(), cut);
  bytes.erase(0, cut);
  return n;
}

}  // namespace

void ReadTextLineInto(platform::InputFile& file, std::string& line, char& terminator) {
  line.clear();
  unsigned high = 0;
  // A UTF-8 character takes up to four bytes.
  const std::size_t keep = CodePage == CODE_PAGE_UTF8 ? 4 * LINE_LIMIT : LINE_LIMIT;
  terminator = WalkLine<true>(
      file,
      [&](const unsigned char* p, std::size_t n) {
        if (line.size() < keep)
          line.append(reinterpret_cast<const char*>(p), std::min(n, keep - line.size()));
      },
      high);
  // Every code page takes the bytes below 0x80 as they are: a line without
  // a higher byte needs no conversion.
  if (high != 0) ConvertLine(line);
  if (line.size() > LINE_LIMIT) line.resize(LINE_LIMIT);
}

std::string ReadTextLine(std::int16_t& fileNumber, std::string& terminator) {
  std::string line;
  char t = 0;
  ReadTextLineInto(platform::InputFileAt(fileNumber), line, t);
  terminator = t ? std::string(1, t) : std::string();
  return line;
}

std::int16_t FileExists(const std::string& name) {
  try {
    return platform::FindFirstFile(name) ? VB_TRUE : VB_FALSE;
  } catch (...) {
    return VB_FALSE;
  }
}

std::int32_t GetLongestLine(const std::string& name) {
  try {
    const platform::InputSource input(name);
    return GetLongestLine(input);
  } catch (...) {
    return 0;
  }
}

std::int32_t GetLongestLine(const platform::InputSource& input) {
  std::int16_t n = 0;
  try {
    n = platform::FreeFile();
    platform::OpenForInput(n, input, INPUT_BUFFER_SIZE);
    platform::InputFile& file = platform::InputFileAt(n);
    // Only the lengths matter here. A single-byte code page converts one
    // byte to one character, so the kept bytes are counted, not copied;
    // UTF-8 needs the whole line to count its characters.
    const bool utf8 = CodePage == CODE_PAGE_UTF8;
    const std::uint64_t control = CarriageControl == CARRIAGE_ASA ? 1 : 0;
    std::string line;
    unsigned high = 0;
    std::uint64_t longest = 0;
    while (!file.AtEnd()) {
      std::uint64_t length = 0;
      if (utf8) {
        line.clear();
        high = 0;
        WalkLine<true>(
            file,
            [&](const unsigned char* p, std::size_t k) {
              line.append(reinterpret_cast<const char*>(p), k);
              if (line.size() >= UTF8_PIECE) length += CountUtf8Piece(line);
            },
            high);
        length += high != 0 ? Utf8AnsiLength(line.data(), line.size()) : line.size();
      } else {
        WalkLine<false>(
            file, [&](const unsigned char*, std::size_t k) { length += k; }, high);
      }
      length = length > control ? length - control : 0;
      if (length > longest) longest = length;
    }
    platform::CloseFile(n);
    return longest > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<std::int32_t>(longest);
  } catch (...) {
    if (n > 0) platform::CloseFile(n);
    return 0;
  }
}

std::int16_t ChooseLayout(const std::int16_t& longest) {
  std::int16_t chosen = -1;
  for (std::size_t i = 0; i < Layouts.size(); ++i) {
    if (longest <= Layouts[i].MaxLineSize || Layouts[i].MaxLineSize == 0) {
      chosen = static_cast<std::int16_t>(i);
      break;
    }
  }
  if (chosen == -1) chosen = static_cast<std::int16_t>(Layouts.size() - 1);
  return chosen;
}
