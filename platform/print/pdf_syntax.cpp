/*
 * Turns values into PDF text appended to a string the caller owns; the functions do no I/O and
 * keep nothing between calls. PutInt and PutLiteral serve several of the others, while PutShowText
 * has a fast path of its own and falls back to PutLiteral on a control character. OffsetTable does
 * keep state: it takes offsets as objects are written and gives them back for the cross-reference
 * entries.
 */
#include "platform/print/pdf_syntax.h"

#include "platform/oem.h"
#include "platform/rounding.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace platform::pdf {
namespace {

// Bytes that must be escaped inside a literal string: ( ) \ and controls.
struct EscapeTable {
  bool escape[256]{};
  constexpr EscapeTable() {
    for (int c = 0; c < 32; ++c) escape[c] = true;
    escape[static_cast<int>('(')] = escape[static_cast<int>(')')] = escape[static_cast<int>('\\')] = true;
  }
};
constexpr EscapeTable ESCAPE;

}  // namespace

void PutNumber(std::string& out, double v, int decimals) {
  static constexpr double SCALE[] = {1, 10, 100, 1000, 10000};
  const double scale = SCALE[decimals];
  // NaN is dealt with first, since clamp lets it through and its conversion to an integer is
  // undefined. After the clamp the product is at most 32767 * 10000.
  if (std::isnan(v)) v = 0;
  v = std::clamp(v, -NUMBER_LIMIT, NUMBER_LIMIT);
  // All digits come from one rounded integer, so carries and the sign come out right: with 2
  // decimals, 7.999 is 800 and gives "8", and -0.001 is 0 and gets no minus.
  long long n = static_cast<long long>(RoundHalfAway(v * scale));
  if (n < 0) {
    out += '-';
    n = -n;
  }
  const long long whole = n / static_cast<long long>(scale);
  long long frac = n % static_cast<long long>(scale);
  char buf[32];
  int len = 0;
  long long w = whole;
  do {
    buf[len++] = static_cast<char>('0' + w % 10);
    w /= 10;
  } while (w > 0);
  while (len > 0) out += buf[--len];
  if (frac != 0) {
    int digits = decimals;
    // Trailing zeros go, leading ones stay: frac 50 becomes 5 in one digit, ".5", while frac 5
    // keeps two digits, ".05".
    while (frac % 10 == 0) {
      frac /= 10;
      --digits;
    }
    char f[8];
    for (int i = digits - 1; i >= 0; --i) {
      f[i] = static_cast<char>('0' + frac % 10);
      frac /= 10;
    }
    out += '.';
    out.append(f, static_cast<std::size_t>(digits));
  }
}

void PutInt(std::string& out, std::uint64_t v) {
  char buf[24];
  int len = 0;
  do {
    buf[len++] = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v > 0);
  while (len > 0) out += buf[--len];
}

void PutName(std::string& out, std::string_view name) {
  out += '/';
  out += name;
}

void PutRef(std::string& out, std::uint32_t object) {
  PutInt(out, object);
  out += " 0 R";
}

void PutLiteral(std::string& out, std::string_view s) {
  out += '(';
  std::size_t start = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (!ESCAPE.escape[c]) continue;
    out.append(s.data() + start, i - start);
    out += '\\';
    // Three octal digits even for small codes, so that a digit after the escape is not read as
    // part of it: a line feed before "1" gives \0121.
    if (c < 32) {
      out += static_cast<char>('0' + (c >> 6));
      out += static_cast<char>('0' + ((c >> 3) & 7));
      out += static_cast<char>('0' + (c & 7));
    } else {
      out += static_cast<char>(c);
    }
    start = i + 1;
  }
  out.append(s.data() + start, s.size() - start);
  out += ')';
}

void PutTextString(std::string& out, std::string_view s) {
  bool ascii = true;
  for (char c : s) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
  if (ascii) {
    PutLiteral(out, s);
    return;
  }
  // A name that is not UTF-8 is the program's own ANSI text (Windows-1252).
  std::u32string codes;
  if (auto utf8 = Utf8CodePoints(s)) {
    codes = std::move(*utf8);
  } else {
    for (char c : s) {
      const std::uint32_t u = AnsiToUnicode(static_cast<unsigned char>(c));
      codes.push_back(u == 0 && c != 0 ? 0xFFFD : u);
    }
  }
  static constexpr char HEX[] = "0123456789ABCDEF";
  auto unit = [&](std::uint32_t u) {
    for (int shift = 12; shift >= 0; shift -= 4) out += HEX[(u >> shift) & 15];
  };
  out += "<FEFF";
  for (std::uint32_t u : codes) {
    // Codes past 16 bits become a surrogate pair: U+1F600 less 0x10000 is 0xF600, whose upper bits
    // give D83D and lower ten DE00.
    if (u >= 0x10000) {
      u -= 0x10000;
      unit(0xD800 + (u >> 10));
      unit(0xDC00 + (u & 0x3FF));
    } else {
      unit(u);
    }
  }
  out += '>';
}

