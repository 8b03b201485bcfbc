// Listings sent by LPD, as a mainframe sends them, through cups-lpd (started
// per connection as the socket unit does) into a private cupsd whose queue
// "mainframe" has the build's quodex backend, onto a second queue standing
// for the office printer.
#include <arpa/inet.h>
#include <cups/cups.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <sstream>
#include <thread>

#include "tests/deploy/deploy_fixture.h"
#include "tests/deploy/lpd_client.h"
#include "tests/support/job_folder.h"
#include "tests/support/print_helpers.h"
#include "tests/support/private_cupsd.h"

extern char** environ;

namespace {

using deploytest::AwaitJobs;
using deploytest::Jobs;
using deploytest::Named;
using namespace std::chrono_literals;
constexpr const char* CUPS_LPD = "/usr/lib/cups/daemon/cups-lpd";
constexpr const char* SOCKET_ACTIVATE = "/usr/bin/systemd-socket-activate";

bool PortAnswers(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  close(fd);
  return ok;
}

// The command line of the LPD unit's cups-lpd, from the unit file the
// package installs ("ExecStart=-/usr/lib/cups/daemon/cups-lpd -o ...").
std::vector<std::string> LpdUnitCommand() {
  const std::string unit = testsupport::ReadFile(QUODEX_LPD_UNIT);
  const auto at = unit.find("\nExecStart=-");
  std::vector<std::string> words;
  if (at == std::string::npos) return words;
  std::istringstream line(unit.substr(at + 12, unit.find('\n', at + 1) - at - 12));
  for (std::string w; line >> w;) words.push_back(w);
  return words;
}

// LPD reception on 127.0.0.1:port: the unit's cups-lpd as lp, one per
// connection; `env` more of its environment ("NAME=value").
struct LpdReception {
  LpdReception(int port, const std::string& cupsServer, const std::vector<std::string>& env = {}) {
    std::vector<std::string> args = {SOCKET_ACTIVATE,
                                     "--inetd",
                                     "-a",
                                     "-l",
                                     "127.0.0.1:" + std::to_string(port),
                                     "-E",
                                     "CUPS_SERVER=" + cupsServer};
    for (const auto& e : env) {
      args.push_back("-E");
      args.push_back(e);
    }
    for (const char* a : {"/usr/bin/setpriv", "--reuid=lp", "--regid=lp", "--init-groups"}) args.push_back(a);
    const auto command = LpdUnitCommand();
    if (command.empty() || command[0] != CUPS_LPD) return;
    args.insert(args.end(), command.begin(), command.end());
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    if (posix_spawn(&pid, SOCKET_ACTIVATE, &actions, nullptr, argv.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (pid > 0 && !PortAnswers(port) && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(10ms);
  }
  ~LpdReception() {
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
  }
  pid_t pid = -1;
};

// Why LPD reception into a private cupsd cannot run here, or empty.
std::string WhyLpdReceptionCannotRun() {
  if (getuid() != 0) return "cupsd runs the backend as root only when started by root";
  if (access(CUPS_LPD, X_OK) != 0 || access(SOCKET_ACTIVATE, X_OK) != 0)
    return "needs cups-lpd (cups) and systemd-socket-activate (systemd)";
  return "";
}

TEST(LpdReception, ListingsArriveOnTheOfficeQueueAsOnePdfEachInTheirLayoutsOrientation) {
  if (const std::string why = WhyLpdReceptionCannotRun(); !why.empty()) GTEST_SKIP() << why;
  testsupport::PrivateCupsd cups({std::string("quodex=") + QUODEX_BACKEND});
  if (!cups.running()) GTEST_SKIP() << cups.failure();
  cups.UseInThisProcess();
  deploytest::Server server;
  // The office printer: a queue that holds its jobs, so that each PDF the
  // job hands over lies in the scheduler's spool folder.
  ASSERT_TRUE(cups.AddRawQueue("office", false)) << cups.lastOutput();
  server.SetDevice("office,CUPS,CUPS:");
  ASSERT_TRUE(cups.Tool({"lpadmin", "-p", "mainframe", "-E", "-v", server.DeviceUri(), "-m", "raw"}))
      << cups.lastOutput();

  const int port = testsupport::FreeLoopbackPort();
  LpdReception lpd(port, cups.socketPath());
  ASSERT_GT(lpd.pid, 0);
  ASSERT_TRUE(PortAnswers(port)) << "LPD reception did not start";

  // Three listings of different widths at once: layouts 1 (portrait), 2 and
  // 3 (landscape) with the shipped defaults.
  const std::map<std::string, int> width = {
      {"JOB1.TXT", 60}, {"JOB2.TXT", 132}, {"JOB3.TXT", 180}, {"JOB5.TXT", 100}};
  std::vector<std::thread> senders;
  std::vector<std::string> sent(3);
  int n = 0;
  for (const char* name : {"JOB1.TXT", "JOB2.TXT", "JOB3.TXT"}) {
    senders.emplace_back([&, name, i = n] {
      sent[i] =
          deploytest::SendLpdJob(port, "mainframe", 100 + i, name, deploytest::Listing(90, width.at(name)));
    });
    ++n;
  }
  for (auto& t : senders) t.join();
  for (const auto& s : sent) EXPECT_EQ(s, "");
  AwaitJobs("mainframe", 3, false);
  // A file Quodex cannot print (all its lines are empty), then one more.
  EXPECT_EQ(deploytest::SendLpdJob(port, "mainframe", 104, "BAD.TXT", "\a\r\n\r\n"), "");
  AwaitJobs("mainframe", 4, false);
  EXPECT_EQ(deploytest::SendLpdJob(port, "mainframe", 105, "JOB5.TXT", deploytest::Listing(20, 100)), "");
  const auto mainframe = AwaitJobs("mainframe", 5, true);
  ASSERT_EQ(mainframe.size(), 5u) << testsupport::ReadFile(cups.errorLog());

  const auto office = Jobs("office");
  for (const auto& [name, w] : width) {
    SCOPED_TRACE(name);
    const deploytest::Job* job = Named(mainframe, name);
    ASSERT_NE(job, nullptr);
    EXPECT_EQ(job->state, IPP_JSTATE_COMPLETED) << job->message;
    const deploytest::Job* printed = Named(office, name);
    ASSERT_NE(printed, nullptr) << "no job on the office queue\n" << testsupport::ReadFile(cups.errorLog());
    char data[32];
    std::snprintf(data, sizeof data, "/d%05d-001", printed->id);
    const std::string pdf = cups.spoolDir() + data;
    std::string report;
    EXPECT_TRUE(printtest::QpdfCheck(pdf, &report)) << report;
    const auto [pw, ph] = printtest::PageSize(pdf);
    if (w <= 100) {
      EXPECT_LT(pw, ph) << "layout 1 is portrait";
    } else {
      EXPECT_GT(pw, ph) << "layouts 2 and 3 are landscape";
    }
    EXPECT_NE(printtest::PageText(pdf, 1).find("LINE 1 "), std::string::npos);
    // cupsd started the backend as root; the job ran as lp.
    struct stat st {};
    ASSERT_EQ(stat((server.spool / name).c_str(), &st), 0) << "spooled under its own name";
    EXPECT_EQ(st.st_uid, getpwnam("lp")->pw_uid);
  }
  EXPECT_EQ(office.size(), 4u) << "one PDF per printed listing, none for the file not printed";

  const deploytest::Job* bad = Named(mainframe, "BAD.TXT");
  ASSERT_NE(bad, nullptr);
  EXPECT_NE(bad->message.find("Error reading input file"), std::string::npos) << bad->message;
  EXPECT_LT(bad->id, Named(mainframe, "JOB5.TXT")->id) << "the job after it";
  EXPECT_EQ(bad->state, IPP_JSTATE_CANCELED) << "not completed: " << bad->message;
}

// A printer attribute of `queue` as text, its values joined by ",".
std::string PrinterAttribute(const std::string& queue, const char* name) {
  ipp_t* request = ippNewRequest(IPP_OP_GET_PRINTER_ATTRIBUTES);
  const std::string uri = "ipp://localhost/printers/" + queue;
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri.c_str());
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", nullptr, name);
  ipp_t* response = cupsDoRequest(CUPS_HTTP_DEFAULT, request, "/");
  char text[1024] = "";
  if (ipp_attribute_t* a = response ? ippFindAttribute(response, name, IPP_TAG_ZERO) : nullptr)
    ippAttributeString(a, text, sizeof text);
  ippDelete(response);
  return text;
}

// A BSD client asks for a banner page ("L" in the control file) and the
// server's lpoptions ask for one on the queue: the listing still arrives as
// the mainframe sent it, 80 columns in layout 1, with no banner text.
TEST(LpdReception, ABannerRequestNeverReachesTheListing) {
  if (const std::string why = WhyLpdReceptionCannotRun(); !why.empty()) GTEST_SKIP() << why;
  testsupport::PrivateCupsd cups({std::string("quodex=") + QUODEX_BACKEND}, "ErrorPolicy retry-job\n");
  if (!cups.running()) GTEST_SKIP() << cups.failure();
  cups.UseInThisProcess();
  deploytest::Server server;
  auto env = cups.ClientEnv();
  env.push_back("PATH=/usr/sbin:/usr/bin:/sbin:/bin");
  const auto setup = testsupport::Run(QUODEX_SETUP_QUEUE, {"mainframe", server.spool.path()}, env);
  ASSERT_EQ(setup.status, 0) << setup.out << setup.err;
  ASSERT_TRUE(cups.Tool({"lpadmin", "-p", "mainframe", "-v", server.DeviceUri()})) << cups.lastOutput();
  // The server-wide lpoptions cups-lpd reads (CUPS_SERVERROOT/lpoptions).
  testsupport::TempDir lpdRoot;
  chmod(lpdRoot.path().c_str(), 0755);
  testsupport::WriteFile(lpdRoot / "lpoptions", "Dest mainframe job-sheets=standard,standard\n");
  chmod((lpdRoot / "lpoptions").c_str(), 0644);

  const int port = testsupport::FreeLoopbackPort();
  LpdReception lpd(port, cups.socketPath(), {"CUPS_SERVERROOT=" + lpdRoot.path()});
  ASSERT_GT(lpd.pid, 0) << "no cups-lpd command in " << QUODEX_LPD_UNIT;
  ASSERT_TRUE(PortAnswers(port)) << "LPD reception did not start";
  EXPECT_EQ(
      deploytest::SendLpdJob(port, "mainframe", 7, "JOB1.TXT", deploytest::Listing(40, 80), "Lmvsprint\n"),
      "");
  const auto jobs = AwaitJobs("mainframe", 1, true);
  ASSERT_EQ(jobs.size(), 1u) << testsupport::ReadFile(cups.errorLog());
  EXPECT_EQ(jobs[0].state, IPP_JSTATE_COMPLETED) << jobs[0].message;

  const std::string pdf = server.pdf / "JOB1.TXT.pdf";
  ASSERT_TRUE(testsupport::Exists(pdf)) << testsupport::ReadFile(cups.errorLog());
  const auto [pw, ph] = printtest::PageSize(pdf);
  EXPECT_LT(pw, ph) << "80 columns print in layout 1, portrait";
  const std::string text = printtest::PageText(pdf);
  EXPECT_EQ(text.rfind("LINE 1 ", 0), 0u) << text.substr(0, 300);
  for (const char* banner : {"BANNER", "Template", "printer-name", "job-id"})
    EXPECT_EQ(text.find(banner), std::string::npos) << banner << " in\n" << text.substr(0, 300);
  const std::string spooled = testsupport::ReadFile(server.spool / "JOB1.TXT");
  EXPECT_EQ(spooled, deploytest::Listing(40, 80)) << "the file as sent, and nothing else";
}

// A mainframe sends several datasets in one LPD job: each is a file of its
// own, with its own layout and outcome.
TEST(LpdReception, EachDataFileOfAJobIsAFileOfItsOwn) {
  if (const std::string why = WhyLpdReceptionCannotRun(); !why.empty()) GTEST_SKIP() << why;
  deploytest::Server server;
  testsupport::PrivateCupsd cups({std::string("quodex=") + QUODEX_BACKEND});
  if (!cups.running()) GTEST_SKIP() << cups.failure();
  cups.UseInThisProcess();
  ASSERT_TRUE(cups.Tool({"lpadmin", "-p", "mainframe", "-E", "-v", server.DeviceUri(), "-m", "raw"}))
      << cups.lastOutput();
  const int port = testsupport::FreeLoopbackPort();
  LpdReception lpd(port, cups.socketPath());
  ASSERT_TRUE(PortAnswers(port)) << "LPD reception did not start";

  EXPECT_EQ(deploytest::SendLpdJob(port, "mainframe", 201, "DATASETS",
                                   {{"NARROW.LST", deploytest::Listing(70, 80)},
                                    {"WIDE.LST", deploytest::Listing(70, 132)},
                                    {"THIRD.LST", deploytest::Listing(3, 40)}}),
            "");
  // The first of two cannot be printed (all its lines are empty), the
  // second can.
  EXPECT_EQ(deploytest::SendLpdJob(port, "mainframe", 202, "MIXED",
                                   {{"EMPTY.LST", "\a\r\n\r\n"}, {"GOOD.LST", deploytest::Listing(10, 60)}}),
            "");
  const auto jobs = AwaitJobs("mainframe", 2, true);
  ASSERT_EQ(jobs.size(), 2u) << testsupport::ReadFile(cups.errorLog());

  for (const char* name : {"NARROW.LST", "WIDE.LST", "THIRD.LST", "EMPTY.LST", "GOOD.LST"})
    EXPECT_TRUE(testsupport::Exists(server.spool / name)) << name << " spooled under its own name";
  const auto narrow = printtest::PageSize(server.pdf / "NARROW.LST.pdf");
  const auto wide = printtest::PageSize(server.pdf / "WIDE.LST.pdf");
  EXPECT_LT(narrow.first, narrow.second) << "80 columns: layout 1, portrait";
  EXPECT_GT(wide.first, wide.second) << "132 columns: layout 2, landscape";
  EXPECT_EQ(printtest::PageText(server.pdf / "WIDE.LST.pdf", 1).find("LINE 71 "), std::string::npos)
      << "nothing of another file";
  EXPECT_TRUE(testsupport::Exists(server.pdf / "THIRD.LST.pdf"));
  EXPECT_TRUE(testsupport::Exists(server.pdf / "GOOD.LST.pdf"));
  EXPECT_FALSE(testsupport::Exists(server.pdf / "EMPTY.LST.pdf"));

  const deploytest::Job* all = Named(jobs, "DATASETS");
  const deploytest::Job* mixed = Named(jobs, "MIXED");
  ASSERT_TRUE(all != nullptr && mixed != nullptr);
  EXPECT_EQ(all->state, IPP_JSTATE_COMPLETED) << all->message;
  EXPECT_EQ(mixed->state, IPP_JSTATE_CANCELED) << "a document not printed cancels its job";
  EXPECT_NE(mixed->message.find("document 1 of 2"), std::string::npos) << mixed->message;
  EXPECT_NE(mixed->message.find("EMPTY.LST"), std::string::npos) << mixed->message;
}

// A server whose default printer is the quodex queue itself would print
// each document into it again, for ever: the CUPS driver refuses the queue.
TEST(QuodexQueue, IsNeverThePrinterAJobPrintsOn) {
  testsupport::PrivateCupsd cups({std::string("quodex=") + QUODEX_BACKEND});
  if (!cups.running()) GTEST_SKIP() << cups.failure();
  cups.UseInThisProcess();
  deploytest::Server server;
  ASSERT_TRUE(cups.Tool({"lpadmin", "-p", "mainframe", "-E", "-v", server.DeviceUri(), "-m", "raw"}))
      << cups.lastOutput();
  ASSERT_TRUE(cups.Tool({"cupsdisable", "mainframe"})) << cups.lastOutput();
  server.SetDevice("mainframe,CUPS,CUPS:");
  testsupport::WriteFile(server.spool / "JOB1.TXT", deploytest::Listing(10, 60));
  jobtest::LogListener log;
  auto env = cups.ClientEnv();
  env.push_back(log.Env());
  const auto run = testsupport::Run(server.program(), {server.spool / "JOB1.TXT"}, env);
  EXPECT_EQ(run.status, 6) << run.err;
  EXPECT_NE(run.err.find("encountered during printing"), std::string::npos) << run.err;
  EXPECT_TRUE(Jobs("mainframe").empty()) << "nothing handed to the quodex queue";
  bool named = false;
  for (const auto& line : log.Take())
    if (line.text.find("\"mainframe\"") != std::string::npos &&
        line.text.find("quodex backend") != std::string::npos)
      named = true;
  EXPECT_TRUE(named) << "a system-log line names the queue";
}

TEST(QuodexQueue, TheSetUpCommandMakesARawQueueOnTheBackendWithNoBannersThatStopsOnAFault) {
  // Debian's cupsd.conf, whose error policy new queues would take.
  testsupport::PrivateCupsd cups({std::string("quodex=") + QUODEX_BACKEND}, "ErrorPolicy retry-job\n");
  if (!cups.running()) GTEST_SKIP() << cups.failure();
  cups.UseInThisProcess();
  testsupport::TempDir spool;
  // A queue of that name an administrator gave banners before.
  ASSERT_TRUE(cups.Tool(
      {"lpadmin", "-p", "mainframe", "-v", "file:///dev/null", "-o", "job-sheets-default=standard,standard"}))
      << cups.lastOutput();
  auto env = cups.ClientEnv();
  env.push_back("PATH=/usr/sbin:/usr/bin:/sbin:/bin");
  const auto run = testsupport::Run(QUODEX_SETUP_QUEUE, {"mainframe", spool.path()}, env);
  EXPECT_EQ(run.status, 0) << run.out << run.err;
  ASSERT_TRUE(cups.Tool({"lpstat", "-v", "mainframe", "-a", "mainframe", "-p", "mainframe"}))
      << cups.lastOutput();
  EXPECT_NE(cups.lastOutput().find("device for mainframe: quodex:" + spool.path() + "\n"), std::string::npos)
      << cups.lastOutput();
  EXPECT_NE(cups.lastOutput().find("mainframe accepting requests"), std::string::npos) << cups.lastOutput();
  EXPECT_NE(cups.lastOutput().find("printer mainframe is idle.  enabled"), std::string::npos)
      << cups.lastOutput();
  EXPECT_EQ(PrinterAttribute("mainframe", "job-sheets-default"), "none,none");
  EXPECT_EQ(PrinterAttribute("mainframe", "printer-error-policy"), "stop-printer");
  // A spool folder that is not there sets nothing up.
  EXPECT_EQ(testsupport::Run(QUODEX_SETUP_QUEUE, {"other", spool / "missing"}, env).status, 2);
  EXPECT_FALSE(cups.Tool({"lpstat", "-v", "other"}));
}

// A scheduler that marks every job with a classification banner puts it on
// the quodex queue too, whatever the queue says: the set-up says so.
TEST(QuodexQueue, TheSetUpCommandNamesTheBannersCupsStillAdds) {
  testsupport::PrivateCupsd cups({std::string("quodex=") + QUODEX_BACKEND}, "Classification confidential\n");
  if (!cups.running()) GTEST_SKIP() << cups.failure();
  testsupport::TempDir spool;
  auto env = cups.ClientEnv();
  env.push_back("PATH=/usr/sbin:/usr/bin:/sbin:/bin");
  const auto run = testsupport::Run(QUODEX_SETUP_QUEUE, {"mainframe", spool.path()}, env);
  EXPECT_EQ(run.status, 3) << run.out << run.err;
  EXPECT_NE(run.err.find("banner pages (confidential,confidential) on every job of mainframe"),
            std::string::npos)
      << run.err;
  EXPECT_NE(run.err.find("Remove Classification"), std::string::npos) << run.err;
}

// Under Debian's "ErrorPolicy retry-job" a job whose backend cannot start it
// would be held, retried and dropped after five tries. On the queue the
// set-up makes, the queue stops instead and the job waits; mended and
// enabled again (cupsenable), the queue prints it.
TEST(QuodexQueue, AJobThatCannotStartWaitsOnTheStoppedQueueUntilMendedAndEnabled) {
  if (getuid() != 0) GTEST_SKIP() << "cupsd runs the backend as root only when started by root";
  testsupport::PrivateCupsd cups({std::string("quodex=") + QUODEX_BACKEND}, "ErrorPolicy retry-job\n");
  if (!cups.running()) GTEST_SKIP() << cups.failure();
  cups.UseInThisProcess();
  deploytest::Server server;
  auto env = cups.ClientEnv();
  env.push_back("PATH=/usr/sbin:/usr/bin:/sbin:/bin");
  ASSERT_EQ(testsupport::Run(QUODEX_SETUP_QUEUE, {"mainframe", server.spool.path()}, env).status, 0);
  ASSERT_TRUE(cups.Tool({"lpadmin", "-p", "mainframe", "-v", server.DeviceUri()})) << cups.lastOutput();
  testsupport::TempDir data;
  testsupport::WriteFile(data / "listing", deploytest::Listing(20, 80));
  chmod(data.path().c_str(), 0755);
  chmod((data / "listing").c_str(), 0644);

  // The spool folder is gone: the backend cannot write the job anywhere.
  const std::string away = server.spool.path() + ".away";
  ASSERT_EQ(rename(server.spool.path().c_str(), away.c_str()), 0);
  ASSERT_TRUE(cups.Tool({"lp", "-d", "mainframe", "-t", "JOB1.TXT", data / "listing"})) << cups.lastOutput();
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (PrinterAttribute("mainframe", "printer-state") != "stopped" &&
         std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(50ms);
  EXPECT_EQ(PrinterAttribute("mainframe", "printer-state"), "stopped")
      << testsupport::ReadFile(cups.errorLog());
  auto jobs = Jobs("mainframe");
  ASSERT_EQ(jobs.size(), 1u);
  EXPECT_EQ(jobs[0].state, IPP_JSTATE_PENDING) << "waiting, neither held for a retry nor dropped";

  ASSERT_EQ(rename(away.c_str(), server.spool.path().c_str()), 0);
  ASSERT_TRUE(cups.Tool({"cupsenable", "mainframe"})) << cups.lastOutput();
  jobs = AwaitJobs("mainframe", 1, true);
  ASSERT_EQ(jobs.size(), 1u);
  EXPECT_EQ(jobs[0].state, IPP_JSTATE_COMPLETED) << jobs[0].message;
  EXPECT_TRUE(testsupport::Exists(server.pdf / "JOB1.TXT.pdf"));
}

}  // namespace
