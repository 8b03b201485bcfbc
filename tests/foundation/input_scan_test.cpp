/*
 * Checks how job files are read and how a layout is picked for them. ReadAll turns a file's bytes
 * into the lines and terminators the reader returned, so the line tests compare whole lists. The
 * last test fills the global settings model from a path with no file behind it, then changes
 * limits that ChooseLayout reads.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "platform/files.h"
#include "platform/oem.h"
#include "quodex/job/input_scan.h"
#include "quodex/settings/settings.h"
#include "quodex/settings/settings_io.h"
#include "tests/support/support.h"

using testsupport::TempDir;
using testsupport::WriteFile;

namespace {

// An empty terminator marks text that ran to the end of the file with no line feed or form feed
// after it.
struct Line {
  std::string text, terminator;
  bool operator==(const Line&) const = default;
};

std::vector<Line> ReadAll(const std::string& bytes) {
  TempDir dir;
  WriteFile(dir / "in.txt", bytes);
  std::int16_t n = platform::FreeFile();
  platform::OpenForInput(n, dir / "in.txt", 7);  // a small buffer crosses block ends
  std::vector<Line> lines;
  // The end is tested before each read, so an empty file gives no line at all and a closing line
  // feed no extra empty one.
  while (!platform::InputFileAt(n).AtEnd()) {
    Line l;
    l.text = ReadTextLine(n, l.terminator);
    lines.push_back(l);
  }
  platform::CloseFile(n);
  return lines;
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

// Byte C4 occurs on both sides: as input it is a box line and becomes '-', as output it is what 8E
// became. Converting twice would therefore damage the text.
TEST(ReadTextLine, ConvertsOemToAnsi) {
  // u-umlaut, A-umlaut, box drawing horizontal and vertical, a shade, pound sign
  EXPECT_EQ(ReadAll("\x81\x8e\xc4\xb3\xb0\x9c\n"), (std::vector<Line>{{"\xfc\xc4-|#\xa3", "\n"}}));
  EXPECT_EQ(kOemToAnsi[0xE1], 0xDF);  // sharp s
  EXPECT_EQ(kOemToAnsi[0xA0], 0xE1);  // a acute
  for (int c = 32; c < 128; ++c) EXPECT_EQ(kOemToAnsi[c], c);
}

TEST(GetLongestLine, CountsKeptCharacters) {
  TempDir dir;
  // Widths count what the reader keeps: in the fourth case the tab is dropped, leaving a, b and
  // two trailing blanks, hence 4. The last width, 100000, is beyond a 16-bit integer.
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
  // With the last limit at 160, a width of 500 is over every limit (100, 150 and 160), so index 2
  // comes from the fallback.
  Layouts[2].MaxLineSize = 160;
  EXPECT_EQ(ChooseLayout(500), 2) << "no layout fits: the last one";
  // The first layout that fits wins, so an unlimited one at index 0 hides those after it.
  Layouts[0].MaxLineSize = 0;
  EXPECT_EQ(ChooseLayout(500), 0) << "a limit of 0 takes every file";
}

}  // namespace
