// Servers side by side: two machines print into one output folder, each
// with its own program folder (its own settings and lock), as a CUPS class
// over several servers with one shared document folder does.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/job_folder.h"
#include "tests/support/support.h"

namespace {

namespace fs = std::filesystem;
using jobtest::JobFolder;
using testsupport::RunResult;

// The files of a folder, hidden ones apart.
struct Listing {
  std::vector<std::string> documents, hidden;
};

Listing List(const std::string& folder) {
  Listing listing;
  for (const auto& e : fs::directory_iterator(folder)) {
    const std::string name = e.path().filename().string();
    (name.front() == '.' ? listing.hidden : listing.documents).push_back(name);
  }
  return listing;
}

// A machine of its own: its own host name and pid namespace. `skipPids`
// processes are started first, so that the two machines' writers have other
// pids (a pid of one machine then names no process on the other).
RunResult RunOnMachine(const std::string& host, int skipPids, const JobFolder& folder,
                       const std::vector<std::string>& inputs) {
  std::string script = "hostname " + host + " && i=0 && while [ $i -lt " + std::to_string(skipPids) +
                       " ]; do /bin/true; i=$((i+1)); done";
  for (const auto& input : inputs) script += " && '" + folder.Program() + "' '" + input + "'";
  return testsupport::Run("/usr/bin/unshare",
                          {"--uts", "--pid", "--fork", "--mount-proc", "sh", "-c", script},
                          {"HOME=" + folder.home.path()});
}

TEST(SharedOutputFolder, TwoMachinesPrintingIntoOneFolderLoseNothing) {
  if (geteuid() != 0) GTEST_SKIP() << "machines of their own need root (namespaces)";
  if (testsupport::Run("/usr/bin/unshare", {"--uts", "--pid", "--fork", "--mount-proc", "true"}).status != 0)
    GTEST_SKIP() << "no namespaces here";
  testsupport::TempDir out;
  JobFolder one, two;
  one.PdfPrinter(out.path());
  two.PdfPrinter(out.path());
  // Long listings: each document is being written while the other machine
  // starts its next ones, and each start looks through the folder for
  // partial documents left by writers that no longer run.
  constexpr int FILES = 8;
  std::vector<std::string> first, second;
  for (int i = 0; i < FILES; ++i) {
    first.push_back(one.Input("ONE" + std::to_string(i) + ".TXT", 100000, 80));
    second.push_back(two.Input("TWO" + std::to_string(i) + ".TXT", 100000, 80));
  }
  RunResult a, b;
  std::thread machineOne([&] { a = RunOnMachine("machine-one", 0, one, first); });
  std::thread machineTwo([&] { b = RunOnMachine("machine-two", 40, two, second); });
  machineOne.join();
  machineTwo.join();
  EXPECT_EQ(a.status, 0) << a.err;
  EXPECT_EQ(b.status, 0) << b.err;
  const Listing listing = List(out.path());
  EXPECT_EQ(listing.documents.size(), 2u * FILES);
  EXPECT_TRUE(listing.hidden.empty()) << listing.hidden.front();
}

}  // namespace
