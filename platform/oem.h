// The character sets the program handles: the conversion of a sender's
// text to ANSI (Windows-1252) from OEM code page 437 or 850 (one byte to one
// byte) or from UTF-8, and the Unicode code point of each ANSI byte.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// The conversion table: OEM_TO_ANSI[oem] is the ANSI byte.
extern const unsigned char OEM_TO_ANSI[256];

// Converts `n` bytes in place.
void OemToAnsiBuff(char* text, std::size_t n);

// Code page 850 to Windows-1252, built as OEM_TO_ANSI is: a character that
// Windows-1252 has maps to it, the others to their nearest look-alike.
extern const unsigned char OEM850_TO_ANSI[256];

// Replaces each of the `n` bytes of `text` by its entry in `table`. Bytes
// below 0x80 must map to themselves: stretches without a byte at or above
// 0x80 are passed over without looking at the table.
void MapHighBytes(const unsigned char* table, char* text, std::size_t n);

// Decodes the UTF-8 `text` of `n` bytes in place into Windows-1252 and
// returns the new length (never more than `n`). A character that
// Windows-1252 lacks becomes "?"; so does each byte of an invalid or cut-off
// sequence (overlong forms, surrogates and code points above U+10FFFF
// included). U+FEFF, the byte-order mark, has no width and is dropped.
std::size_t Utf8ToAnsi(char* text, std::size_t n);
// The length Utf8ToAnsi gives `text`, without changing it.
std::size_t Utf8AnsiLength(const char* text, std::size_t n);
// The code points of `text`; nothing when it is not well-formed UTF-8 (the
// same strict reading as Utf8ToAnsi's: overlong forms, surrogates, code
// points above U+10FFFF and cut-off sequences are not).
std::optional<std::u32string> Utf8CodePoints(std::string_view text);

// The Windows-1252 byte of a Unicode code point; 0 when the code page has
// none (and for U+0000).
unsigned char UnicodeToAnsi(std::uint32_t code);

// The Unicode code point of a Windows-1252 byte; 0 for the five codes of
// 0x80..0x9F that the code page leaves undefined.
std::uint32_t AnsiToUnicode(unsigned char code);
