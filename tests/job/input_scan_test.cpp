#include <gtest/gtest.h>
#include <iconv.h>
#include <malloc.h>
#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <optional>

#include "platform/errors.h"
#include "platform/files.h"
#include "platform/oem.h"
#include "quodex/job/input_scan.h"
#include "quodex/settings/settings.h"
#include "quodex/settings/settings_io.h"
#include "tests/support/support.h"

using testsupport::TempDir;
using testsupport::WriteFile;

namespace {

struct Line {
  std::string text, terminator;
  bool operator==(const Line&) const = default;
};

std::vector<Line> ReadAll(const std::string& bytes, std::size_t bufferSize) {
  TempDir dir;
  WriteFile(dir / "in.txt", bytes);
  std::int16_t n = platform::FreeFile();
  platform::OpenForInput(n, dir / "in.txt", bufferSize);
  std::vector<Line> lines;
  while (!platform::InputFileAt(n).AtEnd()) {
    Line l;
    l.text = ReadTextLine(n, l.terminator);
    lines.push_back(l);
  }
  platform::CloseFile(n);
  return lines;
}

// The lines of `bytes`, read with the job's buffer; a small buffer, which
// crosses block ends everywhere, must give the same.
std::vector<Line> ReadAll(const std::string& bytes) {
  const auto lines = ReadAll(bytes, INPUT_BUFFER_SIZE);
  EXPECT_EQ(ReadAll(bytes, 7), lines) << "with a 7-byte buffer";
  return lines;
}

// The sender's settings for the length of a test.
struct SenderSettings {
  SenderSettings(std::int16_t codePage, std::int16_t carriage = CARRIAGE_NONE) {
    CodePage = codePage;
    CarriageControl = carriage;
  }
  ~SenderSettings() {
    CodePage = CODE_PAGE_437;
    CarriageControl = CARRIAGE_NONE;
  }
};

// `bytes` converted by the system's iconv; nothing when it cannot.
std::optional<std::string> Iconv(const char* from, const char* to, const std::string& bytes) {
  iconv_t cd = iconv_open(to, from);
  if (cd == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
  std::string in = bytes, out(bytes.size() * 4 + 8, '\0');
  char* ip = in.data();
  char* op = out.data();
  std::size_t il = in.size(), ol = out.size();
  const std::size_t r = iconv(cd, &ip, &il, &op, &ol);
  iconv_close(cd);
  if (r == static_cast<std::size_t>(-1) || il != 0) return std::nullopt;
  out.resize(out.size() - ol);
  return out;
}

TEST(ReadTextLine, SplitsAtLineFeedAndFormFeedAndDropsOtherControls) {
  EXPECT_EQ(ReadAll("AB\r\nCD\fEF"), (std::vector<Line>{{"AB", "\n"}, {"CD", "\f"}, {"EF", ""}}));
  EXPECT_EQ(ReadAll("\fX\n"), (std::vector<Line>{{"", "\f"}, {"X", "\n"}}));
  EXPECT_EQ(ReadAll("a\n\nb\n"), (std::vector<Line>{{"a", "\n"}, {"", "\n"}, {"b", "\n"}}));
  EXPECT_EQ(ReadAll("one\ttwo\n"), (std::vector<Line>{{"onetwo", "\n"}}));
  EXPECT_EQ(ReadAll("a\rb\rc"), (std::vector<Line>{{"abc", ""}})) << "carriage returns alone join the lines";
  EXPECT_EQ(ReadAll("  x  \x01\x1b\x7f\n"), (std::vector<Line>{{"  x  \x7f", "\n"}}));
  EXPECT_EQ(ReadAll("0123456789abcdefghij0123456789\n"),
            (std::vector<Line>{{"0123456789abcdefghij0123456789", "\n"}}));
  EXPECT_TRUE(ReadAll("").empty());
}

TEST(ReadTextLine, ConvertsOemToAnsi) {
  // u-umlaut, A-umlaut, box drawing horizontal and vertical, a shade, pound sign
  EXPECT_EQ(ReadAll("\x81\x8e\xc4\xb3\xb0\x9c\n"), (std::vector<Line>{{"\xfc\xc4-|#\xa3", "\n"}}));
  EXPECT_EQ(OEM_TO_ANSI[0xE1], 0xDF);  // sharp s
  EXPECT_EQ(OEM_TO_ANSI[0xA0], 0xE1);  // a acute
  for (int c = 32; c < 128; ++c) EXPECT_EQ(OEM_TO_ANSI[c], c);
}

TEST(ReadTextLine, ConvertsFromTheSendersCodePage) {
  const struct {
    std::int16_t codePage;
    std::string bytes, ansi;
  } cases[] = {
      // 437: letters, box drawing, a shade (the table of today).
      {CODE_PAGE_437, "Z\x81rich \x9B \xC4\xB3\xB0 \xE1", "Z\xFCrich \xA2 -|# \xDF"},
      // 850: the same bytes where 437 and 850 agree, its own letters where
      // they differ (0x9B o-slash, not the cent sign), look-alikes for what
      // Windows-1252 lacks (dotless i, double low line, black square).
      {CODE_PAGE_850, "Z\x81rich \x9B\x9D \xC4\xB3\xB0 \xE1", "Z\xFCrich \xF8\xD8 -|# \xDF"},
      {CODE_PAGE_850, "\xB5\xC6\xD0\xE7\xF3\xD5\xF2\xFE\xFF", "\xC1\xE3\xF0\xFE\xBEi_#\xA0"},
      // 1252: bytes as they are.
      {CODE_PAGE_1252, "Caf\xE9 \x80 \x81\x9F\xFF", "Caf\xE9 \x80 \x81\x9F\xFF"},
      // UTF-8: decoded; outside Windows-1252 "?".
      {CODE_PAGE_UTF8, "Caf\xC3\xA9 \xE2\x82\xAC \xC5\x93 \xE2\x80\x94", "Caf\xE9 \x80 \x9C \x97"},
      {CODE_PAGE_UTF8,
       "\xC5\x81\xC3\xB3"
       "d\xC5\xBA \xF0\x9F\x98\x80 \xC2\x85",
       "?\xF3"
       "d? ? ?"},
      // A byte-order mark has no width: gone, at the start and inside.
      {CODE_PAGE_UTF8,
       "\xEF\xBB\xBF"
       "1A\xEF\xBB\xBF"
       "B",
       "1AB"},
      // UTF-8: "?" for each byte of a bad sequence.
      {CODE_PAGE_UTF8, "a\xC3(b", "a?(b"},                     // lead byte without continuation
      {CODE_PAGE_UTF8, "\x80\xBF", "??"},                      // stray continuation bytes
      {CODE_PAGE_UTF8, "\xC0\xAF\xE0\x80\xAF", "?????"},       // overlong forms
      {CODE_PAGE_UTF8, "\xED\xA0\x80", "???"},                 // a surrogate
      {CODE_PAGE_UTF8, "\xF4\x90\x80\x80\xF5\xFF", "??????"},  // above U+10FFFF, never-used bytes
      {CODE_PAGE_UTF8, "\xE2\x82\n\xC3", "?\?|?"},             // cut at a line end and at the end
      {CODE_PAGE_UTF8, "x\xE2\t\x82\xAC", "x\x80"},            // a dropped tab joins the bytes around it
      // Lines longer than a 16-byte stretch, high bytes before and after
      // dropped controls and line ends.
      {CODE_PAGE_437, "0123456789abcdef0123\x81|\r\x84x\n\x94" + std::string(40, '-') + "\x99\r\n",
       "0123456789abcdef0123\xFC|\xE4x|\xF6" + std::string(40, '-') + "\xD6"},
      {CODE_PAGE_UTF8,
       std::string(17, 'a') + "\xC3\xA9\n" + std::string(31, 'b') + "\xE2\x82\xAC" + std::string(15, 'c'),
       std::string(17, 'a') + "\xE9|" + std::string(31, 'b') + "\x80" + std::string(15, 'c')},
  };
  for (const auto& c : cases) {
    SenderSettings sender(c.codePage);
    std::string got;
    for (const Line& l : ReadAll(c.bytes)) got += (got.empty() ? "" : "|") + l.text;
    EXPECT_EQ(got, c.ansi) << "code page " << c.codePage << ": " << testing::PrintToString(c.bytes);
  }
}

TEST(CodePages, SingleByteTablesAgreeWithIconvWhereWindows1252HasTheCharacter) {
  const std::pair<const char*, const unsigned char*> tables[] = {{"CP437", OEM_TO_ANSI},
                                                                 {"CP850", OEM850_TO_ANSI}};
  for (const auto& [name, table] : tables) {
    int lookAlikes = 0;
    for (int b = 0; b < 256; ++b) {
      const auto expected = Iconv(name, "WINDOWS-1252", std::string(1, static_cast<char>(b)));
      if (expected) {
        EXPECT_EQ(table[b], static_cast<unsigned char>((*expected)[0])) << name << " byte " << b;
      } else {
        EXPECT_GE(table[b], 0x20) << name << " byte " << b << ": a printable look-alike";
        ++lookAlikes;
      }
    }
    EXPECT_GT(lookAlikes, 0) << name << ": iconv answered";
  }
}

TEST(CodePages, Utf8DecodingAgreesWithIconv) {
  // Every code point of the first planes and a sample of the rest, alone and
  // between ASCII letters.
  for (std::uint32_t code = 0x20; code <= 0x10FFFF; code += code < 0x3000 ? 1 : 97) {
    if (code >= 0xD800 && code <= 0xDFFF) continue;
    std::string utf32(4, '\0');
    for (int k = 0; k < 4; ++k) utf32[k] = static_cast<char>((code >> (8 * k)) & 0xFF);
    const std::string utf8 = Iconv("UTF-32LE", "UTF-8", utf32).value();
    // (iconv drops the invisible tag characters and U+FEFF; both give "?"
    // here, the mark nothing.)
    std::string expected = Iconv("UTF-32LE", "WINDOWS-1252", utf32).value_or("?");
    if (expected.empty()) expected = code == 0xFEFF ? "" : "?";
    std::string text = "a" + utf8 + "b";
    text.resize(Utf8ToAnsi(text.data(), text.size()));
    ASSERT_EQ(text, "a" + expected + "b") << std::hex << code;
    ASSERT_EQ(Utf8AnsiLength(utf8.data(), utf8.size()), expected.size()) << std::hex << code;
  }
}

TEST(GetLongestLine, CountsKeptCharacters) {
  TempDir dir;
  const struct {
    std::string bytes;
    std::int32_t longest;
  } cases[] = {{"", 0},
               {"\n\r\n\r\r\n", 0},
               {std::string(80, 'a') + "\r\n" + std::string(132, 'b') + "\n" + std::string(40, 'c'), 132},
               {"a\tb  \n", 4},
               {"\f\f\f" + std::string(300, 'x'), 300},
               {std::string(100000, 'y'), 100000}};
  for (const auto& c : cases) {
    WriteFile(dir / "f", c.bytes);
    EXPECT_EQ(GetLongestLine(dir / "f"), c.longest);
  }
  EXPECT_EQ(GetLongestLine(dir / "missing"), 0);
  EXPECT_EQ(GetLongestLine(dir.path()), 0) << "a directory reads as nothing";
  EXPECT_EQ(platform::FreeFile(), 1) << "every file is closed again";
}

TEST(GetLongestLine, CountsConvertedCharactersWithoutTheControlColumn) {
  TempDir dir;
  const std::string wide(100, 'w');
  const struct {
    std::int16_t codePage, carriage;
    std::string bytes;
    std::int32_t longest;
  } cases[] = {
      {CODE_PAGE_437, CARRIAGE_NONE, "1" + wide + "\n", 101},
      {CODE_PAGE_437, CARRIAGE_ASA, "1" + wide + "\n", 100},  // the printed width
      {CODE_PAGE_437, CARRIAGE_ASA, "1\n+\n\n0\n", 0},        // only controls and an empty line
      {CODE_PAGE_437, CARRIAGE_ASA, "1AB\f-CDE\r\n", 3},
      {CODE_PAGE_850, CARRIAGE_ASA, " \x81\x9B\x9D\n", 3},
      {CODE_PAGE_1252, CARRIAGE_NONE, "\xE9\xE9\n", 2},
      {CODE_PAGE_UTF8, CARRIAGE_NONE, "Z\xC3\xBCrich \xE2\x82\xAC\n", 8},  // 11 bytes
      {CODE_PAGE_UTF8, CARRIAGE_ASA, "\xC3\xBCxy\n", 2},                   // a two-byte control character
      {CODE_PAGE_UTF8, CARRIAGE_NONE, "\xF0\x9F\x98\x80\xE2\x82", 3},      // a "?" each: 1 + 2
      {CODE_PAGE_UTF8, CARRIAGE_ASA, std::string(200000, 'x') + "\xC3", 200000},
  };
  for (const auto& c : cases) {
    SenderSettings sender(c.codePage, c.carriage);
    WriteFile(dir / "f", c.bytes);
    EXPECT_EQ(GetLongestLine(dir / "f"), c.longest)
        << c.codePage << "/" << c.carriage << ": " << c.bytes.substr(0, 40);
  }
  // The layout sees the printed width: 101 columns with ASA are 100 printed
  // characters, which the first layout takes.
  IniPath = dir / "none.INI";
  ResetSettingsModel();
  LoadSettings();
  SenderSettings sender(CODE_PAGE_437, CARRIAGE_ASA);
  WriteFile(dir / "f", "1" + wide + "\n");
  std::int16_t longest = static_cast<std::int16_t>(GetLongestLine(dir / "f"));
  EXPECT_EQ(ChooseLayout(longest), 0);
}

TEST(InputFile, OneHeapBufferServesBothPasses) {
  TempDir dir;
  WriteFile(dir / "f", std::string(300000, 'x') + "\n");
  std::int16_t n = platform::FreeFile();
  platform::OpenForInput(n, dir / "f", INPUT_BUFFER_SIZE);
  const unsigned char* first = platform::InputFileAt(n).Data();  // the buffer's start: nothing read yet
  // glibc marks a block that has a mapping of its own in the size word before
  // it (bit 1, IS_MMAPPED).
  std::size_t header = 0;
  std::memcpy(&header, first - sizeof header, sizeof header);
  EXPECT_EQ(header & 2, 0u) << "the buffer comes from the heap";
  EXPECT_GE(malloc_usable_size(const_cast<unsigned char*>(first)), INPUT_BUFFER_SIZE);
  platform::CloseFile(n);
  platform::OpenForInput(n, dir / "f", INPUT_BUFFER_SIZE);
  EXPECT_EQ(platform::InputFileAt(n).Data(), first) << "the second pass takes the first pass's buffer";
  platform::CloseFile(n);
}

// A line of any length costs no more than the line limit: the reader hands
// on its first LINE_LIMIT characters and goes on with the next line.
TEST(ReadTextLine, HandsOnAtMostTheLineLimit) {
  const std::string x(40000, 'x');
  std::string eAcute;
  for (int i = 0; i < 40000; ++i) eAcute += "\xC3\xA9";
  const struct {
    std::int16_t codePage;
    std::string bytes;
    std::string first;
  } cases[] = {
      {CODE_PAGE_437, x + "\nnext\f", std::string(LINE_LIMIT, 'x')},
      {CODE_PAGE_437, std::string(LINE_LIMIT, 'y') + "\nnext\f", std::string(LINE_LIMIT, 'y')},
      {CODE_PAGE_UTF8, eAcute + "\nnext\f", std::string(LINE_LIMIT, '\xE9')},
      {CODE_PAGE_UTF8, x + "\xC3\xA9\nnext\f", std::string(LINE_LIMIT, 'x')},
  };
  for (const auto& c : cases) {
    SenderSettings sender(c.codePage);
    const auto lines = ReadAll(c.bytes);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], (Line{c.first, "\n"}));
    EXPECT_EQ(lines[1], (Line{"next", "\f"}));
  }
}

