// The font cache's readers on arbitrary bytes: what they take from a cache
// file goes into documents unseen, so a damaged or forged file must be
// refused, never crash or hang them.
//
// Input: one byte that picks the reader, then its bytes:
//   0  the text of a "fonts" file (its "env" line as ENVIRONMENT below);
//   1  a kept subset's stream: the harness writes the header for KEY with
//      the program length of the next four bytes (little-endian, below
//      1 MiB) and the stream's own length, so that the inflating and the
//      font checks are reached;
//   2  a kept subset file as it stands (header and stream);
//   3  a font program for the TrueType check itself.
// Promises: a subset that is taken claims a program of exactly the length
// it inflates to, and that program passes the TrueType check.
#include <libdeflate.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "platform/print/pdf_font.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

const std::vector<std::string> ENVIRONMENT = {"HOME=/fuzz"};
constexpr std::string_view KEY = "quodex subset 2\t/fuzz/font.ttf\t0\t1:2:3.4\tcodes\tzlib 6";
constexpr int UNITS_PER_EM = 2048;

void CheckTaken(const platform::pdf::FontStream& stream) {
  std::string program(stream.length, '\0');
  libdeflate_decompressor* d = libdeflate_alloc_decompressor();
  std::size_t got = 0;
  const auto r = libdeflate_zlib_decompress(d, stream.deflated.data(), stream.deflated.size(), program.data(),
                                            program.size(), &got);
  libdeflate_free_decompressor(d);
  if (r != LIBDEFLATE_SUCCESS || got != stream.length)
    fuzzsupport::Fail("a kept subset was taken whose stream does not inflate to its length");
  if (!platform::pdf::IsTrueTypeProgram(program, true, UNITS_PER_EM))
    fuzzsupport::Fail("a kept subset was taken that is no TrueType program");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
  switch (data[0] % 4) {
    case 0: platform::pdf::FontCacheEntries(rest, ENVIRONMENT); break;
    case 1: {
      if (rest.size() < 4) return 0;
      std::uint32_t length = 0;
      for (int i = 3; i >= 0; --i) length = length << 8 | static_cast<unsigned char>(rest[i]);
      length %= 1u << 20;
      const std::string_view stream = rest.substr(4);
      const std::string text = std::string(KEY) + "\t" + std::to_string(length) + "\t" +
                               std::to_string(stream.size()) + "\n" + std::string(stream);
      if (auto taken = platform::pdf::ParseKeptSubset(text, KEY, UNITS_PER_EM)) CheckTaken(*taken);
      break;
    }
    case 2:
      if (auto taken = platform::pdf::ParseKeptSubset(rest, KEY, UNITS_PER_EM)) CheckTaken(*taken);
      break;
    default:
      platform::pdf::IsTrueTypeProgram(rest, (data[0] & 4) != 0, (data[0] & 8) ? UNITS_PER_EM : 0);
      break;
  }
  return 0;
}
