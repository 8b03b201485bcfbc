/*
 * Tests the settings file in both directions: first the readers and the writer of single values,
 * then whole files loaded into the global settings and saved from them. LoadSettings and
 * SaveSettings take no arguments; they find the file through IniPath and share the globals, so the
 * fixture gives each test a folder of its own and resets the model. The order of calls matters: a
 * save writes what the last load or the test left in the globals, and a value that a load refuses
 * keeps what was there before.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>

#include "platform/profile.h"
#include "quodex/settings/settings.h"
#include "quodex/settings/settings_io.h"
#include "tests/support/support.h"

using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WriteFile;

namespace {

// The longest leading part that forms a number counts and the rest is ignored, so "9pt" gives 9
// and text without a number gives 0. Blanks are skipped even between digits: "1 2" gives 12. An
// exponent mark with no digits after it is dropped, so "1e" gives 1.
TEST(Readings, NumberReading) {
  const struct {
    const char* text;
    double value;
  } cases[] = {{"0.5", 0.5}, {" 1.5x", 1.5}, {"abc", 0},   {"", 0},          {"-1", -1},  {"9pt", 9},
               {"+2", 2},    {"1 2", 12},    {"1E2", 100}, {"2.5e-1", 0.25}, {".5", 0.5}, {"7.", 7},
               {"1e", 1},    {"-", 0},       {"- 3", -3},  {"\t4", 4}};
  for (const auto& c : cases) EXPECT_DOUBLE_EQ(ReadNumber(c.text), c.value) << '"' << c.text << '"';
}

// Both 7.5 and 8.5 round to 8, the even neighbour. The range is tested on the rounded number:
// 32767.4 becomes 32767 and fits, while 32768 is refused.
TEST(Readings, IntegerReadingRoundsHalfToEvenAndRefusesWhatDoesNotFit) {
  const struct {
    const char* text;
    bool fits;
    std::int16_t value;
  } cases[] = {{"7.5", true, 8},    {"8.5", true, 8},       {"-2.5", true, -2},       {"9pt", true, 9},
               {"", true, 0},       {"32767", true, 32767}, {"-32768", true, -32768}, {"32768", false, 0},
               {"70000", false, 0}, {"1e400", false, 0},    {"32767.4", true, 32767}};
  for (const auto& c : cases) {
    // The 42 shows that a refused reading leaves its target untouched, which is how a setting with
    // an oversized number keeps its old value.
    std::int16_t v = 42;
    EXPECT_EQ(ReadInteger(c.text, v), c.fits) << c.text;
    EXPECT_EQ(v, c.fits ? c.value : 42) << c.text;
  }
}

TEST(Readings, MarginEncoding) {
  const struct {
    float value;
    const char* text;
  } cases[] = {{0.5f, "0.5"},   {1.0f, "1.0"}, {0.66f, "0.7"},  {0.25f, "0.3"},
               {-1.0f, "-1.0"}, {0.0f, "0.0"}, {-0.01f, "0.0"}, {12.34f, "12.3"}};
  for (const auto& c : cases) EXPECT_EQ(FormatMargin(c.value), c.text) << c.value;
}

class SettingsFile : public ::testing::Test {
 protected:
  // The globals outlive a test, so without the reset one test's settings would show up in the
  // next. The file named here does not exist yet; a test that loads without writing it gets the
  // defaults.
  void SetUp() override {
    IniPath = dir_ / "quodex.INI";
    ResetSettingsModel();
  }
  // Replaces the whole file and loads it over the globals as they stand, without a reset in
  // between.
  void Load(const std::string& content) {
    WriteFile(IniPath, content);
    LoadSettings();
  }
  TempDir dir_;
};

TEST_F(SettingsFile, DefaultsWithoutAFile) {
  LoadSettings();
  const struct { std::int16_t size, orientation, max; } expected[] = {{8, 1, 100}, {7, 2, 150}, {6, 2, 0}};
  for (int i = 0; i < 3; ++i) {
    const LayoutSettings& l = Layouts[i];
    // The name has 11 characters but the field is 100 wide, so the expected value must go through
    // FixedFontName to get the same filling.
    EXPECT_EQ(l.FontName, FixedFontName("Courier New"));
    EXPECT_EQ(l.FontName.size(), 100u);
    EXPECT_EQ(l.FontSize, expected[i].size);
    EXPECT_EQ(l.Bold, 0);
    EXPECT_EQ(l.Orientation, expected[i].orientation);
    EXPECT_EQ(l.MaxLineSize, expected[i].max);
    EXPECT_FLOAT_EQ(l.LeftMargin, 0.5f);
    EXPECT_FLOAT_EQ(l.TopMargin, 0.5f);
    EXPECT_FLOAT_EQ(l.BottomMargin, 0.5f);
    EXPECT_EQ(l.DiscardBlanks, 0);
  }
  EXPECT_EQ(PostPrintAction, ACTION_RENAME);
  EXPECT_EQ(RenamedFileName, "SAVE_PRT.DAT");
  EXPECT_EQ(DebugMode, 0);
}

// A key that is present is converted even when its value is odd; only an absent key brings the
// default. So "Size=" gives 0 and not 8. For the flags "yes" means on, but "on" is not a known
// word and reads as off.
TEST_F(SettingsFile, ValueReadings) {
  Load(
      "[Font1]\nDiscard Blanks at Top=yes\nSize=\nBold=2\n"
      "[Font2]\nDiscard Blanks at Top=on\nSize=9pt\n"
      "[Font3]\nDiscard Blanks at Top=FALSE\nSize=70000\nOrientation=5\nLeft Margin=-1\n"
      "[File Processing]\nPost-Printing Action=delete\nRenamed File Name=x\\LAST.TXT\n"
      "[Development]\nDebug=yes\n");
  EXPECT_EQ(Layouts[0].DiscardBlanks, 1);
  EXPECT_EQ(Layouts[1].DiscardBlanks, 0);
  EXPECT_EQ(Layouts[2].DiscardBlanks, 0);
  EXPECT_EQ(Layouts[0].FontSize, 0) << "present but empty";
  EXPECT_EQ(Layouts[0].Bold, 2);
  EXPECT_EQ(Layouts[1].FontSize, 9);
  EXPECT_EQ(Layouts[2].FontSize, 0) << "70000 leaves the field as it was (0 on the first load)";
  EXPECT_EQ(Layouts[2].Orientation, 5) << "stored as read, no range test";
  EXPECT_FLOAT_EQ(Layouts[2].LeftMargin, -1.0f);
  EXPECT_EQ(PostPrintAction, ACTION_DELETE);
  EXPECT_EQ(RenamedFileName, "x\\LAST.TXT");
  EXPECT_EQ(DebugMode, 1);
}

// Case does not matter, and an empty or unknown word means no action, although a missing key means
// rename. The cases load one after another into the same global, so "garbage" after "Delete" also
// shows that an unknown word overwrites the earlier action.
TEST_F(SettingsFile, ActionWords) {
  for (const auto& [value, action] :
       std::vector<std::pair<std::string, std::int16_t>>{{"No action", ACTION_NONE},
                                                         {"", ACTION_NONE},
                                                         {"RENAME", ACTION_RENAME},
                                                         {"Delete", ACTION_DELETE},
                                                         {"garbage", ACTION_NONE}}) {
    Load("[File Processing]\nPost-Printing Action=" + value + "\n");
    EXPECT_EQ(PostPrintAction, action) << value;
  }
}

// The two limits differ: 120 characters of font name are cut to the field's 100, and 250 of file
// name to 198.
TEST_F(SettingsFile, LongValuesAreCut) {
  const std::string name(250, 'N');
  Load("[Font1]\nName=" + std::string(120, 'A') + "\n[File Processing]\nRenamed File Name=" + name + "\n");
  EXPECT_EQ(Layouts[0].FontName, std::string(100, 'A'));
  EXPECT_EQ(RenamedFileName, std::string(198, 'N'));
}

TEST_F(SettingsFile, GarbageAndUnreadableFilesGiveDefaults) {
  // The length is given because the text begins with a zero byte, which would otherwise end it at
  // once. The 23 bytes stop after "abc", so the z characters continue that same line.
  Load(std::string("\0\xff[[[\n=\n[Font1\nSize=abc\n", 23) + std::string(10000, 'z') +
       "\n[Font1]\nName=" + std::string(10000, 'n') + "\n");
  EXPECT_EQ(Layouts[0].FontName, std::string(100, 'n'));
  // Had "[Font1" without its closing bracket opened the section, "Size=abc" would have read as 0;
  // the default 8 shows that it did not.
  EXPECT_EQ(Layouts[0].FontSize, 8);
  EXPECT_EQ(Layouts[1].MaxLineSize, 150);
  // Without this reset the values of the load above could pass for defaults.
  ResetSettingsModel();
  IniPath = dir_.path();  // a folder cannot be read as a file
  LoadSettings();
  EXPECT_EQ(Layouts[2].FontSize, 6);
  EXPECT_EQ(PostPrintAction, ACTION_RENAME);
}

TEST_F(SettingsFile, SaveFromScratchWritesTheFourSectionsInOrder) {
  LoadSettings();
  // The blanks at the end of the name must not reach the file, where the line is expected to end
  // after "New".
  Layouts[0].FontName = FixedFontName("Courier New   ");
  Layouts[0].LeftMargin = 0.66f;
  SaveSettings();
  std::string expected;
  const char* sizes[] = {"8", "7", "6"};
  const char* orient[] = {"1", "2", "2"};
  const char* maxima[] = {"100", "150", "0"};
  for (int i = 0; i < 3; ++i) {
    if (i > 0) expected += "\n";
    expected += "[Font" + std::to_string(i + 1) + "]\nName=Courier New\nSize=" + sizes[i] +
                "\nBold=0\nOrientation=" + orient[i] + "\nMaximum Line Size=" + maxima[i] +
                "\nLeft Margin=" + (i == 0 ? "0.7" : "0.5") +
                "\nTop Margin=0.5\nBottom Margin=0.5\nDiscard Blanks at Top=FALSE\n";
  }
  expected += "\n[File Processing]\nPost-Printing Action=Rename\nRenamed File Name=SAVE_PRT.DAT\n";
  EXPECT_EQ(ReadFile(IniPath), expected);
  ResetSettingsModel();
  LoadSettings();
  // The file holds one decimal, so 0.66 comes back as 0.7: a save and a load can change a margin.
  EXPECT_FLOAT_EQ(Layouts[0].LeftMargin, 0.7f);
}

TEST_F(SettingsFile, SaveKeepsWhatItDoesNotWrite) {
  Load(
      "[Development]\nDebug=1\n; note\n[File Processing]\nPost-Printing Action=Delete\n"
      "Renamed File Name=OLD.DAT\n[Mine]\nkey=value\n");
  SaveSettings();
  std::string text = ReadFile(IniPath);
  EXPECT_NE(text.find("[Development]\nDebug=1\n; note\n"), std::string::npos);
  EXPECT_NE(text.find("Post-Printing Action=Delete\nRenamed File Name=OLD.DAT\n"), std::string::npos);
  EXPECT_NE(text.find("[Mine]\nkey=value\n"), std::string::npos);
  // 7 is none of the known actions and is written as "No action". With it the new file name stays
  // out of the file and OLD.DAT remains; the name is written once the action is rename.
  PostPrintAction = 7;
  RenamedFileName = "NEW.DAT";
  SaveSettings();
  text = ReadFile(IniPath);
  EXPECT_NE(text.find("Post-Printing Action=No action\nRenamed File Name=OLD.DAT\n"), std::string::npos);
  PostPrintAction = ACTION_RENAME;
  SaveSettings();
  EXPECT_NE(ReadFile(IniPath).find("Renamed File Name=NEW.DAT\n"), std::string::npos);
}

// The save returns without an exception and leaves no file behind, so a caller learns of the
// failure only from the returned outcome.
TEST_F(SettingsFile, SaveIntoAFolderThatCannotTakeItFailsQuietly) {
  LoadSettings();
  IniPath = dir_ / "missing/quodex.INI";
  SaveSettings();
  EXPECT_FALSE(testsupport::Exists(IniPath));
}

TEST_F(SettingsFile, ASaveTellsHowManyWritesFailedAndWhy) {
  LoadSettings();
  const std::string folder = dir_.path();
  const struct {
    const char* what;
    std::string path;
    bool readOnly;
    // The total is nine keys in each of the three font sections, 27, plus the action and the
    // renamed file name. Carriage control and code page are at their defaults and absent from the
    // file, so they are not written and not counted. A failing save still tries every write, hence
    // 29 failures and not one.
    int failed;  // of 29
    int error;
  } cases[] = {
      {"a file that may be written", folder + "/quodex.INI", false, 0, 0},
      {"a read-only file", folder + "/ro/quodex.INI", true, 29, EACCES},
      {"a missing folder", folder + "/missing/quodex.INI", false, 29, ENOENT},
      {"a folder in the file's place", folder, false, 29, EISDIR},
  };
  mkdir((folder + "/ro").c_str(), 0755);
  testsupport::WriteFile(folder + "/ro/quodex.INI", "[Font1]\nName=Courier New\n");
  // The mode comes after the content, since a read-only file could refuse that write as well.
  chmod((folder + "/ro/quodex.INI").c_str(), 0444);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    IniPath = c.path;
    const SaveOutcome outcome = SaveSettings();
    EXPECT_EQ(outcome.writes, 29);
    EXPECT_EQ(outcome.failed, c.failed);
    EXPECT_EQ(outcome.error, c.error);
  }
  EXPECT_EQ(ReadFile(folder + "/ro/quodex.INI"), "[Font1]\nName=Courier New\n");
}

// Blanks around a value are dropped, but the rest has to match a whole word: "ASA+" and "UTF8" are
// unknown and act as the default, as do numbers such as 65001.
TEST_F(SettingsFile, MainframeKeysReadCaseInsensitivelyAndUnknownValuesActAsDefault) {
  const struct {
    const char* lines;  // of [File Processing]
    std::int16_t carriage, codePage;
  } cases[] = {{"", CARRIAGE_NONE, CODE_PAGE_437},
               {"Carriage Control=ASA\nCode Page=850\n", CARRIAGE_ASA, CODE_PAGE_850},
               {"carriage control=asa\ncode page=utf-8\n", CARRIAGE_ASA, CODE_PAGE_UTF8},
               {"Carriage Control=None\nCode Page=1252\n", CARRIAGE_NONE, CODE_PAGE_1252},
               {"Carriage Control=  Asa  \nCode Page=437\n", CARRIAGE_ASA, CODE_PAGE_437},
               {"Carriage Control=\nCode Page=\n", CARRIAGE_NONE, CODE_PAGE_437},
               {"Carriage Control=ASA+\nCode Page=UTF8\n", CARRIAGE_NONE, CODE_PAGE_437},
               {"Carriage Control=Machine\nCode Page=65001\n", CARRIAGE_NONE, CODE_PAGE_437},
               {"Carriage Control=1\nCode Page=8\n", CARRIAGE_NONE, CODE_PAGE_437}};
  for (const auto& c : cases) {
    // Starting from 99 proves that the load sets both fields even when their keys are absent; a
    // field left alone would still hold 99.
    CarriageControl = 99;
    CodePage = 99;
    Load(std::string("[File Processing]\n") + c.lines);
    EXPECT_EQ(CarriageControl, c.carriage) << c.lines;
    EXPECT_EQ(CodePage, c.codePage) << c.lines;
  }
}

// A key already in the file has to be rewritten even at its default. Otherwise going back from ASA
// to none would leave the old line there, and the next load would bring ASA back.
TEST_F(SettingsFile, MainframeKeysAreWrittenOnlyOffTheirDefaultOrWhenPresent) {
  // Off the default: written in the writer's words, and read back.
  const std::pair<std::int16_t, const char*> pages[] = {
      {CODE_PAGE_850, "850"}, {CODE_PAGE_1252, "1252"}, {CODE_PAGE_UTF8, "UTF-8"}};
  for (const auto& [page, word] : pages) {
    testsupport::WriteFile(IniPath, "");
    LoadSettings();
    CarriageControl = CARRIAGE_ASA;
    CodePage = page;
    SaveSettings();
    const std::string text = ReadFile(IniPath);
    EXPECT_NE(text.find("Renamed File Name=SAVE_PRT.DAT\nCarriage Control=ASA\nCode Page=" +
                        std::string(word) + "\n"),
              std::string::npos)
        << text;
    // The reset makes sure that the values checked next come from the file and not from memory.
    ResetSettingsModel();
    LoadSettings();
    EXPECT_EQ(CarriageControl, CARRIAGE_ASA);
    EXPECT_EQ(CodePage, page);
  }
  // Back at the default with the keys in the file: they are rewritten.
  CarriageControl = CARRIAGE_NONE;
  CodePage = CODE_PAGE_437;
  SaveSettings();
  EXPECT_NE(ReadFile(IniPath).find("Carriage Control=None\nCode Page=437\n"), std::string::npos);
  // Not in the file: only the key off its default is added (a save at the
  // defaults adds neither, see SaveFromScratchWritesTheFourSectionsInOrder).
  testsupport::WriteFile(IniPath, "");
  LoadSettings();
  CodePage = CODE_PAGE_UTF8;
  SaveSettings();
  const std::string text = ReadFile(IniPath);
  EXPECT_EQ(text.find("Carriage Control"), std::string::npos) << text;
  EXPECT_NE(text.find("Code Page=UTF-8\n"), std::string::npos);
  // An unknown value in the file read as the default, and is saved as it.
  testsupport::WriteFile(IniPath, "[File Processing]\nCode Page=EBCDIC\n");
  LoadSettings();
  SaveSettings();
  EXPECT_NE(ReadFile(IniPath).find("Code Page=437\n"), std::string::npos);
}

}  // namespace
