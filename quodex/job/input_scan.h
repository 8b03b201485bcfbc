// Reading and measuring the input print file, and choosing its layout.
//
// The input is text in the sender's code page (CodePage: OEM 437 unless the
// settings say 850, 1252 or UTF-8): line feed ends a line, form feed ends a
// line and the page, every other character below the blank is dropped, and
// each line is converted to ANSI (Windows-1252). With ASA carriage control
// (CarriageControl) the first character of each line is its spacing control;
// the reader still returns it as part of the line, and the longest line is
// measured without it.
#pragma once

#include <cstdint>
#include <string>

namespace platform {
class InputFile;
class InputSource;
}  // namespace platform

// Size of the read buffer of an input file. The file is read in large blocks
// in one pass; the per-character rules above apply within the blocks. The
// buffer stays below glibc's mmap threshold (128 KiB with its header), so it
// comes from the heap: read() into a freshly mapped block costs several times
// as much. Both passes of a job use the same buffer (platform/files.h).
constexpr std::size_t INPUT_BUFFER_SIZE = 124 * 1024;

// The longest line the reader hands on, in characters: the rest of a longer
// line is read past and dropped, so that a line of any length costs no more
// memory than this. No sheet is that wide even at one point (a 16-bit width
// is what the job stores); the longest line is measured in full all the
// same.
constexpr std::size_t LINE_LIMIT = 32767;

// The next line of open file `fileNumber`; `terminator` becomes "" at the end
// of the file, or the line feed or form feed that ended the line.
std::string ReadTextLine(std::int16_t& fileNumber, std::string& terminator);

// The same into caller-owned storage: `line` is replaced, `terminator` is 0,
// '\n' or '\f'. Raises on a read error.
void ReadTextLineInto(platform::InputFile& file, std::string& line, char& terminator);

// VB_TRUE when a regular, not hidden, file matches `name`.
std::int16_t FileExists(const std::string& name);

// Characters in the longest line after conversion (control characters not
// counted, nor the carriage-control column of an ASA file); 0 for an empty or
// unreadable file.
std::int32_t GetLongestLine(const std::string& name);
// The same of a file the job has opened (read from its start).
std::int32_t GetLongestLine(const platform::InputSource& input);

// The first layout whose MaxLineSize is 0 or at least `longest`; the last
// layout when none is.
std::int16_t ChooseLayout(const std::int16_t& longest);