void PutShowText(std::string& out, std::string_view text, bool nextLine) {
  // The string, escaped, in one pass. Lines of the input hold no control
  // characters; any other caller's take the slower way.
  const std::size_t at = out.size();
  // The worst case is two bytes for each byte of text and five for the brackets and operator. The
  // writes through `to` rely on this bound; the last resize cuts off what is left over.
  out.resize(at + 2 * text.size() + 8);
  char* to = out.data() + at;
  *to++ = '(';
  bool control = false;
  std::size_t i = 0;
  const std::size_t n = text.size();
  const char* in = text.data();
#if defined(__SSE2__)
  // Sixteen bytes at a time while none of them needs escaping.
  const __m128i open = _mm_set1_epi8('('), close = _mm_set1_epi8(')'), back = _mm_set1_epi8('\\');
  const __m128i low = _mm_set1_epi8(31);
  for (; i + 16 <= n; i += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
    // The unsigned minimum with 31 equals the byte for 0 to 31 alone; a signed compare would also
    // catch bytes from 128 up. A block with a hit is not stored: the byte loop takes over from its
    // start to the end of the text.
    const __m128i special =
        _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, open), _mm_cmpeq_epi8(v, close)),
                     _mm_or_si128(_mm_cmpeq_epi8(v, back), _mm_cmpeq_epi8(_mm_min_epu8(v, low), v)));
    if (_mm_movemask_epi8(special) != 0) break;
    _mm_storeu_si128(reinterpret_cast<__m128i*>(to), v);
    to += 16;
  }
#endif
  for (; i < n; ++i) {
    const unsigned char c = static_cast<unsigned char>(in[i]);
    if (ESCAPE.escape[c]) [[unlikely]] {
      if (c < 32) {
        control = true;
        break;
      }
      *to++ = '\\';
    }
    *to++ = static_cast<char>(c);
  }
  if (control) [[unlikely]] {
    // An octal escape takes four bytes, more than the bound above allows, so the partial string is
    // dropped and written anew.
    out.resize(at);
    PutLiteral(out, text);
    out += nextLine ? "'\n" : "Tj\n";
    return;
  }
  *to++ = ')';
  if (nextLine) {
    *to++ = '\'';
  } else {
    *to++ = 'T';
    *to++ = 'j';
  }
  *to++ = '\n';
  out.resize(static_cast<std::size_t>(to - out.data()));
}

void PutObjectStart(std::string& out, std::uint32_t number) {
  PutInt(out, number);
  out += " 0 obj\n";
}

void PutStreamStart(std::string& out, std::size_t length, std::string_view extraDict, bool deflated) {
  out += "<< /Length ";
  PutInt(out, length);
  if (deflated) out += " /Filter /FlateDecode";
  out += extraDict;
  out += " >>\nstream\n";
}

void PutXrefStart(std::string& out, std::uint32_t count) {
  out += "xref\n0 ";
  PutInt(out, count);
  out += "\n0000000000 65535 f \n";
}

void PutXrefEntry(std::string& out, std::uint64_t offset) {
  char entry[24];
  std::snprintf(entry, sizeof entry, "%010llu 00000 n \n", static_cast<unsigned long long>(offset));
  // Readers find an entry by multiplying its number by 20, so the length must not vary.
  out.append(entry, 20);
}

void OffsetTable::Set(std::uint32_t object, std::uint64_t offset) {
  if (low_.size() <= object) low_.resize(object + 1, 0);
  low_[object] = static_cast<std::uint32_t>(offset);
  // The classic cross-reference table holds ten digits: 40 bits suffice.
  const auto high = static_cast<std::uint8_t>(offset >> 32);
  // Once the high table exists, each Set stores its high byte, even 0, so an object set again
  // keeps no old one. 0x100000010 is held as 0x10 and 1.
  if (high != 0 || !high_.empty()) {
    if (high_.size() < low_.size()) high_.resize(low_.size(), 0);
    high_[object] = high;
  }
}

std::uint64_t OffsetTable::Get(std::uint32_t object) const {
  if (object >= low_.size()) return 0;
  const std::uint64_t high = object < high_.size() ? high_[object] : 0;
  return high << 32 | low_[object];
}

}  // namespace platform::pdf