// A UTF-8 line longer than the reader holds at once is counted piece by
// piece, with the same result as the whole line: sequences across the
// pieces' ends, bytes that start no character, byte-order marks and dropped
// control characters inside a sequence included.
TEST(GetLongestLine, CountsAUtf8LineOfAnyLengthAsAWhole) {
  SenderSettings sender(CODE_PAGE_UTF8);
  TempDir dir;
  const std::string pieces[] = {"a",        "\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80", "\xEF\xBB\xBF",
                                "\xE0\x41", "\x80",     "\xC3\r\xA9",   "\xF4\x90\x80\x80", "\xED\xA0\x80"};
  for (std::size_t shift = 0; shift < 4; ++shift) {
    SCOPED_TRACE(shift);
    std::string line(shift, 's');
    for (std::size_t i = 0; line.size() < 300000; ++i) line += pieces[(i * 7 + shift) % std::size(pieces)];
    std::string kept;
    for (const char c : line)
      if (c != '\r') kept += c;
    WriteFile(dir / "f", "short\n" + line + "\nshort again\n");
    EXPECT_EQ(GetLongestLine(dir / "f"), static_cast<std::int32_t>(Utf8AnsiLength(kept.data(), kept.size())));
  }
}

// The job opens its file once: only a regular file, never through a link,
// and every pass reads the file it opened, whatever becomes of its name.
TEST(InputSource, OpensOnlyARegularFileAndEveryPassReadsIt) {
  TempDir dir;
  WriteFile(dir / "real.txt", "the file\n");
  std::filesystem::create_symlink(dir / "real.txt", dir / "link.txt");
  mkfifo((dir / "fifo").c_str(), 0600);
  const struct {
    std::string path;
    int error;  // 0: opened
  } cases[] = {{dir / "real.txt", 0},           {dir / "link.txt", ERR_PATH_ACCESS},
               {dir / "fifo", ERR_PATH_ACCESS}, {dir.path(), ERR_PATH_ACCESS},
               {"/dev/zero", ERR_PATH_ACCESS},  {dir / "missing", ERR_FILE_NOT_FOUND}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    int error = 0;
    try {
      platform::InputSource input(c.path);
    } catch (const RuntimeError& e) {
      error = e.number();
    }
    EXPECT_EQ(error, c.error);
    if (c.error != 0) {
      EXPECT_EQ(GetLongestLine(c.path), 0);
    }
  }

  // Measured, then replaced under its name by a wider file: the second pass
  // still reads the file the first one measured.
  const platform::InputSource input(dir / "real.txt");
  EXPECT_EQ(GetLongestLine(input), 8);
  WriteFile(dir / "other.txt", std::string(500, 'w') + "\n");
  std::filesystem::rename(dir / "other.txt", dir / "real.txt");
  EXPECT_EQ(GetLongestLine(input), 8);
  const std::int16_t n = platform::FreeFile();
  platform::OpenForInput(n, input, INPUT_BUFFER_SIZE);
  std::string line;
  char terminator = 0;
  ReadTextLineInto(platform::InputFileAt(n), line, terminator);
  EXPECT_EQ(line, "the file");
  platform::CloseFile(n);
}

