// Printer driver access inside the test process: the program directory
// points at a test folder holding WIN.INI, the utility library and the test
// driver modules.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstdlib>
#include <fstream>

#include "platform/modules.h"
#include "platform/progdir.h"
#include "quodex/printer/braxutl_binding.h"
#include "quodex/printer/printer.h"
#include "quodex/settings/settings.h"
#include "tests/support/program_folder.h"

namespace {

using testprinter::Call;
using testprinter::ProgramFolder;

// Drives the printer code in-process against a throwaway program folder. A test writes the device
// value, and often the driver's stored orientation, into `program`, calls the orientation
// functions, then reads back what the test driver logged and stored. The bridge test needs no
// driver and calls local recorder functions instead; the last test loads the built drivers
// directly. The folder belongs to the fixture object, so state and log start afresh with each
// test, while environment variables belong to the process and outlive it.
class PrinterAccess : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::OverrideProgramDirectory(program.dir.path(), "quodex");
    // Later tests leave these set when they end, and the driver runs in this same process, so a
    // leftover size would change what the next test reads.
    unsetenv("TESTDRV_SIZE");
    unsetenv("TESTDRV_COPY");
  }
  ProgramFolder program;
};

TEST_F(PrinterAccess, GetDefaultPrinterSplitsTheDeviceValueAtItsFirstTwoCommas) {
  struct Case {
    std::string value;
    std::int16_t result;
    std::string device, driver, port;
  };
  // Two commas are the minimum. Whatever follows the second belongs to the port, further commas
  // included, and blanks are kept: "Printer,DRV1,LPT1:,extra" gives the port "LPT1:,extra".
  const Case cases[] = {
      {"Printer,DRV1,LPT1:", VB_TRUE, "Printer", "DRV1", "LPT1:"},
      {"Printer,DRV1,", VB_TRUE, "Printer", "DRV1", ""},
      {"Printer,DRV1,LPT1:,extra", VB_TRUE, "Printer", "DRV1", "LPT1:,extra"},
      {"Printer , DRV1 , LPT1:", VB_TRUE, "Printer ", " DRV1 ", " LPT1:"},
      {",,", VB_TRUE, "", "", ""},
      {"Printer,DRV1", VB_FALSE, "", "", ""},
      {"Printer", VB_FALSE, "", "", ""},
      {"", VB_FALSE, "", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    program.SetDevice(c.value);
    // The "?" can't be mistaken for a result: for ",," all three must be overwritten with empty
    // text. After a failure the three are not checked.
    std::string device = "?", driver = "?", port = "?";
    ASSERT_EQ(GetDefaultPrinter(device, driver, port), c.result);
    if (c.result != VB_TRUE) continue;
    EXPECT_EQ(device, c.device);
    EXPECT_EQ(driver, c.driver);
    EXPECT_EQ(port, c.port);
  }
}

TEST_F(PrinterAccess, TheDriverFileIsTheDriverNameWithDrvUnlessItEndsInDrv) {
  struct Case {
    std::string device;
    std::string file;  // the module that must answer
  };
  // The ending is compared without regard to case, and ".DR" is not enough: "DRV1.DR" becomes
  // "DRV1.DR.DRV".
  const Case cases[] = {
      {"Printer,DRV1,LPT1:", "DRV1.DRV"},       {"Printer,DRV1.DR,LPT1:", "DRV1.DR.DRV"},
      {"Printer,Mixed.Drv,LPT1:", "Mixed.Drv"}, {"Printer,lower.drv,LPT1:", "lower.drv"},
      {"Printer, Blank ,LPT1:", " Blank .DRV"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.device);
    // State and log are kept per module file, so the two calls logged under this name show which
    // file answered.
    program.AddTestDriver(c.file);
    program.SetState(2, c.file);
    program.SetDevice(c.device);
    EXPECT_EQ(GetPrinterOrientation(), DMORIENT_LANDSCAPE);
    EXPECT_EQ(program.Calls(c.file).size(), 2u);
    EXPECT_EQ(program.Log(c.file).back(), "UNLOADED");
  }
  // "Mixed.Drv" was loaded as it is, not as "Mixed.Drv.DRV".
  program.SetDevice("Printer,NoSuch.dRv,LPT1:");
  // With just the doubly suffixed file present, -1 shows that there is no second attempt with
  // ".DRV" added.
  program.AddTestDriver("NoSuch.dRv.DRV");
  EXPECT_EQ(GetPrinterOrientation(), -1);
}

TEST_F(PrinterAccess, ReadAndSetMakeExactlyTheDriverCallsOfTheContract) {
  EXPECT_EQ(GetPrinterOrientation(), DMORIENT_PORTRAIT);
  EXPECT_EQ(SetPrinterOrientation(DMORIENT_LANDSCAPE), VB_TRUE);
  EXPECT_EQ(GetPrinterOrientation(), DMORIENT_LANDSCAPE);
  // A read is a size query followed by a fill that names WIN.INI. A set is a size query, a fill
  // without a profile, then the update carrying the new orientation. Read, set, read thus gives 2
  // + 3 + 2 = 7 calls.
  EXPECT_EQ(program.Calls(), (std::vector<std::string>{
                                 Call("null", "null", "null", 0), Call("set", "null", "\"WIN.INI\"", 2),
                                 Call("null", "null", "null", 0), Call("set", "null", "null", 2),
                                 Call("set", "{fields=1,orientation=2,extra=0}", "null", 9),
                                 Call("null", "null", "null", 0), Call("set", "null", "\"WIN.INI\"", 2)}));
  // Loaded and released once per call.
  std::vector<std::string> lifetime;
  for (const auto& line : program.Log())
    if (line == "LOADED" || line == "UNLOADED") lifetime.push_back(line);
  EXPECT_EQ(lifetime,
            (std::vector<std::string>{"LOADED", "UNLOADED", "LOADED", "UNLOADED", "LOADED", "UNLOADED"}));
}

TEST_F(PrinterAccess, TheOrientationReachesTheDriverWithoutARangeTest) {
  for (std::int16_t value : {0, 3, -1}) {
    EXPECT_EQ(SetPrinterOrientation(value), VB_TRUE);
    // Checked before the read below, which appends calls of its own. For -1 this is the check that
    // counts, since a failed read answers -1 too.
    EXPECT_EQ(
        program.Calls().back(),
        Call("set", ("{fields=1,orientation=" + std::to_string(value) + ",extra=0}").c_str(), "null", 9));
    EXPECT_EQ(GetPrinterOrientation(), value) << "the test driver keeps what it is given";
  }
}

TEST_F(PrinterAccess, ADriverAskingForLessThanTheRecordIsReadOnlyAsFarAsItsBlock) {
  struct Case {
    const char* size;
    std::int16_t orientation;  // what GetPrinterOrientation answers
  };
  // With 45 bytes the block ends at byte 44, the low byte, so 2 still comes through with a high
  // byte of 0. With 44 bytes both are outside and the answer is 0, not the failure value -1.
  program.SetState(2);
  // The orientation is bytes 44 and 45 of the record (its low byte first):
  // a block of 45 bytes or more holds its value; a smaller one does not, and
  // the rest of the record reads as 0.
  for (const Case c : {Case{"46", 2}, Case{"45", 2}, Case{"44", 0}, Case{"1", 0}}) {
    setenv("TESTDRV_SIZE", c.size, 1);
    EXPECT_EQ(GetPrinterOrientation(), c.orientation) << c.size;
    EXPECT_EQ(SetPrinterOrientation(DMORIENT_LANDSCAPE), VB_TRUE) << c.size;
  }
}

TEST_F(PrinterAccess, FailuresAnswerMinusOneAndFalse) {
  struct Case {
    std::string device;
    const char* size;
  };
  // The first four fail before the driver's entry can be called; the last two reach it, and its
  // size answer of 0 or less ends the attempt.
  const Case cases[] = {
      {"Printer", nullptr},
      {"Test Printer,MISSING,LPT1:", nullptr},
      {"Test Printer,BAD,LPT1:", nullptr},
      {"Test Printer,NOENTRY,LPT1:", nullptr},
      {testprinter::TEST_PRINTER, "0"},
      {testprinter::TEST_PRINTER, "-1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.device + " size " + (c.size ? c.size : "-"));
    program.SetDevice(c.device);
    if (c.size)
      setenv("TESTDRV_SIZE", c.size, 1);
    else
      unsetenv("TESTDRV_SIZE");
    EXPECT_EQ(GetPrinterOrientation(), -1);
    EXPECT_EQ(SetPrinterOrientation(DMORIENT_LANDSCAPE), VB_FALSE);
  }
  EXPECT_EQ(program.State(), "");
}

// A target with the driver entry's argument list that shows what reached it.
struct Seen {
  std::uint16_t window, module, mode;
  DEVMODE* output;
  const char *device, *port, *profile;
  const DEVMODE* input;
} seen;

std::int32_t Recorder(std::uint16_t window, std::uint16_t module, DEVMODE* output, const char* device,
                      const char* port, const DEVMODE* input, const char* profile, std::uint16_t mode) {
  // The values follow the member order of Seen, not the parameter order. Device, port and profile
  // share a type, so a swap would still compile.
  seen = {window, module, mode, output, device, port, profile, input};
  // Wider than 16 bits on purpose: the high word 0x0001 must vanish, leaving 0x2345.
  return 0x00012345;
}

std::int32_t StdRecorder(std::uint16_t window, std::uint16_t module, const char* device, const char* port) {
  seen = {window, module, 0, nullptr, device, port, nullptr, nullptr};
  // Shows that the sign survives. As -2 fits in 16 bits, it says nothing about the width of the
  // result.
  return -2;
}

TEST_F(PrinterAccess, TheBridgePassesEveryArgumentUnchanged) {
  DEVMODE out{}, in{};
  const char* device = "dev";
  const char* port = "port";
  const char* profile = "WIN.INI";
  EXPECT_EQ(CallProcExt(&Recorder, 0, 77, &out, device, port, &in, profile, 9), 0x2345)
      << "the declared 16-bit result is the low word";
  EXPECT_EQ(seen.window, 0);
  EXPECT_EQ(seen.module, 77);
  EXPECT_EQ(seen.output, &out);
  // Compares addresses, not text, so a bridge that passed on a copy of the string would fail here.
  EXPECT_EQ(seen.device, device);
  EXPECT_EQ(seen.port, port);
  EXPECT_EQ(seen.input, &in);
  EXPECT_EQ(seen.profile, profile);
  EXPECT_EQ(seen.mode, 9);
  // The first call left non-null pointers in `seen`, so finding null afterwards proves that null
  // itself was passed on.
  CallProcExt(&Recorder, 0, 1, nullptr, device, port, nullptr, nullptr, 0);
  EXPECT_EQ(seen.output, nullptr);
  EXPECT_EQ(seen.input, nullptr);
  EXPECT_EQ(seen.profile, nullptr);

  EXPECT_EQ(CallProcStd(&StdRecorder, 5, 6, device, port), -2);
  EXPECT_EQ(seen.window, 5);
  EXPECT_EQ(seen.module, 6);
  EXPECT_EQ(seen.device, device);
  EXPECT_EQ(seen.port, port);
}

// The built drivers export their four entries only and hold no unique
// symbols, so releasing one really unloads it: a driver replaced in the
// program folder is the new one at the next load.
TEST_F(PrinterAccess, ReleasingABuiltDriverUnloadsIt) {
  // Looks for a line of the process's memory map that ends in the path. The length test comes
  // first because the unsigned subtraction would wrap on a shorter line.
  auto mapped = [](const std::string& path) {
    std::ifstream maps("/proc/self/maps");
    for (std::string line; std::getline(maps, line);)
      if (line.size() >= path.size() && line.compare(line.size() - path.size(), path.size(), path) == 0)
        return true;
    return false;
  };
  // Keeps the CUPS driver away from any print server of the machine running the tests.
  setenv("CUPS_SERVER", (program.dir / "no-server.sock").c_str(), 1);
  for (const char* name : {"PDFPRINT.DRV", "CUPS.DRV"}) {
    SCOPED_TRACE(name);
    const std::string path = program.dir / name;
    const HINSTANCE h = LoadLibrary(path.c_str());
    ASSERT_GE(h, 32);
    auto entry = reinterpret_cast<EXTDEVICEMODEPROC>(GetProcAddress(h, QDX_ENTRY_EXTDEVICEMODE));
    ASSERT_NE(entry, nullptr);
    // Runs driver code before the release, so the unloading is tested on a driver that has been
    // used, not merely opened.
    entry(0, static_cast<std::uint16_t>(h), nullptr, "Printer", "PORT:", nullptr, nullptr, 0);
    // Without this, a path that never matched would let the check after the release pass for
    // nothing.
    EXPECT_TRUE(mapped(path));
    FreeLibrary(h);
    // RTLD_NOLOAD loads nothing and gives a handle just for a module still resident, so null means
    // the loader has let go of it.
    EXPECT_EQ(dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD), nullptr);
    EXPECT_FALSE(mapped(path));
  }
  unsetenv("CUPS_SERVER");
}

}  // namespace
