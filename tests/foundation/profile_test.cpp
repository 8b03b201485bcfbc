/*
 * Pins down the INI reader and writer by the bytes they leave and the values they give back. Tests
 * work in a temporary folder of their own and compare the file's whole text or read keys through
 * Get, whose default DEF tells an absent key from an empty one. Some also count the folder's
 * entries, because a write replaces the file through a temporary one beside it.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "platform/profile.h"
#include "tests/support/support.h"

using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WriteFile;

namespace {

std::string Get(const std::string& file, const char* section, const char* key, const char* def = "DEF",
                int size = 199) {
  // Filled with x rather than zeros, so the check for the closing zero passes only if the call
  // wrote it. With size 5, n is 4 and buffer[4] must be zero.
  std::string buffer(200, 'x');
  int n = GetPrivateProfileString(section, key, def, buffer.data(), size, file);
  EXPECT_EQ(buffer[static_cast<size_t>(n)], '\0');
  return buffer.substr(0, static_cast<size_t>(n));
}

TEST(Profile, ReadsWithTheWindowsContract) {
  TempDir dir;
  const std::string ini = dir / "p.INI";
  WriteFile(ini,
            "; a comment\n[Font1]\nName = Courier New \nEmpty=\n[file processing]\nPost-Printing Action=Delete\n");
  EXPECT_EQ(Get(ini, "font1", "NAME"), "Courier New");
  EXPECT_EQ(Get(ini, "File Processing", "post-printing action"), "Delete");
  EXPECT_EQ(Get(ini, "Font1", "Empty"), "") << "a present empty value is not the default";
  EXPECT_EQ(Get(ini, "Font1", "Missing"), "DEF");
  EXPECT_EQ(Get(ini, "Nowhere", "Name"), "DEF");
  EXPECT_EQ(Get(dir / "missing.INI", "Font1", "Name"), "DEF");
  EXPECT_EQ(Get(ini, "Font1", "Name", "", 5), "Cour") << "cut to size - 1";
}

TEST(Profile, WritesInPlaceAndKeepsEverythingElse) {
  TempDir dir;
  const std::string ini = dir / "p.INI";
  WriteFile(ini, "; keep me\n[Font1]\nName=Arial\nSize=8\n\n[Other]\nx=1\n");
  // Names match without regard to case; the key line takes the caller's spelling (Name becomes
  // name) while the header stays [Font1].
  ASSERT_TRUE(WritePrivateProfileString("FONT1", "name", "Courier New", ini));
  // A new key goes after the section's last key, ahead of the blank line that parts it from
  // [Other].
  ASSERT_TRUE(WritePrivateProfileString("Font1", "Bold", "0", ini));
  ASSERT_TRUE(WritePrivateProfileString("Font2", "Size", "7", ini));
  EXPECT_EQ(ReadFile(ini),
            "; keep me\n[Font1]\nname=Courier New\nSize=8\nBold=0\n\n[Other]\nx=1\n\n[Font2]\nSize=7\n");
}

TEST(Profile, CreatesTheFileAndKeepsCrLfLineEnds) {
  TempDir dir;
  const std::string fresh = dir / "new.INI";
  ASSERT_TRUE(WritePrivateProfileString("A", "k", "v", fresh));
  EXPECT_EQ(ReadFile(fresh), "[A]\nk=v\n");

  const std::string dos = dir / "dos.INI";
  WriteFile(dos, "[A]\r\nk=v\r\n");
  ASSERT_TRUE(WritePrivateProfileString("A", "j", "w", dos));
  EXPECT_EQ(ReadFile(dos), "[A]\r\nk=v\r\nj=w\r\n");
}

TEST(Profile, ReplacesTheFileAtomicallyAndLeavesNoTemporaryFile) {
  TempDir dir;
  const std::string ini = dir / "p.INI";
  WriteFile(ini, "[A]\nk=v\n");
  chmod(ini.c_str(), 0600);
  struct stat before{};
  stat(ini.c_str(), &before);
  ASSERT_TRUE(WritePrivateProfileString("A", "k", "w", ini));
  struct stat after{};
  stat(ini.c_str(), &after);
  EXPECT_NE(before.st_ino, after.st_ino) << "a new file renamed over the old one";
  EXPECT_EQ(after.st_mode & 0777, 0600u);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
}

TEST(Profile, AValueWithLineBreaksStaysOneLine) {
  TempDir dir;
  const std::string ini = dir / "p.INI";
  // Line breaks become blanks; kept as they are, they would turn the rest of the value into a
  // section of its own.
  ASSERT_TRUE(WritePrivateProfileString("A", "k", "one\n[Evil]\nx=1", ini));
  EXPECT_EQ(Get(ini, "Evil", "x"), "DEF");
  EXPECT_EQ(Get(ini, "A", "k"), "one [Evil] x=1");
}

TEST(Profile, WriteFailuresReportFalseAndChangeNothing) {
  TempDir dir;
  EXPECT_FALSE(WritePrivateProfileString("A", "k", "v", dir / "no/such/dir/p.INI"));
  const std::string ini = dir / "p.INI";
  WriteFile(ini, "[A]\nk=v\n");
  chmod(dir.path().c_str(), 0500);  // cannot place the temporary file
  // Root passes over permission bits, so the write would succeed.
  if (geteuid() != 0) {
    EXPECT_FALSE(WritePrivateProfileString("A", "k", "w", ini));
    EXPECT_EQ(ReadFile(ini), "[A]\nk=v\n");
  }
  chmod(dir.path().c_str(), 0700);
}

// Renaming over a file needs write permission on the folder only, so the refusal has to come from
// the file's own mode. It is expected of root as well.
TEST(Profile, AReadOnlyFileIsNotWritten) {
  TempDir dir;
  const std::string ini = dir / "p.INI";
  WriteFile(ini, "[A]\nk=v\n");
  chmod(ini.c_str(), 0444);  // the folder stays writable
  EXPECT_FALSE(WritePrivateProfileString("A", "k", "w", ini));
  EXPECT_EQ(ReadFile(ini), "[A]\nk=v\n");
  EXPECT_EQ(Get(ini, "A", "k"), "v");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
}

// A header's name runs to the last bracket of the line, not the first: otherwise [a]b] would read
// as section a, and the second write would not find the header the first one made.
TEST(Profile, ASectionNameHoldingABracketReadsBackAsWritten) {
  TempDir dir;
  const std::string ini = dir / "p.INI";
  ASSERT_TRUE(WritePrivateProfileString("Laser [2nd floor],LPT1:", "Orientation", "2", ini));
  ASSERT_TRUE(WritePrivateProfileString("Laser [2nd floor],LPT1:", "Paper", "A4", ini));
  ASSERT_TRUE(WritePrivateProfileString("a]b", "k", "v", ini));
  EXPECT_EQ(ReadFile(ini), "[Laser [2nd floor],LPT1:]\nOrientation=2\nPaper=A4\n\n[a]b]\nk=v\n");
  EXPECT_EQ(Get(ini, "Laser [2nd floor],LPT1:", "Orientation"), "2");
  EXPECT_EQ(Get(ini, "a]b", "k"), "v");
  EXPECT_EQ(Get(ini, "a", "k"), "DEF");
}

TEST(Profile, AByteOrderMarkIsSkippedOnReadingAndKeptOnWriting) {
  TempDir dir;
  const std::string ini = dir / "p.INI";
  WriteFile(ini, "\xEF\xBB\xBF[Font1]\r\nName=Arial\r\n");
  EXPECT_EQ(Get(ini, "Font1", "Name"), "Arial");
  // This write must find [Font1] behind the mark; if the mark counted as part of the line, a
  // second [Font1] would be appended.
  ASSERT_TRUE(WritePrivateProfileString("Font1", "Size", "8", ini));
  ASSERT_TRUE(WritePrivateProfileString("Font2", "Size", "7", ini));
  EXPECT_EQ(ReadFile(ini), "\xEF\xBB\xBF[Font1]\r\nName=Arial\r\nSize=8\r\n\r\n[Font2]\r\nSize=7\r\n");
}

}  // namespace
