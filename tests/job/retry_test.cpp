// The job's way back through the setup dialog after a refused font: the file
// is printed again when the operator saves, and not when the dialog is left
// (the file then keeps its name).
// A stand-in window layer plays the operator.
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/exit.h"
#include "platform/msgbox.h"
#include "platform/progdir.h"
#include "platform/window_layer.h"
#include "quodex/job/exit_status.h"
#include "quodex/job/job.h"
#include "quodex/settings/settings.h"
#include "tests/support/print_helpers.h"

namespace fs = std::filesystem;

namespace {

// The window layer's functions capture nothing, so what the dialog is told and how it answers pass
// through these globals. SetUp resets the two records; operatorSaves keeps its value between
// tests, so a test sets it before RunJobFlow.
int dialogsShown = 0;
int shownOnLayout = -1;
bool operatorSaves = false;

// Both ways out return 1, so the return value can't tell saving from leaving. The difference lies
// in SetupSaved and the changed font alone.
int OperatorPicksAFontThatPrints(int layout) {
  ++dialogsShown;
  shownOnLayout = layout;
  if (!operatorSaves) return 1;
  // Layouts counts from 0: index 1 is layout 2, the one WIN's companion quodex.INI describes under
  // [Font2].
  Layouts[1].FontName = FixedFontName("Courier New");
  SetupSaved = VB_TRUE;
  return 1;
}

const QuodexUi OPERATOR = {[](const char*, int, const char*) { return IDOK; },
                           [](int) {},
                           [] {},
                           OperatorPicksAFontThatPrints,
                           [] {},
                           nullptr};

class RefusedFont : public ::testing::Test {
 protected:
  testsupport::TempDir prog, out, in;
  std::vector<std::string> boxes;

  void SetUp() override {
    fs::copy_file(TEST_DRIVER, prog / "TESTPDF.DRV");
    // rfind with start position 0 matches at the beginning of the name or not at all, so this is a
    // prefix test. Links are copied as links and need their targets copied beside them, which the
    // same prefix takes care of when they share it.
    for (const auto& e : fs::directory_iterator(testsupport::BuildProgramDir()))
      if (e.path().filename().string().rfind("libbraxutl", 0) == 0)
        fs::copy(e.path(), prog / e.path().filename().string(), fs::copy_options::copy_symlinks);
    testsupport::WriteFile(prog / "WIN.INI", "[windows]\ndevice=Test Printer,TESTPDF,FILE:\n");
    // Layout 2 (for this 120-character file) names a face no printer has.
    testsupport::WriteFile(prog / "quodex.INI",
                           "[Font2]\nName=No Such Face\n[File Processing]\nPost-Printing Action=Delete\n");
    // The first line's length selects the layout with the refused font. The second line is the
    // text the saving test looks for in the PDF.
    testsupport::WriteFile(in / "JOB1.TXT", std::string(120, 'x') + "\nsecond line\n");
    platform::OverrideProgramDirectory(prog.path(), "quodex");
    platform::SetCommandLine(in / "JOB1.TXT");
    platform::SetWindowLayer(&OPERATOR);
    // The handler holds this fixture's address, so TearDown must take it out before the fixture is
    // destroyed.
    platform::SetMessageBoxHandler([this](const std::string& text, int, const std::string&) {
      boxes.push_back(text);
      return IDOK;
    });
    setenv("QDX_TEST_OUT", out.path().c_str(), 1);
    dialogsShown = 0;
    shownOnLayout = -1;
  }
  void TearDown() override {
    // The window layer, the message handler and the environment belong to the process and would
    // otherwise reach into the next test.
    platform::SetWindowLayer(nullptr);
    platform::SetMessageBoxHandler({});
    unsetenv("QDX_TEST_OUT");
  }
};

TEST_F(RefusedFont, SavingANewFontPrintsTheFileAgain) {
  operatorSaves = true;
  RunJobFlow();
  platform::RunProgramEndWork();
  EXPECT_EQ(dialogsShown, 1);
  EXPECT_EQ(shownOnLayout, 1) << "the dialog opens on layout 2, whose font was refused";
  // An assertion that stops the test, because the next line reads boxes[0].
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].rfind("Error setting fonts on printer", 0), 0u);
  const std::string pdf = out / "JOB1.TXT.pdf";
  ASSERT_TRUE(testsupport::Exists(pdf));
  EXPECT_NE(printtest::PageText(pdf).find("second line"), std::string::npos);
  EXPECT_FALSE(testsupport::Exists(in / "JOB1.TXT")) << "the post-printing action runs after the print";
  EXPECT_EQ(JobExitStatus(), EXIT_PRINTED);
}

TEST_F(RefusedFont, LeavingTheDialogGoesOnWithoutPrinting) {
  operatorSaves = false;
  RunJobFlow();
  platform::RunProgramEndWork();
  EXPECT_EQ(dialogsShown, 1);
  EXPECT_EQ(shownOnLayout, 1);
  EXPECT_TRUE(fs::is_empty(out.path()));
  // The settings ask for Delete after printing, so an input file that is still there shows that
  // the post-printing action did not run.
  EXPECT_TRUE(testsupport::Exists(in / "JOB1.TXT")) << "a file that was not printed keeps its name";
  EXPECT_EQ(JobExitStatus(), EXIT_FONT_REFUSED);
}

}  // namespace
