// The character sets the program handles: OEM (code page 437) to ANSI
// (Windows-1252) conversion, one byte to one byte, and the Unicode code
// point of each ANSI byte.
#pragma once

#include <cstddef>
#include <cstdint>

// The conversion table: kOemToAnsi[oem] is the ANSI byte.
extern const unsigned char kOemToAnsi[256];

// Converts `n` bytes in place.
void OemToAnsiBuff(char* text, std::size_t n);

// The Unicode code point of a Windows-1252 byte; 0 for the five codes of
// 0x80..0x9F that the code page leaves undefined.
std::uint32_t AnsiToUnicode(unsigned char code);
