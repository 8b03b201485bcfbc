// The input scan on arbitrary files.
//
// Input: one byte of settings, then the file. The settings byte picks the
// read buffer of the line reader (1 to 64 bytes, so that lines, runs of
// control characters and terminators straddle its refills), the code page
// and the carriage control. Every combination must end without a fault and
// without the reader standing still; with no carriage control and a single-byte
// code page, the lines read back must carry exactly the file's printable
// bytes, one per line feed or form feed, and the longest of them must be what
// GetLongestLine measured over its own large buffer.
#include <cstdint>
#include <string>

#include "platform/files.h"
#include "quodex/job/input_scan.h"
#include "quodex/settings/settings.h"
#include "tests/fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const unsigned settings = data[0];
  const std::size_t buffer = 1 + (settings & 0x3F);
  static const std::int16_t pages[] = {CODE_PAGE_437, CODE_PAGE_850, CODE_PAGE_1252, CODE_PAGE_UTF8};
  CodePage = pages[(settings >> 6) & 3];
  CarriageControl = (size > 1 && (data[1] & 0x80) && CodePage == CODE_PAGE_437) ? CARRIAGE_ASA : CARRIAGE_NONE;
  const bool exact = CarriageControl == CARRIAGE_NONE && CodePage != CODE_PAGE_UTF8;

  const std::string file = fuzzsupport::Folder().Path("listing.txt");
  fuzzsupport::WriteFile(file, data + 1, size - 1);

  std::uint64_t printable = 0, terminators = 0;
  for (std::size_t i = 1; i < size; ++i) {
    if (data[i] >= 32) ++printable;
    if (data[i] == '\n' || data[i] == '\f') ++terminators;
  }

  const std::int32_t longest = GetLongestLine(file);
  std::int16_t n = platform::FreeFile();
  platform::OpenForInput(n, file, buffer);
  std::uint64_t kept = 0, lines = 0, widest = 0;
  for (;;) {
    std::string terminator;
    const std::string line = ReadTextLine(n, terminator);
    kept += line.size();
    if (line.size() > widest) widest = line.size();
    if (terminator.empty()) break;
    if (terminator != "\n" && terminator != "\f") fuzzsupport::Fail("a line ended by something else");
    // Carriage control may add blank lines (at most a few per line); more
    // than that means the reader does not advance.
    if (++lines > (exact ? terminators : 4 * size + 4)) fuzzsupport::Fail("the reader does not advance");
  }
  platform::CloseFile(n);
  CodePage = CODE_PAGE_437;
  CarriageControl = CARRIAGE_NONE;

  if (exact) {
    if (lines != terminators) fuzzsupport::Fail("lines lost before the end of the file");
    if (kept != printable) fuzzsupport::Fail("the lines do not carry the file's printable bytes");
    if (static_cast<std::uint64_t>(longest) != widest)
      fuzzsupport::Fail("GetLongestLine disagrees with the lines read",
                        std::to_string(longest) + " against " + std::to_string(widest));
  }
  return 0;
}
