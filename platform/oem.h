// OEM (code page 437) to ANSI (Windows-1252) conversion, one byte to one byte.
#pragma once

#include <cstddef>

// The conversion table: kOemToAnsi[oem] is the ANSI byte.
extern const unsigned char kOemToAnsi[256];

// Converts the zero-terminated `src` into `dst` (which may be `src` itself).
void OemToAnsi(const char* src, char* dst);
// Converts `n` bytes in place.
void OemToAnsiBuff(char* text, std::size_t n);
