// A program folder of a test's own: the built program with its libraries
// (the utility library among them) and driver modules, the test driver
// modules, and WIN.INI naming the default printer.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/support.h"

namespace testprinter {

constexpr const char* TEST_PRINTER = "Test Printer,TESTDRV,LPT1:";

struct ProgramFolder {
  explicit ProgramFolder(const std::string& device = TEST_PRINTER) {
    namespace fs = std::filesystem;
    testsupport::CopyProgramDir(dir.path());
    EXPECT_TRUE(testsupport::Exists(dir / "libbraxutl.so")) << "the build's utility library";
    fs::copy_file(TESTDRV_PATH, dir / "TESTDRV.DRV", fs::copy_options::overwrite_existing);
    fs::copy_file(NOENTRY_PATH, dir / "NOENTRY.DRV", fs::copy_options::overwrite_existing);
    testsupport::WriteFile(dir / "BAD.DRV", "this is a text file, not a module\n");
    SetDevice(device);
  }

  void SetDevice(const std::string& device) const {
    testsupport::WriteFile(dir / "WIN.INI", "[windows]\ndevice=" + device + "\n");
  }

  // Copies the test driver under another file name.
  void AddTestDriver(const std::string& name) const {
    std::filesystem::copy_file(TESTDRV_PATH, dir / name, std::filesystem::copy_options::overwrite_existing);
  }

  // The lines the test driver `name` logged.
  std::vector<std::string> Log(const std::string& name = "TESTDRV.DRV") const {
    std::vector<std::string> lines;
    std::istringstream in(testsupport::ReadFile(dir / (name + ".log")));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  // Its EXTDEVICEMODE calls, with the module handle (checked to be a
  // loaded module's) shown as H.
  std::vector<std::string> Calls(const std::string& name = "TESTDRV.DRV") const {
    static const std::regex module("module=([0-9]+)");
    std::vector<std::string> calls;
    for (const auto& line : Log(name)) {
      if (line.rfind("EXTDEVICEMODE ", 0) != 0) continue;
      std::smatch m;
      if (std::regex_search(line, m, module)) {
        EXPECT_GE(std::stoi(m[1]), 32) << line;
      }
      calls.push_back(std::regex_replace(line, module, "module=H"));
    }
    return calls;
  }

  // The orientation the test driver holds ("" before any update).
  std::string State(const std::string& name = "TESTDRV.DRV") const {
    std::string s = testsupport::ReadFile(dir / (name + ".state"));
    while (!s.empty() && (s.back() == '\n')) s.pop_back();
    return s;
  }

  void SetState(int orientation, const std::string& name = "TESTDRV.DRV") const {
    testsupport::WriteFile(dir / (name + ".state"), std::to_string(orientation) + "\n");
  }

  testsupport::TempDir dir;
};

// The call lines a request of the program makes, as the test driver logs them.
inline std::string Call(const char* output, const char* input, const char* profile, int mode,
                        const std::string& device = "Test Printer", const std::string& port = "LPT1:") {
  return std::string("EXTDEVICEMODE window=0 module=H output=") + output + " device=\"" + device +
         "\" port=\"" + port + "\" input=" + input + " profile=" + profile + " mode=" + std::to_string(mode);
}

}  // namespace testprinter
