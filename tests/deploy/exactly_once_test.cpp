// Every file printed exactly once, whatever the server meets: a full output
// disk, a killed program, a scheduler that stops at the wrong moment, and
// several servers behind a class. Real cupsds (private ones), the build's
// backend and program, real processes killed.
#include <cups/cups.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <thread>

#include "tests/deploy/deploy_fixture.h"
#include "tests/support/private_cupsd.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// A job kept with CUPS to be tried again comes back within a second here
// (cupsd's default is five minutes).
const std::string QUICK_RETRY = "JobRetryInterval 1\nJobRetryLimit 100\n";

// The PDFs a server's printer wrote (its finished documents, not the ones
// being written).
std::vector<std::string> Pdfs(const deploytest::Server& server) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(server.pdf.path())) {
    const std::string name = e.path().filename();
    if (name.ends_with(".pdf") && !name.starts_with(".")) names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::vector<std::string> Spooled(const deploytest::Server& server) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(server.spool.path()))
    if (!e.path().filename().string().starts_with(".")) names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

// Waits (a bounded while) until `done` holds.
template <typename Done>
bool Await(Done done, std::chrono::seconds limit = 60s) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

class ExactlyOnce : public ::testing::Test {
 protected:
  void SetUp() override {
    if (getuid() != 0)
      GTEST_SKIP() << "cupsd runs the backend as root, and it becomes lp, only when started by root";
  }
  // A private cupsd with the build's backend and a queue "mainframe" onto
  // `server`.
  std::unique_ptr<testsupport::PrivateCupsd> Scheduler(const deploytest::Server& server,
                                                       const std::string& directives = QUICK_RETRY) {
    auto cups = std::make_unique<testsupport::PrivateCupsd>(
        std::vector<std::string>{std::string("quodex=") + QUODEX_BACKEND}, directives);
    if (!cups->running()) return cups;
    EXPECT_TRUE(cups->Tool({"lpadmin", "-p", "mainframe", "-E", "-v", server.DeviceUri(), "-m", "raw"}))
        << cups->lastOutput();
    return cups;
  }
  // Submits a listing titled `title` to `queue` of `cups`.
  void Submit(const testsupport::PrivateCupsd& cups, const std::string& queue, const std::string& title,
              int lines = 20) {
    const std::string file = files.path() + "/" + title;
    testsupport::WriteFile(file, deploytest::Listing(lines, 80));
    ASSERT_TRUE(cups.Tool({"lp", "-d", queue, "-t", title, file})) << cups.lastOutput();
  }
  // Takes the orientation lock a job of `server` takes (wherever the
  // printer's driver keeps it: the one a first job made), so that the next
  // job waits for it before it prints; closing the descriptor lets it go.
  int HoldLock(const testsupport::PrivateCupsd& cups, const deploytest::Server& server) {
    Submit(cups, "mainframe", "FIRST.TXT");
    EXPECT_EQ(deploytest::AwaitJobs("mainframe", 1, true).at(0).state, IPP_JSTATE_COMPLETED);
    fs::remove(server.pdf / "FIRST.TXT.pdf");
    fs::remove(server.spool / "FIRST.TXT");
    std::vector<std::string> locks;
    for (const std::string& top : {cups.root(), server.settings.path()})
      for (const auto& e : fs::recursive_directory_iterator(top))
        if (e.is_regular_file() && e.path().extension() == ".lock") locks.push_back(e.path());
    EXPECT_EQ(locks.size(), 1u) << "the lock file of the first job";
    const int fd = locks.empty() ? -1 : open(locks[0].c_str(), O_RDWR);
    EXPECT_EQ(flock(fd, LOCK_EX), 0) << (locks.empty() ? "" : locks[0]);
    return fd;
  }
  testsupport::TempDir files;
};

