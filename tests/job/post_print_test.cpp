/*
 * Runs ApplyPostPrintAction on real files in a temporary folder, then checks what is left on disk
 * and which message boxes came up. The call takes only the path of the printed file; what to do
 * with it comes from the globals PostPrintAction and RenamedFileName, so a test sets those first.
 * Failures are reported through the message box handler, which records each text in boxes_, so an
 * empty boxes_ means nothing was reported.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "platform/msgbox.h"
#include "quodex/job/post_print.h"
#include "quodex/settings/helpers.h"
#include "quodex/settings/settings.h"
#include "tests/support/support.h"

using testsupport::Exists;
using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WriteFile;

namespace {

class PostPrint : public ::testing::Test {
 protected:
  void SetUp() override {
    InitGlobals();
    // The handler captures this fixture, so TearDown has to take it out before the fixture is
    // destroyed. Answering IDOK at once keeps a report from waiting for a person.
    platform::SetMessageBoxHandler([this](const std::string& text, int style, const std::string& title) {
      EXPECT_EQ(style, MB_OK | MB_ICONEXCLAMATION);
      EXPECT_EQ(title, APP_TITLE);
      boxes_.push_back(text);
      return IDOK;
    });
    input_ = dir_ / "JOB1.TXT";
    WriteFile(input_, "new");
    // A global outlives the test that set it. Tests that keep this default expect the file to end
    // up as SAVE_PRT.DAT.
    RenamedFileName = DEFAULT_RENAMED_FILE;
  }
  void TearDown() override { platform::SetMessageBoxHandler({}); }

  TempDir dir_;
  std::string input_;
  std::vector<std::string> boxes_;
};

TEST_F(PostPrint, LeaveAloneForNoneAndUnknownActions) {
  // Both values need one type for the braced list to be deduced, hence the std::int16_t around 7.
  for (std::int16_t action : {ACTION_NONE, std::int16_t{7}}) {
    PostPrintAction = action;
    ApplyPostPrintAction(input_);
    EXPECT_EQ(ReadFile(input_), "new");
  }
  EXPECT_TRUE(boxes_.empty());
}

TEST_F(PostPrint, RenameReplacesTheOlderSavedFile) {
  WriteFile(dir_ / "SAVE_PRT.DAT", "old");
  PostPrintAction = ACTION_RENAME;
  ApplyPostPrintAction(input_);
  EXPECT_FALSE(Exists(input_));
  EXPECT_EQ(ReadFile(dir_ / "SAVE_PRT.DAT"), "new");
  EXPECT_TRUE(boxes_.empty());
}

TEST_F(PostPrint, RenameWithADirectoryMovesTheFile) {
  mkdir((dir_ / "keep").c_str(), 0755);
  RenamedFileName = dir_ / "keep/LAST.TXT";
  PostPrintAction = ACTION_RENAME;
  ApplyPostPrintAction(input_);
  EXPECT_EQ(ReadFile(dir_ / "keep/LAST.TXT"), "new");
}

TEST_F(PostPrint, FailedRenameIsReportedAndLosesNothing) {
  // Has the base name of the target below, but lies in the input's folder: a rename that fails on
  // the missing folder must not remove it.
  WriteFile(dir_ / "SAVE_PRT.DAT", "old");
  mkdir((dir_ / "ro").c_str(), 0755);
  RenamedFileName = dir_ / "missing/SAVE_PRT.DAT";
  PostPrintAction = ACTION_RENAME;
  ApplyPostPrintAction(input_);
  // ASSERT, not EXPECT: with no box recorded, boxes_[0] would read past the end.
  ASSERT_EQ(boxes_.size(), 1u);
  EXPECT_EQ(boxes_[0], "The following error occurred while renaming\n\r   the file \"" + input_ +
                           "\"\n\r\n\rError number : 53\n\r\"File not found\"");
  EXPECT_EQ(ReadFile(input_), "new");
  EXPECT_EQ(ReadFile(dir_ / "SAVE_PRT.DAT"), "old");
}

TEST_F(PostPrint, AFileAlreadyUnderTheTargetNameStays) {
  // Differs from the default target only in case, which counts as the same file. Clearing away an
  // "older" target first would destroy the only copy, and a rename to upper case would make the
  // read below fail on a case-sensitive file system.
  const std::string saved = dir_ / "save_prt.dat";
  WriteFile(saved, "same");
  PostPrintAction = ACTION_RENAME;
  ApplyPostPrintAction(saved);
  EXPECT_EQ(ReadFile(saved), "same");
  EXPECT_TRUE(boxes_.empty());
}

TEST_F(PostPrint, ANameWithoutADirectoryIsRenamedInTheCurrentFolder) {
  const std::filesystem::path before = std::filesystem::current_path();
  // The current folder belongs to the whole process, so it is put back before the checks.
  std::filesystem::current_path(dir_.path());
  PostPrintAction = ACTION_RENAME;
  ApplyPostPrintAction("JOB1.TXT");
  std::filesystem::current_path(before);
  // The streamed text is evaluated only when the check fails, and then boxes_ has a first element.
  EXPECT_TRUE(boxes_.empty()) << boxes_[0];
  EXPECT_FALSE(Exists(input_));
  EXPECT_EQ(ReadFile(dir_ / "SAVE_PRT.DAT"), "new");
}

// A printed file stays in its folder or below it: a target anywhere else
// gets the rename report, and nothing outside the folder is touched.
TEST_F(PostPrint, ARenamedFileNeverLeavesItsFolder) {
  TempDir elsewhere;
  WriteFile(elsewhere / "lp-owned", "precious");
  std::filesystem::create_directory(dir_ / "ARCHIVE");
  // Both links lie inside the folder but lead out of it, one directly and one a level down, so
  // comparing path text alone would not catch them.
  std::filesystem::create_directory_symlink(elsewhere.path(), dir_ / "LINK");
  std::filesystem::create_directory_symlink(elsewhere.path(), dir_ / "ARCHIVE/DEEPLINK");
  const std::string refused = "(a renamed file stays in its own folder)";
  // Full paths outside, climbs with "..", and ways through links. "ARCHIVE/../SAVE.TXT" would come
  // back to the input's own folder and is still refused, so ".." is refused wherever it ends.
  const std::vector<std::string> targets = {
      elsewhere / "lp-owned",       elsewhere / "NEW.TXT", "..\\OUT.TXT",    "../OUT.TXT",
      "ARCHIVE\\..\\..\\OUT.TXT",   "ARCHIVE/../SAVE.TXT", "LINK\\lp-owned", "LINK/NEW.TXT",
      "ARCHIVE\\DEEPLINK\\NEW.TXT",
  };
  PostPrintAction = ACTION_RENAME;
  for (const auto& target : targets) {
    SCOPED_TRACE(target);
    boxes_.clear();
    RenamedFileName = target;
    ApplyPostPrintAction(input_);
    ASSERT_EQ(boxes_.size(), 1u);
    EXPECT_EQ(boxes_[0], "The following error occurred while renaming\n\r   the file \"" + input_ +
                             "\"\n\r\n\rError number : 75\n\r\"Path/File access error " + refused + "\"");
    EXPECT_EQ(ReadFile(input_), "new");
    EXPECT_EQ(ReadFile(elsewhere / "lp-owned"), "precious");
    EXPECT_FALSE(Exists(elsewhere / "NEW.TXT"));
    EXPECT_FALSE(Exists(dir_.path() + "/../OUT.TXT"));
  }
  // A target name that is itself a link: the rename replaces the link, not
  // the file it names.
  std::filesystem::create_symlink(elsewhere / "lp-owned", dir_ / "SAVE_PRT.DAT");
  boxes_.clear();
  RenamedFileName = DEFAULT_RENAMED_FILE;
  // The one rename here that succeeds; it uses up input_, so it comes after the refused targets.
  ApplyPostPrintAction(input_);
  EXPECT_TRUE(boxes_.empty()) << boxes_[0];
  EXPECT_FALSE(std::filesystem::is_symlink(dir_ / "SAVE_PRT.DAT"));
  EXPECT_EQ(ReadFile(dir_ / "SAVE_PRT.DAT"), "new");
  EXPECT_EQ(ReadFile(elsewhere / "lp-owned"), "precious");
}

TEST_F(PostPrint, AWildcardTargetNeverDeletesSeveralFiles) {
  WriteFile(dir_ / "A.DAT", "a");
  WriteFile(dir_ / "B.DAT", "b");
  // Matches both files above; a removal of the old target that expanded the pattern would take
  // them both. Only their survival is checked, not the fate of the input.
  RenamedFileName = "*.DAT";
  PostPrintAction = ACTION_RENAME;
  ApplyPostPrintAction(input_);
  EXPECT_EQ(ReadFile(dir_ / "A.DAT"), "a");
  EXPECT_EQ(ReadFile(dir_ / "B.DAT"), "b");
}

TEST_F(PostPrint, Delete) {
  PostPrintAction = ACTION_DELETE;
  ApplyPostPrintAction(input_);
  EXPECT_FALSE(Exists(input_));
  EXPECT_TRUE(boxes_.empty());

  WriteFile(input_, "ro");
  // POSIX lets a file be unlinked if its folder is writable, whatever the file's own mode, so the
  // refusal has to come from a look at the file itself.
  chmod(input_.c_str(), 0444);
  ApplyPostPrintAction(input_);
  EXPECT_TRUE(Exists(input_)) << "a read-only file is not deleted";
  ASSERT_EQ(boxes_.size(), 1u);
  EXPECT_EQ(boxes_[0], "The following error occurred while deleting\n\r   the file \"" + input_ +
                           "\"\n\r\n\rError number : 70\n\r\"Permission denied\"");

  ApplyPostPrintAction(dir_ / "missing");
  // boxes_ was not cleared: one report from the read-only file and one from this missing file.
  ASSERT_EQ(boxes_.size(), 2u);
  EXPECT_NE(boxes_[1].find("Error number : 53"), std::string::npos);
}

// DOS-style targets: "\\" separates folders as "/" does, a relative target
// lies in the input file's folder, and no file ever gets a name holding a
// backslash.
TEST_F(PostPrint, BackslashTargetsNameFolders) {
  struct Case {
    std::string target;
    std::string landsAt;  // relative to the input's folder; "" when the rename fails
    // 0 means the rename succeeds without a box.
    int error;
  };
  // Either separator, or a mix of both, reaches the same folder. A drive letter gives error 76,
  // with or without a folder after it, while a missing folder gives 53.
  const Case cases[] = {
      {"ARCHIVE\\LAST.TXT", "ARCHIVE/LAST.TXT", 0},
      {"ARCHIVE/LAST.TXT", "ARCHIVE/LAST.TXT", 0},
      {"ARCHIVE\\DEEP\\LAST.TXT", "ARCHIVE/DEEP/LAST.TXT", 0},
      {dir_.path() + "\\ARCHIVE\\ROOTED.TXT", "ARCHIVE/ROOTED.TXT", 0},
      {"C:\\KEEP\\LAST.TXT", "", 76},
      {"c:LAST.TXT", "", 76},
      {"NOSUCH\\LAST.TXT", "", 53},
  };
  std::filesystem::create_directories(dir_ / "ARCHIVE/DEEP");
  PostPrintAction = ACTION_RENAME;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    boxes_.clear();
    // A successful case moves the input away, so each case writes it afresh.
    WriteFile(input_, "new");
    RenamedFileName = c.target;
    ApplyPostPrintAction(input_);
    if (c.error == 0) {
      EXPECT_TRUE(boxes_.empty()) << boxes_[0];
      EXPECT_FALSE(Exists(input_));
      EXPECT_EQ(ReadFile(dir_ / c.landsAt), "new");
    } else {
      ASSERT_EQ(boxes_.size(), 1u);
      EXPECT_NE(boxes_[0].find("while renaming\n\r   the file \"" + input_ + "\""), std::string::npos)
          << boxes_[0];
      EXPECT_NE(boxes_[0].find("Error number : " + std::to_string(c.error)), std::string::npos) << boxes_[0];
      EXPECT_EQ(ReadFile(input_), "new");
    }
    // A backslash is an ordinary character in a Linux file name, so an unconverted target could
    // create a file called "ARCHIVE\LAST.TXT" instead of entering the folder.
    for (const auto& e : std::filesystem::recursive_directory_iterator(dir_.path()))
      EXPECT_EQ(e.path().filename().string().find('\\'), std::string::npos) << e.path();
  }
}

TEST_F(PostPrint, AFileAlreadyUnderItsDosStyleTargetNameStays) {
  std::filesystem::create_directory(dir_ / "ARCHIVE");
  const std::string saved = dir_ / "ARCHIVE/LAST.TXT";
  WriteFile(saved, "same");
  // Folder and file name differ from the saved path in both case and separator, and must still be
  // recognised as the same file.
  RenamedFileName = dir_.path() + "\\archive\\last.txt";
  PostPrintAction = ACTION_RENAME;
  ApplyPostPrintAction(saved);
  EXPECT_EQ(ReadFile(saved), "same");
  EXPECT_TRUE(boxes_.empty());
}

}  // namespace
