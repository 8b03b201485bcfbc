// The input scan on arbitrary files.
//
// Input: one byte of settings, then the file. The settings byte picks the
// read buffer of the line reader (1 to 64 bytes, so that lines, runs of
// control characters and terminators straddle its refills) and the code page;
// the top bit of the second byte the carriage control. For every combination
// the reader returns one line per line feed or form feed and then the end,
// and GetLongestLine, over its own large buffer, measures the longest line
// the reader returns (less the control character in column 1 with ASA
// carriage control). With a single-byte code page, the lines carry exactly
// the file's printable bytes.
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
  CarriageControl = (size > 1 && (data[1] & 0x80)) ? CARRIAGE_ASA : CARRIAGE_NONE;
  const bool singleByte = CodePage != CODE_PAGE_UTF8;
  const std::uint64_t control = CarriageControl == CARRIAGE_ASA ? 1 : 0;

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
    const std::uint64_t width = line.size() > control ? line.size() - control : 0;
    if (width > widest) widest = width;
    if (terminator.empty()) break;
    if (terminator != "\n" && terminator != "\f") fuzzsupport::Fail("a line ended by something else");
    if (++lines > terminators) fuzzsupport::Fail("more lines than terminators: the reader does not advance");
  }
  platform::CloseFile(n);
  CodePage = CODE_PAGE_437;
  CarriageControl = CARRIAGE_NONE;

  if (lines != terminators) fuzzsupport::Fail("lines lost before the end of the file");
  if (singleByte && kept != printable) fuzzsupport::Fail("the lines do not carry the file's printable bytes");
  if (static_cast<std::uint64_t>(longest) != widest)
    fuzzsupport::Fail("GetLongestLine disagrees with the lines read",
                      std::to_string(longest) + " against " + std::to_string(widest));
  return 0;
}