TEST_F(ExactlyOnce, AFullOutputDiskKeepsTheJobWithCupsAndItPrintsOnceThereIsRoomAgain) {
  deploytest::Server server;
  deploytest::SmallDisk disk(server.pdf.path(), "256k");
  if (!disk.mounted()) GTEST_SKIP() << disk.why();
  // Fill it up.
  const std::string filler = server.pdf / "filler";
  {
    const int fd = open(filler.c_str(), O_WRONLY | O_CREAT, 0644);
    const std::string block(4096, 'x');
    while (write(fd, block.data(), block.size()) > 0) {
    }
    close(fd);
  }
  auto cups = Scheduler(server);
  if (!cups->running()) GTEST_SKIP() << cups->failure();
  cups->UseInThisProcess();
  Submit(*cups, "mainframe", "FULL.TXT");
  // Not printed, not cancelled: held to be tried again.
  ASSERT_TRUE(Await([&] {
    const auto jobs = deploytest::Jobs("mainframe");
    return !jobs.empty() && jobs[0].message.find("tried again") != std::string::npos;
  })) << testsupport::ReadFile(cups->errorLog());
  EXPECT_LT(deploytest::Jobs("mainframe")[0].state, IPP_JSTATE_CANCELED);
  std::this_thread::sleep_for(2s);  // a retry or two while the disk is still full
  EXPECT_LT(deploytest::Jobs("mainframe")[0].state, IPP_JSTATE_CANCELED);

  fs::remove(filler);
  const auto jobs = deploytest::AwaitJobs("mainframe", 1, true);
  ASSERT_EQ(jobs.size(), 1u);
  EXPECT_EQ(jobs[0].state, IPP_JSTATE_COMPLETED) << jobs[0].message;
  EXPECT_EQ(Pdfs(server), std::vector<std::string>{"FULL.TXT.pdf"});
  EXPECT_EQ(Spooled(server), std::vector<std::string>{"FULL.TXT"}) << "spooled once, printed from it";
}

TEST_F(ExactlyOnce, AKilledProgramIsRunAgainAndTheFilePrintsOnce) {
  deploytest::Server server;
  auto cups = Scheduler(server);
  if (!cups->running()) GTEST_SKIP() << cups->failure();
  cups->UseInThisProcess();
  // The job waits for the orientation lock, held here, and is killed there.
  const int lock = HoldLock(*cups, server);
  Submit(*cups, "mainframe", "KILLED.TXT");
  ASSERT_TRUE(Await([&] { return !deploytest::ProcessesOf(server.program()).empty(); }))
      << testsupport::ReadFile(cups->errorLog());
  for (const int pid : deploytest::ProcessesOf(server.program())) kill(pid, SIGKILL);
  ASSERT_TRUE(Await([&] {
    const auto jobs = deploytest::Jobs("mainframe");
    const deploytest::Job* job = deploytest::Named(jobs, "KILLED.TXT");
    return job != nullptr && job->message.find("signal 9") != std::string::npos;
  })) << testsupport::ReadFile(cups->errorLog());
  close(lock);

  const auto jobs = deploytest::AwaitJobs("mainframe", 2, true);
  const deploytest::Job* job = deploytest::Named(jobs, "KILLED.TXT");
  ASSERT_NE(job, nullptr);
  EXPECT_EQ(job->state, IPP_JSTATE_COMPLETED) << job->message;
  EXPECT_EQ(Pdfs(server), std::vector<std::string>{"KILLED.TXT.pdf"});
  EXPECT_EQ(Spooled(server), std::vector<std::string>{"KILLED.TXT"});
}

TEST_F(ExactlyOnce, AJobCancelledInCupsStopsTheProgramAndKeepsTheFile) {
  deploytest::Server server;
  auto cups = Scheduler(server);
  if (!cups->running()) GTEST_SKIP() << cups->failure();
  cups->UseInThisProcess();
  const int lock = HoldLock(*cups, server);
  Submit(*cups, "mainframe", "CANCEL.TXT");
  ASSERT_TRUE(Await([&] { return !deploytest::ProcessesOf(server.program()).empty(); }))
      << testsupport::ReadFile(cups->errorLog());
  const auto before = deploytest::Jobs("mainframe");
  const deploytest::Job* waiting = deploytest::Named(before, "CANCEL.TXT");
  ASSERT_NE(waiting, nullptr);
  ASSERT_TRUE(cups->Tool({"cancel", std::to_string(waiting->id)})) << cups->lastOutput();
  // The program is told to stop and goes, the lock still held.
  EXPECT_TRUE(Await([&] { return deploytest::ProcessesOf(server.program()).empty(); }, 10s));
  close(lock);
  const auto jobs = deploytest::AwaitJobs("mainframe", 2, true);
  const deploytest::Job* job = deploytest::Named(jobs, "CANCEL.TXT");
  ASSERT_NE(job, nullptr);
  EXPECT_EQ(job->state, IPP_JSTATE_CANCELED) << job->message;
  EXPECT_TRUE(Pdfs(server).empty());
  EXPECT_EQ(Spooled(server), std::vector<std::string>{"CANCEL.TXT"}) << "the file keeps its name";
}

