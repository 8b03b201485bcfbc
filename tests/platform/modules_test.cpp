// Module loading: the handle's owner, the program folder's names in any
// letter case, and a module's own exports only.
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/modules.h"
#include "platform/progdir.h"
#include "tests/support/support.h"

namespace {

using platform::Module;
using testsupport::TempDir;

class Modules : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::copy_file(testsupport::BuildProgramDir() + "/PDFPRINT.DRV", dir / "PDFPRINT.DRV");
    platform::OverrideProgramDirectory(dir.path(), "quodex");
  }
  TempDir dir;
};

TEST_F(Modules, OneOwnerReleasesTheModuleWhenItGoes) {
  Module driver("PDFPRINT.DRV");
  ASSERT_TRUE(driver.loaded());
  const HINSTANCE handle = driver.handle();
  {
    Module moved = std::move(driver);
    EXPECT_FALSE(driver.loaded());
    EXPECT_EQ(moved.handle(), handle);
    EXPECT_NE(GetProcAddress(handle, "EXTDEVICEMODE"), nullptr);
  }
  EXPECT_EQ(GetProcAddress(handle, "EXTDEVICEMODE"), nullptr) << "released once, by its last owner";

  Module missing("NOSUCH.DRV");
  EXPECT_FALSE(missing.loaded());
  EXPECT_EQ(missing.handle(), 2) << "file not found, as LoadLibrary answers";
  EXPECT_EQ(missing.entry<FARPROC>("EXTDEVICEMODE"), nullptr);
}

TEST_F(Modules, AModuleInTheProgramFolderIsFoundWhateverTheCaseOfItsName) {
  for (const char* name : {"PDFPRINT.DRV", "pdfprint.drv", "PdfPrint.Drv"}) {
    SCOPED_TRACE(name);
    const Module driver(name);
    EXPECT_TRUE(driver.loaded());
    EXPECT_NE(driver.entry<FARPROC>("EXTDEVICEMODE"), nullptr);
  }
  EXPECT_FALSE(Module("pdfprint.dr").loaded());
}

// Loading a module that is loaded finds it without the disk: a job loads its
// driver at each step, and the file may even be gone meanwhile.
TEST_F(Modules, ALoadedModuleIsTakenAgainWithoutLookingForItsFile) {
  Module first("PDFPRINT.DRV");
  ASSERT_TRUE(first.loaded());
  const std::string path = dir / "PDFPRINT.DRV";
  std::filesystem::remove(path);
  EXPECT_EQ(platform::ProgramFolderFile("PDFPRINT.DRV"), path);
  {
    const Module byName("PDFPRINT.DRV");
    const Module byPath(path);
    EXPECT_EQ(byName.handle(), first.handle());
    EXPECT_EQ(byPath.handle(), first.handle());
  }
  EXPECT_NE(first.entry<FARPROC>("EXTDEVICEMODE"), nullptr) << "still held by its first owner";
  first = Module();
  EXPECT_EQ(platform::ProgramFolderFile("PDFPRINT.DRV"), "") << "released: looked for again, and gone";
}

TEST_F(Modules, OnlyTheModulesOwnExportsAreFound) {
  const Module driver("PDFPRINT.DRV");
  ASSERT_TRUE(driver.loaded());
  EXPECT_NE(driver.entry<FARPROC>("EXTDEVICEMODE"), nullptr);
  // The driver needs the C library, but these are not its entries.
  for (const char* name : {"malloc", "printf", "dlopen"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(driver.entry<FARPROC>(name), nullptr);
  }
}

}  // namespace
