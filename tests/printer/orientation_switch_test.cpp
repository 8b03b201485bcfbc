// The job's hold on the printer inside the test process, with the test
// driver as the default printer: what is switched is put back, on every way
// out, and what cannot be put back stays on record for the next job.
#include <gtest/gtest.h>

#include <stdexcept>

#include "platform/progdir.h"
#include "quodex/printer/orientation_switch.h"
#include "quodex/settings/helpers.h"
#include "quodex/settings/settings.h"
#include "tests/support/program_folder.h"

namespace {

using testprinter::ProgramFolder;

class OrientationSwitchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::OverrideProgramDirectory(program.dir.path(), "quodex");
    InitGlobals();
  }
  std::string Record() const { return testsupport::ReadFile(OrientationLockPath(IniPath)); }

  ProgramFolder program;
};

TEST_F(OrientationSwitchTest, WhatIsSwitchedIsPutBackAndItsRecordClearedOnEveryWayOut) {
  for (const bool byError : {false, true}) {
    SCOPED_TRACE(byError ? "a run-time error" : "released");
    program.SetState(DMORIENT_PORTRAIT);
    try {
      OrientationSwitch printer;
      ASSERT_FALSE(printer.Take(testprinter::TEST_PRINTER, DMORIENT_LANDSCAPE));
      EXPECT_TRUE(printer.switched());
      EXPECT_EQ(program.State(), "2");
      EXPECT_EQ(Record(), "switched original=1 device=Test Printer,TESTDRV,LPT1:\n");
      if (byError) throw std::runtime_error("printing stopped");
      printer.Release();
      EXPECT_FALSE(printer.switched());
    } catch (const std::runtime_error&) {
    }
    EXPECT_EQ(program.State(), "1");
    EXPECT_EQ(Record(), "");
  }
}

TEST_F(OrientationSwitchTest, APrinterInTheWantedOrientationIsNeitherSwitchedNorRecorded) {
  program.SetState(DMORIENT_LANDSCAPE);
  {
    OrientationSwitch printer;
    ASSERT_FALSE(printer.Take(testprinter::TEST_PRINTER, DMORIENT_LANDSCAPE));
    EXPECT_FALSE(printer.switched());
    EXPECT_EQ(Record(), "");
  }
  for (const auto& call : program.Calls()) EXPECT_EQ(call.find("mode=9"), std::string::npos) << call;
}

TEST_F(OrientationSwitchTest, AnOrientationThatCannotBePutBackStaysOnRecordForTheNextJob) {
  program.SetState(DMORIENT_PORTRAIT);
  {
    OrientationSwitch printer;
    ASSERT_FALSE(printer.Take(testprinter::TEST_PRINTER, DMORIENT_LANDSCAPE));
    // The default printer is gone by the time the job is done.
    program.SetDevice("Test Printer,MISSING,LPT1:");
  }
  EXPECT_EQ(program.State(), "2");
  EXPECT_EQ(Record(), "switched original=1 device=Test Printer,TESTDRV,LPT1:\n");

  // The next job puts it back on the printer on record first.
  OrientationSwitch next;
  program.SetDevice(testprinter::TEST_PRINTER);
  ASSERT_FALSE(next.Take(testprinter::TEST_PRINTER, DMORIENT_PORTRAIT));
  EXPECT_FALSE(next.switched());
  EXPECT_EQ(program.State(), "1");
  EXPECT_EQ(Record(), "");
}

TEST_F(OrientationSwitchTest, APrinterThatGivesNoOrientationIsAFaultAndNothingIsSwitched) {
  program.SetDevice("Test Printer,NOENTRY,LPT1:");
  OrientationSwitch printer;
  const std::optional<PrinterFault> fault = printer.Take("Test Printer,NOENTRY,LPT1:", DMORIENT_LANDSCAPE);
  ASSERT_TRUE(fault);
  EXPECT_NE(fault->detail.find("NOENTRY"), std::string::npos) << fault->detail;
  EXPECT_FALSE(printer.switched());
  EXPECT_EQ(Record(), "");
}

}  // namespace
