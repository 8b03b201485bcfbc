// The quodex CUPS backend, run as cupsd runs it: as root (it becomes lp), with
// the job's data on standard input and its device URI in DEVICE_URI.
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "tests/deploy/deploy_fixture.h"
#include "tests/support/print_helpers.h"

namespace fs = std::filesystem;
using deploytest::Listing;
using deploytest::RunBackend;

namespace {

constexpr int BACKEND_OK = 0, BACKEND_CANCEL = 5;

class Backend : public ::testing::Test {
 protected:
  void SetUp() override {
    if (getuid() != 0) GTEST_SKIP() << "the backend's switch to lp needs root, as under cupsd";
  }
  deploytest::BackendRun Job(const std::string& title, const std::string& data,
                             std::vector<std::string> env = {}) const {
    env.push_back("DEVICE_URI=" + server.DeviceUri());
    return RunBackend({"7", "alice", title, "1", ""}, data, env);
  }
  // What Quodex sees in the spool folder (hidden entries it never looks at).
  std::vector<std::string> Spooled() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(server.spool.path()))
      if (!e.path().filename().string().starts_with(".")) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }
  std::vector<std::string> Pdfs() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(server.pdf.path())) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }
  deploytest::Server server;
};

TEST(BackendDiscovery, WithoutArgumentsItPrintsItsDeviceLine) {
  const auto run = RunBackend({}, "", {});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, "direct quodex \"Unknown\" \"Quodex print formatter (spool folder)\"\n");
}

TEST_F(Backend, PrintsTheJobAsLpFromASpoolFileNamedAfterItsTitle) {
  const auto run = Job("JOB1.TXT", Listing(30, 132), {"DISPLAY=:77"});
  EXPECT_EQ(run.status, BACKEND_OK) << run.err;
  EXPECT_EQ(Spooled(), std::vector<std::string>{"JOB1.TXT"});
  EXPECT_EQ(Pdfs(), std::vector<std::string>{"JOB1.TXT.pdf"}) << run.err;
  struct stat st {};
  ASSERT_EQ(stat((server.spool / "JOB1.TXT").c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, getpwnam("lp")->pw_uid) << "the job runs as lp";
  EXPECT_EQ(st.st_mode & 0777, 0640u) << "the service and group quodex read a listing, nobody else";
  EXPECT_EQ(testsupport::ReadFile(server.spool / "JOB1.TXT"), Listing(30, 132));
  const auto [w, h] = printtest::PageSize(server.pdf / "JOB1.TXT.pdf");
  EXPECT_GT(w, h) << "the 132-character layout is landscape";
}

TEST_F(Backend, TitlesBecomeSafeFileNamesInTheSpoolFolder) {
  const struct {
    const char* title;
    const char* name;
  } cases[] = {
      {"PAYROLL.LST", "PAYROLL.LST"},
      {"../../etc/passwd", "_._.._etc_passwd"},
      {"/var/spool/x y;z", "_var_spool_x_y_z"},
      {".hidden", "_hidden"},
      {"", "job7"},
  };
  for (const auto& c : cases) {
    const auto run = Job(c.title, Listing(3, 40));
    EXPECT_EQ(run.status, BACKEND_OK) << c.title << "\n" << run.err;
    EXPECT_TRUE(testsupport::Exists(server.spool / c.name)) << c.title << " -> " << c.name << "\n" << run.err;
  }
  EXPECT_EQ(Spooled().size(), std::size(cases)) << "nothing outside the spool folder";
}

TEST_F(Backend, NeverWritesOverAFileWaitingInTheSpoolFolder) {
  testsupport::WriteFile(server.spool / "JOB1.TXT", "waiting\n");
  testsupport::WriteFile(server.spool / "JOB1-1.TXT", "waiting too\n");
  // A link is never followed: not to a file, not to a device, not dangling.
  fs::create_symlink("/dev/null", server.spool / "JOB1-2.TXT");
  fs::create_symlink(server.spool / "gone", server.spool / "JOB1-3.TXT");
  const auto run = Job("JOB1.TXT", Listing(3, 40));
  EXPECT_EQ(run.status, BACKEND_OK) << run.err;
  EXPECT_EQ(testsupport::ReadFile(server.spool / "JOB1.TXT"), "waiting\n");
  EXPECT_EQ(testsupport::ReadFile(server.spool / "JOB1-1.TXT"), "waiting too\n");
  EXPECT_EQ(testsupport::ReadFile(server.spool / "JOB1-4.TXT"), Listing(3, 40));
  EXPECT_FALSE(testsupport::Exists(server.spool / "gone"));
}

TEST_F(Backend, AFileNotPrintedCancelsTheJobWithQuodexsReport) {
  // Only control characters: every line is empty, the read-error report.
  const auto run = Job("EMPTY.TXT", "\a\r\n\r\n", {"DISPLAY=:77"});
  EXPECT_NE(run.err.find("INFO: Error reading input file"), std::string::npos) << run.err;
  EXPECT_TRUE(testsupport::Exists(server.spool / "EMPTY.TXT")) << "the file keeps its name";
  EXPECT_TRUE(Pdfs().empty());
  EXPECT_EQ(run.status, BACKEND_CANCEL) << run.err;
  const auto last = run.err.rfind("ERROR: ");
  ASSERT_NE(last, std::string::npos) << run.err;
  EXPECT_NE(run.err.find("Error reading input file", last), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("EMPTY.TXT", last), std::string::npos) << run.err;
}

TEST_F(Backend, PrintedButNotRenamedIsSuccessWithAWarning) {
  testsupport::WriteFile(server.prog / "quodex.INI", "[File Processing]\nPost-Printing Action=Rename\n");
  // A folder where the renamed file should go: the rename cannot happen.
  fs::create_directory(server.spool / "SAVE_PRT.DAT");
  testsupport::WriteFile(server.spool / "SAVE_PRT.DAT/keep", "");
  const auto run = Job("JOB2.TXT", Listing(5, 60));
  EXPECT_EQ(Pdfs(), std::vector<std::string>{"JOB2.TXT.pdf"}) << run.err;
  EXPECT_EQ(run.status, BACKEND_OK) << run.err;
  EXPECT_NE(run.err.find("WARNING: printed"), std::string::npos) << run.err;
}

TEST_F(Backend, ASpoolFolderLpCannotWriteFailsBeforeAnythingIsWritten) {
  chmod(server.spool.path().c_str(), 0555);
  const auto run = Job("JOB3.TXT", Listing(3, 40));
  EXPECT_EQ(run.status, 1) << run.err;
  EXPECT_NE(run.err.find("ERROR: spool folder"), std::string::npos) << run.err;
  EXPECT_TRUE(Spooled().empty());
}

}  // namespace
