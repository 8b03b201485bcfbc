// The quodex CUPS backend, run as cupsd runs it: as root (it becomes lp), with
// the job's data on standard input and its device URI in DEVICE_URI.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include "tests/deploy/deploy_fixture.h"
#include "tests/support/print_helpers.h"

namespace fs = std::filesystem;
using deploytest::Listing;
using deploytest::RunBackend;

namespace {

constexpr int BACKEND_OK = 0, BACKEND_FAILED = 1, BACKEND_CANCEL = 5, BACKEND_RETRY = 6;
// What cupsd passes in a job's options that makes it this job and no other.
const std::string JOB_IDENTITY =
    "job-uuid=urn:uuid:5f0c2f4e-1c2d-3e4f-5a6b-7c8d9e0f1a2b time-at-creation=1798000000";
const std::string OTHER_JOB_IDENTITY = "job-uuid=urn:uuid:0d1e2f3a-4b5c-3d6e-7f8a-9b0c1d2e3f4a";

// A stand-in for the program at `folder`/quodex (a folder of root's that
// only root may write): a shell script that reports as Quodex does and then
// runs `then` (exit 7, kill -KILL $$ ...). For what the real program does
// not do on demand.
std::string StandIn(const std::string& folder, const std::string& then) {
  const std::string path = folder + "/quodex";
  testsupport::WriteFile(
      path, "#!/bin/sh\necho 'Velk Print Formatter - Quodex' >&2\necho \"Report of $1\" >&2\n" + then + "\n");
  chmod(path.c_str(), 0755);
  return path;
}

class Backend : public ::testing::Test {
 protected:
  void SetUp() override {
    if (getuid() != 0) GTEST_SKIP() << "the backend's switch to lp needs root, as under cupsd";
  }
  deploytest::BackendRun Job(const std::string& title, const std::string& data,
                             std::vector<std::string> env = {}, const std::string& options = "") const {
    if (std::none_of(env.begin(), env.end(),
                     [](const std::string& e) { return e.starts_with("DEVICE_URI="); }))
      env.push_back("DEVICE_URI=" + server.DeviceUri());
    return RunBackend({"7", "alice", title, "1", options}, data, env);
  }
  // Everything in the spool folder's hidden records folder.
  std::vector<std::string> Records() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(server.spool / ".quodex-jobs"))
      names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    return names;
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
  // Nor is a FIFO or a device opened: a reader would get the job's data.
  ASSERT_EQ(mkfifo((server.spool / "JOB1-4.TXT").c_str(), 0666), 0);
  ASSERT_EQ(mknod((server.spool / "JOB1-5.TXT").c_str(), S_IFCHR | 0666, makedev(1, 3)), 0);
  const auto run = Job("JOB1.TXT", Listing(3, 40));
  EXPECT_EQ(run.status, BACKEND_OK) << run.err;
  EXPECT_EQ(testsupport::ReadFile(server.spool / "JOB1.TXT"), "waiting\n");
  EXPECT_EQ(testsupport::ReadFile(server.spool / "JOB1-1.TXT"), "waiting too\n");
  EXPECT_EQ(testsupport::ReadFile(server.spool / "JOB1-6.TXT"), Listing(3, 40));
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

TEST_F(Backend, AJobCupsdRunsAgainAfterItPrintedIsNotPrintedAgain) {
  const auto first = Job("AGAIN.TXT", Listing(5, 60), {}, JOB_IDENTITY);
  ASSERT_EQ(first.status, BACKEND_OK) << first.err;
  const auto again = Job("AGAIN.TXT", Listing(5, 60), {}, JOB_IDENTITY);
  EXPECT_EQ(again.status, BACKEND_OK) << again.err;
  EXPECT_NE(again.err.find("was printed before as " + server.spool / "AGAIN.TXT"), std::string::npos)
      << again.err;
  EXPECT_EQ(Spooled(), std::vector<std::string>{"AGAIN.TXT"});
  EXPECT_EQ(Pdfs(), std::vector<std::string>{"AGAIN.TXT.pdf"});
  // Another job of that title is a job of its own.
  const auto other = Job("AGAIN.TXT", Listing(5, 60), {}, OTHER_JOB_IDENTITY);
  EXPECT_EQ(other.status, BACKEND_OK) << other.err;
  EXPECT_EQ(Pdfs(), (std::vector<std::string>{"AGAIN-1.TXT.pdf", "AGAIN.TXT.pdf"}));
}

TEST_F(Backend, AJobCutOffWhileItWasSpooledIsSpooledWholeUnderItsOwnNameNextTime) {
  // The backend as cupsd starts it, the job's data coming through a pipe:
  // half of it arrives, then the backend is killed.
  const std::string data = Listing(4000, 100);
  int in[2];
  ASSERT_EQ(pipe(in), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_addclose(&actions, in[1]);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  std::vector<std::string> args = {QUODEX_BACKEND, "7", "alice", "CUT.TXT", "1", JOB_IDENTITY};
  std::vector<std::string> env = {"PATH=/usr/bin:/bin", "DEVICE_URI=" + server.DeviceUri()};
  pid_t pid = 0;
  ASSERT_EQ(posix_spawn(&pid, QUODEX_BACKEND, &actions, nullptr, testsupport::PointersOf(args).data(),
                        testsupport::PointersOf(env).data()),
            0);
  posix_spawn_file_actions_destroy(&actions);
  close(in[0]);
  ASSERT_EQ(write(in[1], data.data(), data.size() / 2), static_cast<ssize_t>(data.size() / 2));
  const std::string part = server.spool / ".quodex-jobs";
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  auto halfWritten = [&] {
    for (const auto& e : fs::directory_iterator(part))
      if (e.path().extension() == ".part" && fs::file_size(e.path()) >= data.size() / 2) return true;
    return false;
  };
  while (!halfWritten() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  close(in[1]);
  EXPECT_TRUE(Spooled().empty()) << "nothing under a name before it is whole";

  const auto again = Job("CUT.TXT", data, {}, JOB_IDENTITY);
  EXPECT_EQ(again.status, BACKEND_OK) << again.err;
  EXPECT_EQ(Spooled(), std::vector<std::string>{"CUT.TXT"});
  EXPECT_EQ(testsupport::ReadFile(server.spool / "CUT.TXT"), data);
  EXPECT_EQ(Pdfs(), std::vector<std::string>{"CUT.TXT.pdf"});
  for (const auto& name : Records()) EXPECT_FALSE(name.ends_with(".part")) << name << " left behind";
}

TEST_F(Backend, AFaultOfTheServerKeepsTheJobAndItsRetryPrintsTheFileSpooledBefore) {
  server.SetDevice("Gone Printer,GONEDRV,PDF:");  // a driver that is not there: the orientation report
  const auto run = Job("RETRY.TXT", Listing(5, 60), {}, JOB_IDENTITY);
  EXPECT_EQ(run.status, BACKEND_RETRY) << run.err;
  EXPECT_NE(run.err.find("ERROR: not printed now (exit status 5"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("is tried again"), std::string::npos) << run.err;
  EXPECT_EQ(Spooled(), std::vector<std::string>{"RETRY.TXT"});
  EXPECT_TRUE(Pdfs().empty());

  server.SetDevice("PDF Printer,PDFPRINT,PDF:");
  const auto retry = Job("RETRY.TXT", Listing(5, 60), {}, JOB_IDENTITY);
  EXPECT_EQ(retry.status, BACKEND_OK) << retry.err;
  EXPECT_NE(retry.err.find("spooled before as " + server.spool / "RETRY.TXT"), std::string::npos)
      << retry.err;
  EXPECT_EQ(Spooled(), std::vector<std::string>{"RETRY.TXT"}) << "no second copy";
  EXPECT_EQ(Pdfs(), std::vector<std::string>{"RETRY.TXT.pdf"});
}

// The note of a spooled file is not flushed to disk: after a power loss the
// record may say spooled while the folder lost the rename, and the file is
// still under its temporary name. It is printed from there, once, under its
// own name.
TEST_F(Backend, ASpooledNoteWhoseRenameWasLostFindsTheFileUnderItsTemporaryName) {
  server.SetDevice("Gone Printer,GONEDRV,PDF:");
  const auto run = Job("LOST.TXT", Listing(5, 60), {}, JOB_IDENTITY);
  ASSERT_EQ(run.status, BACKEND_RETRY) << run.err;
  std::string record;
  for (const auto& name : Records())
    if (name.ends_with(".job")) record = name;
  ASSERT_FALSE(record.empty());
  const std::string temp = record.substr(0, record.size() - 4) + "-1.part";
  fs::rename(server.spool / "LOST.TXT", fs::path(server.spool / ".quodex-jobs") / temp);

  server.SetDevice("PDF Printer,PDFPRINT,PDF:");
  const auto retry = Job("LOST.TXT", Listing(5, 60), {}, JOB_IDENTITY);
  EXPECT_EQ(retry.status, BACKEND_OK) << retry.err;
  EXPECT_NE(retry.err.find("spooled before as " + server.spool / "LOST.TXT"), std::string::npos) << retry.err;
  EXPECT_EQ(Spooled(), std::vector<std::string>{"LOST.TXT"});
  EXPECT_EQ(Pdfs(), std::vector<std::string>{"LOST.TXT.pdf"});
  for (const auto& name : Records()) EXPECT_FALSE(name.ends_with(".part")) << name << " left behind";
}

TEST_F(Backend, AFileThatLeftTheSpoolFolderInARunCutOffAtItsEndIsNotPrintedAgain) {
  // The program printed and deleted the file, and was killed before it
  // ended: the job is tried again.
  testsupport::TempDir bin;
  chmod(bin.path().c_str(), 0755);
  const std::string program = StandIn(bin.path(), "rm -f \"$1\"; kill -KILL $$");
  const auto cut = Job("GONE.TXT", Listing(5, 60),
                       {"DEVICE_URI=quodex:" + server.spool.path() + "?program=" + program}, JOB_IDENTITY);
  ASSERT_EQ(cut.status, BACKEND_RETRY) << cut.err;
  // The file is no longer under its name: Quodex keeps a file it did not
  // print, so this one was printed.
  const auto retry = Job("GONE.TXT", Listing(5, 60), {}, JOB_IDENTITY);
  EXPECT_EQ(retry.status, BACKEND_OK) << retry.err;
  EXPECT_NE(retry.err.find("which is gone"), std::string::npos) << retry.err;
  EXPECT_TRUE(Pdfs().empty()) << "not printed a second time";
  EXPECT_TRUE(Spooled().empty()) << "not spooled a second time";
}

// Quodex marks a document delivered before its post-printing action and its
// exit, with a line it appends to the job's record (QUODEX_DELIVERY_RECORD)
// or, for a job without one, to the file QUODEX_DELIVERY_MARK names: a run
// cut off after that prints nothing a second time, though the file is still
// under its name.
TEST_F(Backend, ADocumentDeliveredByARunCutOffBeforeItEndedIsNotPrintedAgain) {
  testsupport::TempDir bin;
  chmod(bin.path().c_str(), 0755);
  const std::string deliver =
      "echo delivered there >> \"${QUODEX_DELIVERY_RECORD:-$QUODEX_DELIVERY_MARK}\"; ";
  // A fault after the delivery: printed, whatever the status says.
  const std::string faulty = StandIn(bin.path(), deliver + "exit 8");
  const auto fault =
      Job("LATE.TXT", Listing(5, 60), {"DEVICE_URI=quodex:" + server.spool.path() + "?program=" + faulty});
  EXPECT_EQ(fault.status, BACKEND_OK) << fault.err;
  EXPECT_NE(fault.err.find("was printed by a run that did not end as it should"), std::string::npos)
      << fault.err;

  // The backend itself killed right after the delivery: cupsd runs the job
  // again, and the real program is not run on it.
  testsupport::TempDir bin2;
  chmod(bin2.path().c_str(), 0755);
  const std::string killer = StandIn(bin2.path(), deliver + "kill -KILL $PPID; sleep 5");
  const auto cut = Job("CUT.TXT", Listing(5, 60),
                       {"DEVICE_URI=quodex:" + server.spool.path() + "?program=" + killer}, JOB_IDENTITY);
  ASSERT_NE(cut.status, BACKEND_OK) << cut.err;
  const auto retry = Job("CUT.TXT", Listing(5, 60), {}, JOB_IDENTITY);
  EXPECT_EQ(retry.status, BACKEND_OK) << retry.err;
  EXPECT_NE(retry.err.find("not printed again; the file stays as " + server.spool / "CUT.TXT"),
            std::string::npos)
      << retry.err;
  EXPECT_TRUE(Pdfs().empty()) << "not printed a second time";
  std::string record;
  for (const auto& name : Records())
    if (name.ends_with(".job"))
      record = testsupport::ReadFile(fs::path(server.spool / ".quodex-jobs") / name);
  EXPECT_NE(record.find("\ndelivered there\n"), std::string::npos) << "the record took the mark: " << record;
}

// A line of the record cut off (a power loss while it was written) counts
// for nothing, and the next note starts a line of its own after it.
TEST_F(Backend, ARecordsCutOffLineIsSkippedAndTheNextNoteStartsALineOfItsOwn) {
  server.SetDevice("Gone Printer,GONEDRV,PDF:");
  ASSERT_EQ(Job("TORN.TXT", Listing(5, 60), {}, JOB_IDENTITY).status, BACKEND_RETRY);
  std::string record;
  for (const auto& name : Records())
    if (name.ends_with(".job")) record = fs::path(server.spool / ".quodex-jobs") / name;
  ASSERT_FALSE(record.empty());
  {
    std::ofstream torn(record, std::ios::app);
    torn << "printed 1 TO";
  }
  server.SetDevice("PDF Printer,PDFPRINT,PDF:");
  const auto retry = Job("TORN.TXT", Listing(5, 60), {}, JOB_IDENTITY);
  EXPECT_EQ(retry.status, BACKEND_OK) << retry.err;
  EXPECT_EQ(Pdfs(), std::vector<std::string>{"TORN.TXT.pdf"}) << "the cut-off note printed nothing";
  const std::string text = testsupport::ReadFile(record);
  EXPECT_NE(text.find("\nprinted 1 TO\ndelivered "), std::string::npos) << text;
  EXPECT_TRUE(text.ends_with("\nprinted 1 TORN.TXT\n")) << text;
}

TEST_F(Backend, ASpoolFolderThatFillsUpKeepsNothingOfTheJobAndTheJobIsTriedAgain) {
  deploytest::SmallDisk disk(server.spool.path(), "64k");
  if (!disk.mounted()) GTEST_SKIP() << disk.why();
  const std::string data = Listing(3000, 100);
  const auto full = Job("BIG.TXT", data, {}, JOB_IDENTITY);
  EXPECT_EQ(full.status, BACKEND_RETRY) << full.err;
  EXPECT_NE(full.err.find("cannot write the job's data"), std::string::npos) << full.err;
  EXPECT_TRUE(Spooled().empty()) << "no partial file, no empty one";
  for (const auto& name : Records())
    EXPECT_TRUE(name.ends_with(".job") || name == ".swept") << name << " left behind";

  ASSERT_TRUE(disk.Resize("4m")) << std::strerror(errno);
  const auto retry = Job("BIG.TXT", data, {}, JOB_IDENTITY);
  EXPECT_EQ(retry.status, BACKEND_OK) << retry.err;
  EXPECT_EQ(Spooled(), std::vector<std::string>{"BIG.TXT"}) << "under its own name, not BIG-1.TXT";
  EXPECT_EQ(testsupport::ReadFile(server.spool / "BIG.TXT"), data);
  EXPECT_EQ(Pdfs(), std::vector<std::string>{"BIG.TXT.pdf"});
}

TEST_F(Backend, TheProgramsExitStatusDecidesHowTheJobEnds) {
  testsupport::TempDir bin;
  chmod(bin.path().c_str(), 0755);
  const struct {
    const char* then;
    int backend;
    const char* says;
  } cases[] = {
      {"exit 0", BACKEND_OK, "INFO: printed"},
      {"exit 9", BACKEND_OK, "WARNING: printed"},
      {"exit 2", BACKEND_CANCEL, "ERROR: not printed (exit status 2: "},
      {"exit 3", BACKEND_CANCEL, "ERROR: not printed (exit status 3: "},
      {"exit 4", BACKEND_CANCEL, "ERROR: not printed (exit status 4: "},
      {"exit 11", BACKEND_CANCEL, "ERROR: not printed (exit status 11: "},
      {"exit 1", BACKEND_RETRY, "ERROR: not printed now (exit status 1: "},
      {"exit 5", BACKEND_RETRY, "ERROR: not printed now (exit status 5: "},
      {"exit 6", BACKEND_RETRY, "ERROR: not printed now (exit status 6: "},
      {"exit 7", BACKEND_RETRY, "ERROR: not printed now (exit status 7: "},
      {"exit 8", BACKEND_RETRY, "ERROR: not printed now (exit status 8: "},
      {"exit 13", BACKEND_RETRY, "ERROR: not printed now (exit status 13: "},
      {"exit 42", BACKEND_RETRY, "exit status 42, not one the program knows"},
      {"kill -KILL $$", BACKEND_RETRY, "ERROR: not printed now (the program was ended by signal 9)"},
  };
  int n = 0;
  for (const auto& c : cases) {
    const std::string program = StandIn(bin.path(), c.then);
    const std::string title = "CODE" + std::to_string(++n) + ".TXT";
    const auto run =
        Job(title, Listing(3, 40), {"DEVICE_URI=quodex:" + server.spool.path() + "?program=" + program});
    EXPECT_EQ(run.status, c.backend) << c.then << "\n" << run.err;
    EXPECT_NE(run.err.find(c.says), std::string::npos) << c.then << "\n" << run.err;
    if (c.backend != BACKEND_OK) {
      EXPECT_NE(run.err.find("Report of " + server.spool / title, run.err.rfind("ERROR: ")),
                std::string::npos)
          << "the state message carries the report\n"
          << run.err;
    }
    EXPECT_TRUE(testsupport::Exists(server.spool / title)) << "the file stays";
  }
}

TEST_F(Backend, RunsOnlyAProgramOfRootsInFoldersOnlyRootMayChange) {
  testsupport::TempDir top;
  chmod(top.path().c_str(), 0755);
  const uid_t lp = getpwnam("lp")->pw_uid;
  auto folder = [&](const std::string& name, mode_t mode, uid_t owner = 0) {
    const std::string path = top / name;
    mkdir(path.c_str(), 0755);
    chmod(path.c_str(), mode);
    chown(path.c_str(), owner, 0);
    return path;
  };
  const std::string good = StandIn(folder("bin", 0755), "exit 0");
  const std::string lpsProgram = StandIn(folder("lpsprogram", 0755), "exit 0");
  chown(lpsProgram.c_str(), lp, 0);
  const std::string groupWritable = StandIn(folder("groupwritable", 0755), "exit 0");
  chmod(groupWritable.c_str(), 0775);
  const std::string lpsLink = folder("lpslink", 0755) + "/quodex";
  symlink(good.c_str(), lpsLink.c_str());
  lchown(lpsLink.c_str(), lp, 0);
  const std::string rootsLink = folder("rootslink", 0755) + "/quodex";
  symlink("../bin/quodex", rootsLink.c_str());
  const struct {
    std::string program;
    bool runs;
    std::string why;
  } cases[] = {
      {good, true, ""},
      {StandIn(folder("sticky", 01777), "exit 0"), true, ""},  // as /tmp: only an entry's owner may move it
      {rootsLink, true, ""},
      {StandIn(folder("open", 0777), "exit 0"), false, "others may write the folder"},
      {StandIn(folder("group", 0775), "exit 0"), false, "others may write the folder"},
      {StandIn(folder("lpsfolder", 0755, lp), "exit 0"), false, "is not root's"},
      {lpsProgram, false, "the program " + lpsProgram + " is not root's"},
      {groupWritable, false, "others may write the program"},
      {lpsLink, false, "the link " + lpsLink + " is not root's"},
      {"bin/quodex", false, "is not an absolute path"},
      {top / "missing/quodex", false, "No such file or directory"},
  };
  int n = 0;
  for (const auto& c : cases) {
    const std::string title = "PROG" + std::to_string(++n) + ".TXT";
    const auto run =
        Job(title, Listing(3, 40), {"DEVICE_URI=quodex:" + server.spool.path() + "?program=" + c.program});
    if (c.runs) {
      EXPECT_EQ(run.status, BACKEND_OK) << c.program << "\n" << run.err;
    } else {
      EXPECT_EQ(run.status, BACKEND_FAILED) << c.program << "\n" << run.err;
      EXPECT_NE(run.err.find("ERROR: the Quodex program " + c.program + " is not run: "), std::string::npos)
          << run.err;
      EXPECT_NE(run.err.find(c.why), std::string::npos) << c.program << "\n" << run.err;
      EXPECT_FALSE(testsupport::Exists(server.spool / title)) << "refused before anything is spooled";
    }
  }
}

}  // namespace