TEST(FileExists, MatchesRegularVisibleFilesOnly) {
  TempDir dir;
  WriteFile(dir / "job1.txt", "x");
  WriteFile(dir / ".hidden", "x");
  WriteFile(dir / "ro.txt", "x");
  chmod((dir / "ro.txt").c_str(), 0444);
  mkdir((dir / "sub").c_str(), 0755);
  EXPECT_EQ(FileExists(dir / "job1.txt"), VB_TRUE);
  EXPECT_EQ(FileExists(dir / "ro.txt"), VB_TRUE);
  EXPECT_EQ(FileExists(dir / "job?.txt"), VB_TRUE);
  EXPECT_EQ(FileExists(dir / "*.txt"), VB_TRUE);
  EXPECT_EQ(FileExists(dir / ".hidden"), VB_FALSE);
  EXPECT_EQ(FileExists(dir / "sub"), VB_FALSE);
  EXPECT_EQ(FileExists(dir / "missing"), VB_FALSE);
  EXPECT_EQ(FileExists("/dev/null"), VB_FALSE);
  EXPECT_EQ(FileExists(""), VB_FALSE);
  EXPECT_EQ(FileExists(dir / "nodir/x"), VB_FALSE);
}

TEST(ChooseLayout, FirstLayoutThatTakesTheWidth) {
  TempDir dir;
  IniPath = dir / "none.INI";
  ResetSettingsModel();
  LoadSettings();
  const std::pair<std::int16_t, std::int16_t> defaults[] = {{0, 0},   {1, 0},   {100, 0}, {101, 1},
                                                            {132, 1}, {150, 1}, {151, 2}, {500, 2}};
  for (auto [longest, index] : defaults) EXPECT_EQ(ChooseLayout(longest), index) << longest;
  Layouts[2].MaxLineSize = 160;
  EXPECT_EQ(ChooseLayout(500), 2) << "no layout fits: the last one";
  Layouts[0].MaxLineSize = 0;
  EXPECT_EQ(ChooseLayout(500), 0) << "a limit of 0 takes every file";
}

}  // namespace