TEST_F(ExactlyOnce, ASchedulerStoppedRightAfterAJobPrintedDoesNotPrintItAgain) {
  deploytest::Server server;
  // The scheduler writes each job's state to disk as soon as it changes.
  auto cups = Scheduler(server, "LogLevel debug\nDirtyCleanInterval 0\nJobRetryInterval 1\n");
  if (!cups->running()) GTEST_SKIP() << cups->failure();
  cups->UseInThisProcess();
  // The job waits for the orientation lock, held here, while the scheduler
  // is frozen; then it prints, and the scheduler is killed (as by a crash or
  // a power cut) before it learnt so: on disk the job is still being
  // printed, and when it starts again it runs the job again.
  const int lock = HoldLock(*cups, server);
  Submit(*cups, "mainframe", "ONCE.TXT");
  ASSERT_TRUE(Await([&] { return !deploytest::ProcessesOf(server.program()).empty(); }))
      << testsupport::ReadFile(cups->errorLog());
  ASSERT_EQ(kill(cups->pid(), SIGSTOP), 0);
  close(lock);
  const bool printed = Await([&] {
    return Pdfs(server) == std::vector<std::string>{"ONCE.TXT.pdf"} &&
           deploytest::ProcessesOf(server.program()).empty();
  });
  std::this_thread::sleep_for(200ms);  // the backend ends
  ASSERT_TRUE(cups->Restart(true)) << cups->failure();
  ASSERT_TRUE(printed);
  cups->UseInThisProcess();

  const auto jobs = deploytest::AwaitJobs("mainframe", 2, true);
  const deploytest::Job* job = deploytest::Named(jobs, "ONCE.TXT");
  ASSERT_NE(job, nullptr);
  EXPECT_EQ(job->state, IPP_JSTATE_COMPLETED) << job->message;
  const std::string log = testsupport::ReadFile(cups->errorLog());
  EXPECT_NE(log.find("was printed before as " + server.spool / "ONCE.TXT"), std::string::npos)
      << "the scheduler ran the job again\n"
      << log;
  EXPECT_EQ(Pdfs(server), std::vector<std::string>{"ONCE.TXT.pdf"});
  EXPECT_EQ(Spooled(server), std::vector<std::string>{"ONCE.TXT"});
}

TEST_F(ExactlyOnce, TwoServersBehindAClassPrintEachFileOfABurstOnce) {
  deploytest::Server first, second;
  auto one = Scheduler(first);
  auto two = Scheduler(second);
  testsupport::PrivateCupsd front;
  for (const auto* c : {one.get(), two.get(), &front})
    if (!c->running()) GTEST_SKIP() << c->failure();
  for (const auto& [queue, server] : {std::pair{"one", one.get()}, std::pair{"two", two.get()}}) {
    const std::string uri =
        "ipp://127.0.0.1:" + std::to_string(server->port()) + "/printers/mainframe?waitjob=false";
    ASSERT_TRUE(front.Tool({"lpadmin", "-p", queue, "-E", "-v", uri, "-m", "raw"})) << front.lastOutput();
    ASSERT_TRUE(front.Tool({"lpadmin", "-p", queue, "-c", "servers"})) << front.lastOutput();
  }
  ASSERT_TRUE(front.Tool({"cupsenable", "servers"})) << front.lastOutput();
  ASSERT_TRUE(front.Tool({"cupsaccept", "servers"})) << front.lastOutput();
  front.UseInThisProcess();

  constexpr int FILES = 40;
  std::vector<std::string> sent;
  const auto start = std::chrono::steady_clock::now();
  for (int i = 1; i <= FILES; ++i) {
    sent.push_back("BURST" + std::to_string(i) + ".TXT");
    Submit(front, "servers", sent.back());
  }
  std::vector<std::string> printed;
  ASSERT_TRUE(Await(
      [&] {
        printed = Pdfs(first);
        const auto more = Pdfs(second);
        printed.insert(printed.end(), more.begin(), more.end());
        return printed.size() >= FILES;
      },
      120s))
      << printed.size() << " of " << FILES << " printed";
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::this_thread::sleep_for(1s);  // nothing more comes
  printed = Pdfs(first);
  const size_t onFirst = printed.size();
  const auto more = Pdfs(second);
  printed.insert(printed.end(), more.begin(), more.end());
  std::sort(printed.begin(), printed.end());
  std::vector<std::string> expected;
  for (const auto& name : sent) expected.push_back(name + ".pdf");
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(printed, expected) << "each file printed once, on one of the servers";
  const auto jobs = deploytest::AwaitJobs("servers", FILES, true);
  for (const auto& job : jobs) EXPECT_EQ(job.state, IPP_JSTATE_COMPLETED) << job.name << ": " << job.message;
  std::printf("%d files through a class of two servers: %zu on the first, %zu on the second, %.1f s\n", FILES,
              onFirst, printed.size() - onFirst, seconds);
}

}  // namespace
