// The default printer as the platform finds it: WIN.INI's device line, and
// the system's default printer when WIN.INI has none.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <thread>

#include "platform/default_printer.h"
#include "platform/progdir.h"
#include "tests/support/private_cupsd.h"
#include "tests/support/support.h"

namespace {

using testsupport::TempDir;
using testsupport::WriteFile;

// libcups keeps its server per thread: each look-up runs on a fresh thread,
// so that it sees the environment of that moment.
std::optional<std::string> DeviceLineOnAFreshThread() {
  // The thread writes through a reference to this local; join comes before the return, so the
  // write is finished when the value is read.
  std::optional<std::string> line;
  std::thread([&] { line = platform::DefaultDeviceLine(); }).join();
  return line;
}

// Points the program folder at an empty temporary one, so the WIN.INI looked up is the one a test
// writes. CUPS_SERVER is cleared afterwards because it would redirect later look-ups in this
// process.
class DefaultPrinter : public ::testing::Test {
 protected:
  void SetUp() override { platform::OverrideProgramDirectory(dir.path(), "quodex"); }
  void TearDown() override { unsetenv("CUPS_SERVER"); }
  TempDir dir;
};

TEST_F(DefaultPrinter, TheSystemDefaultAnswersOnlyWhenWinIniHasNoDeviceKey) {
  setenv("CUPS_SERVER", (dir / "no-such-socket").c_str(), 1);  // no CUPS at all
  const std::string pdf = "PDF Printer,PDFPRINT,PDF:";
  struct Case {
    const char* winIni;  // null: no WIN.INI
    // An empty string and no value are different answers: "device=" gives an empty line, while a
    // WIN.INI that can't be read gives nullopt.
    std::optional<std::string> line;
  };
  // The first three rows have no device key under [windows] and fall through to the system
  // default, here the PDF printer. The fourth shows that section and key match in either case. In
  // the last the key is present without a value, which still counts as an answer and keeps the
  // system default out.
  const Case cases[] = {
      {nullptr, pdf},
      {"[other]\nx=1\n", pdf},
      {"[windows]\nload=\n", pdf},
      {"[Windows]\nDevice=Office,CUPS,CUPS:\n", "Office,CUPS,CUPS:"},
      {"[windows]\ndevice=\n", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.winIni ? c.winIni : "(no WIN.INI)");
    // Clears the previous row's file, so that the null row really runs without one.
    std::filesystem::remove(dir / "WIN.INI");
    if (c.winIni) WriteFile(dir / "WIN.INI", c.winIni);
    EXPECT_EQ(DeviceLineOnAFreshThread(), c.line);
  }
  std::string device, driver, port;
  // Relies on the last row of the table: its WIN.INI with the empty device key is still in the
  // folder.
  EXPECT_FALSE(platform::DefaultPrinter(device, driver, port)) << "an empty device line names no printer";
}

TEST_F(DefaultPrinter, AWinIniThatCannotBeReadNamesNoPrinterAtAll) {
  // A folder under that name exists but can't be read as a file, which must not be taken for a
  // missing WIN.INI: that would bring in the system default.
  std::filesystem::create_directory(dir / "WIN.INI");  // there, but no file to read
  EXPECT_EQ(DeviceLineOnAFreshThread(), std::nullopt);
  std::string device, driver, port;
  EXPECT_FALSE(platform::DefaultPrinter(device, driver, port));
}

TEST_F(DefaultPrinter, TheCupsDefaultDestinationIsTheSystemDefault) {
  testsupport::PrivateCupsd cups;
  if (!cups.running()) GTEST_SKIP() << "no private cupsd: " << cups.failure();
  // The queue has to exist before lpadmin can make it the default, and both steps must be done
  // before the look-up.
  ASSERT_TRUE(cups.AddRawQueue("office")) << cups.lastOutput();
  ASSERT_TRUE(cups.Tool({"lpadmin", "-d", "office"})) << cups.lastOutput();
  cups.UseInThisProcess();
  EXPECT_EQ(DeviceLineOnAFreshThread(), "office,CUPS,CUPS:");
}

// The ending is compared without regard to case and must be complete: "drv1.drv" stays as it is,
// while "DRV1.DR" lacks a letter and becomes "DRV1.DR.DRV".
TEST(DriverFileName, AppendsDrvUnlessTheNameEndsInIt) {
  EXPECT_EQ(platform::DriverFileName("DRV1"), "DRV1.DRV");
  EXPECT_EQ(platform::DriverFileName("drv1.drv"), "drv1.drv");
  EXPECT_EQ(platform::DriverFileName("DRV1.DR"), "DRV1.DR.DRV");
  EXPECT_EQ(platform::DriverFileName(""), ".DRV");
}

// A job on the PDF printer never maps libcups: the dynamic loader lists
// every library it loads.
TEST(DefaultPrinterJob, APdfPrinterJobNeverLoadsLibcups) {
  TempDir prog;
  // Works on a copy of the program folder, so that WIN.INI can be written next to the program
  // without touching the build.
  testsupport::CopyProgramDir(prog.path());
  WriteFile(prog / "WIN.INI",
            "[windows]\ndevice=PDF Printer,PDFPRINT,PDF:\n\n[PDF Printer,PDF:]\nOutput Folder=" +
                prog.path() + "/out\n");
  WriteFile(prog / "in.txt", "one line\n");
  // LD_DEBUG=files makes the dynamic loader report on standard error, which is why the list is
  // searched in r.err.
  const auto r = testsupport::Run(prog / "quodex", {prog / "in.txt"}, {"LD_DEBUG=files"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(testsupport::Exists(prog / "out/in.txt.pdf")) << r.err;
  // Finding the driver first gives the next check its meaning: with no list at all, libcups would
  // be absent too.
  EXPECT_NE(r.err.find("PDFPRINT.DRV"), std::string::npos) << "the loader's list is there";
  EXPECT_EQ(r.err.find("libcups"), std::string::npos) << r.err;
}

// The same unreadable WIN.INI as above, seen from the whole program: the job ends with a message,
// and the missing PDF folder shows that it did not fall back to the PDF printer.
TEST(DefaultPrinterJob, AWinIniThatCannotBeReadStopsTheJobWithTheOrientationReport) {
  testsupport::ProgramWithInput job;
  std::filesystem::create_directory(job.prog / "WIN.INI");
  const auto r = testsupport::Run(job.prog / "quodex", {job.prog / "in.txt"});
  EXPECT_NE(r.err.find("did not return its orientation successfully"), std::string::npos) << r.err;
  EXPECT_FALSE(testsupport::Exists(job.prog / "PDF")) << "no printing on another printer";
}

}  // namespace
