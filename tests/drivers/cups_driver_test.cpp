// CUPS.DRV against a private CUPS scheduler: the orientation as the user's
// lpoptions hold it, the queue's media, and documents submitted as jobs.
#include <cups/cups.h>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>

#include "platform/filesys.h"
#include "platform/progdir.h"
#include "quodex/printer/printer.h"
#include "quodex/settings/settings.h"
#include "tests/support/driver_module.h"
#include "tests/support/print_helpers.h"
#include "tests/support/private_cupsd.h"
#include "tests/support/program_folder.h"

namespace {

using testprinter::DriverModule;
using testprinter::FullDevmode;
using testprinter::ProgramFolder;
using testsupport::Exists;
using testsupport::PrivateCupsd;
using testsupport::ReadFile;
using testsupport::WriteFile;
namespace fs = std::filesystem;

// A single landscape page, 842 by 595 points. The tests send it to raw queues and look at the
// bytes or the job, so it is never rendered here.
constexpr const char* SMALL_PDF =
    "%PDF-1.4\n1 0 obj<</Type/Catalog/Pages 2 0 R>>endobj\n"
    "2 0 obj<</Type/Pages/Kids[3 0 R]/Count 1>>endobj\n"
    "3 0 obj<</Type/Page/Parent 2 0 R/MediaBox[0 0 842 595]>>endobj\n"
    "trailer<</Root 1 0 R>>\n%%EOF\n";

// Gives each test its own scheduler, program folder and loaded driver. Members are destroyed in
// reverse order, so the driver is unloaded first, then the folder goes, and the scheduler goes
// last.
class CupsDriver : public ::testing::Test {
 protected:
  // Without a scheduler the test is skipped and not failed. The process is pointed at the private
  // server before the driver is loaded and before anything asks for a printer.
  void SetUp() override {
    if (!cups.running()) GTEST_SKIP() << "no private cupsd: " << cups.failure();
    ASSERT_TRUE(cups.AddPdfQueue("pdfq")) << cups.lastOutput();
    cups.UseInThisProcess();
    // Spool files go below the private root, where the tests can check that none are left.
    setenv("TMPDIR", (cups.root() + "/home").c_str(), 1);
    driver = std::make_unique<DriverModule>(program.dir / "CUPS.DRV");
    ASSERT_TRUE(driver->complete()) << driver->error();
    platform::OverrideProgramDirectory(program.dir.path(), "quodex");
    program.SetDevice("pdfq,CUPS,CUPS:");
  }

  // Mode 0 with no buffers asks how many bytes a device mode for the queue needs; a negative
  // answer is an error code.
  std::int32_t Size(const char* queue) {
    return driver->extDeviceMode(0, 40, nullptr, queue, "CUPS:", nullptr, nullptr, 0);
  }

  PrivateCupsd cups;
  ProgramFolder program;
  std::unique_ptr<DriverModule> driver;
};

TEST_F(CupsDriver, TheOrientationIsTheUsersQueueDefaultInLpoptions) {
  EXPECT_EQ(GetPrinterOrientation(), DMORIENT_PORTRAIT);
  EXPECT_EQ(SetPrinterOrientation(DMORIENT_LANDSCAPE), VB_TRUE);
  // In IPP 4 means landscape and 3 portrait. The line feeds on both sides make sure the entry is a
  // whole line and not part of a longer one.
  EXPECT_NE(cups.Lpoptions().find("\nDest pdfq orientation-requested=4\n"), std::string::npos)
      << cups.Lpoptions();
  EXPECT_EQ(GetPrinterOrientation(), DMORIENT_LANDSCAPE);
  // Back to the orientation it had: the user had no setting, and has none.
  EXPECT_EQ(SetPrinterOrientation(DMORIENT_PORTRAIT), VB_TRUE);
  EXPECT_EQ(cups.Lpoptions(), "");
  EXPECT_EQ(GetPrinterOrientation(), DMORIENT_PORTRAIT);

  // Orientations other than 1 and 2 are not stored.
  EXPECT_EQ(SetPrinterOrientation(3), VB_TRUE);
  // The call above answers VB_TRUE although nothing was stored, so the orientation and the file
  // have to be checked to see that 3 had no effect.
  EXPECT_EQ(GetPrinterOrientation(), DMORIENT_PORTRAIT);
  EXPECT_EQ(cups.Lpoptions(), "");

  // Without a user setting, the printer's own default counts.
  ASSERT_TRUE(cups.AddPdfQueue("wide", {"orientation-requested-default=4"})) << cups.lastOutput();
  program.SetDevice("wide,CUPS,CUPS:");
  EXPECT_EQ(GetPrinterOrientation(), DMORIENT_LANDSCAPE);
}

// The user's own lpoptions, with a comment, a default destination, other
// queues, an instance, options of the queue itself and no line feed at the
// end.
constexpr const char* USERS_LPOPTIONS =
    "# kept as written\n"
    "Default other\n"
    "Dest other copies=2  \n"
    "Dest pdfq media=iso_a4_210x297mm sides=two-sided-long-edge # a note\n"
    "Dest pdfq/draft orientation-requested=4";

// Switches to landscape and back on a file full of details a plain rewrite would lose, and expects
// it back byte for byte. Along the way the half-written file of a dead process must be cleared
// away.
TEST_F(CupsDriver, ASwitchAndItsReturnKeepEveryOtherLineAndOptionAsItWas) {
  ASSERT_TRUE(cups.AddRawQueue("other")) << cups.lastOutput();
  const fs::path folder = fs::path(cups.LpoptionsPath()).parent_path();
  fs::create_directories(folder);
  WriteFile(cups.LpoptionsPath(), USERS_LPOPTIONS);
  // What a writer killed halfway left, and a file that only looks like it.
  const pid_t dead = fork();
  ASSERT_GE(dead, 0);
  if (dead == 0) _exit(0);
  // Once the child has ended and been waited for, its process number belongs to no running
  // process, so a file named after it looks like one whose writer died.
  ASSERT_EQ(waitpid(dead, nullptr, 0), dead);
  const std::string writer = platform::MachineTag() + "-" + std::to_string(dead);
  // Both names carry the same dead writer and differ in the ending. Six characters, AbC123, mark a
  // temporary file to be removed; "mine" does not have that form and must stay.
  const std::string left = ".lpoptions.quodex-" + writer + "-AbC123";
  const std::string kept = ".lpoptions.quodex-" + writer + "-mine";
  WriteFile(folder / left, "Dest pdfq");
  WriteFile(folder / kept, "Dest pdfq");

  ASSERT_EQ(GetPrinterOrientation(), DMORIENT_PORTRAIT);
  ASSERT_EQ(SetPrinterOrientation(DMORIENT_LANDSCAPE), VB_TRUE);
  EXPECT_EQ(GetPrinterOrientation(), DMORIENT_LANDSCAPE);
  const std::string switched = ReadFile(cups.LpoptionsPath());
  // The last entry is searched for without a closing line feed, because the user's file ended
  // without one.
  for (const char* line : {"# kept as written\n", "\nDefault other\n", "\nDest other copies=2  \n",
                           "\nDest pdfq/draft orientation-requested=4"})
    EXPECT_NE(switched.find(line), std::string::npos) << line << " in\n" << switched;
  // The new option goes behind the existing ones but before the note; after the # it would be part
  // of the comment.
  EXPECT_NE(
      switched.find("\nDest pdfq media=iso_a4_210x297mm sides=two-sided-long-edge orientation-requested=4 "
                    "# a note\n"),
      std::string::npos)
      << switched;
  // The queue's other options still reach CUPS.
  cups_dest_t* dest = cupsGetNamedDest(CUPS_HTTP_DEFAULT, "pdfq", nullptr);
  ASSERT_NE(dest, nullptr);
  // Asks libcups itself, so the rewritten line is proved readable to CUPS and not just similar as
  // text.
  EXPECT_STREQ(cupsGetOption("sides", dest->num_options, dest->options), "two-sided-long-edge");
  cupsFreeDests(1, dest);

  ASSERT_EQ(SetPrinterOrientation(DMORIENT_PORTRAIT), VB_TRUE);
  EXPECT_EQ(ReadFile(cups.LpoptionsPath()), USERS_LPOPTIONS);
  EXPECT_FALSE(Exists(folder / left));
  EXPECT_TRUE(Exists(folder / kept));
}

// In IPP 6 is reverse portrait and 5 reverse landscape. A stored 6 reads as portrait; after a
// switch to landscape and back the file must say 6 again and not the plain 3.
TEST_F(CupsDriver, ReverseOrientationsReadAsWhatTheyTurnAndComeBackExactly) {
  struct Case {
    const char* stored;
    std::int16_t reads, other;
  };
  for (const Case c :
       {Case{"6", DMORIENT_PORTRAIT, DMORIENT_LANDSCAPE}, Case{"5", DMORIENT_LANDSCAPE, DMORIENT_PORTRAIT}}) {
    SCOPED_TRACE(c.stored);
    const std::string original = std::string("Dest pdfq orientation-requested=") + c.stored + "\n";
    fs::create_directories(fs::path(cups.LpoptionsPath()).parent_path());
    WriteFile(cups.LpoptionsPath(), original);
    EXPECT_EQ(GetPrinterOrientation(), c.reads);
    // Storing what it reads as changes nothing.
    EXPECT_EQ(SetPrinterOrientation(c.reads), VB_TRUE);
    EXPECT_EQ(ReadFile(cups.LpoptionsPath()), original);
    EXPECT_EQ(SetPrinterOrientation(c.other), VB_TRUE);
    EXPECT_EQ(GetPrinterOrientation(), c.other);
    EXPECT_EQ(SetPrinterOrientation(c.reads), VB_TRUE);
    EXPECT_EQ(ReadFile(cups.LpoptionsPath()), original);
  }
}

TEST_F(CupsDriver, LpoptionsThatCannotBeWrittenLeaveTheOrientationAsItWas) {
  const std::string home = getenv("HOME");
  fs::remove_all(home + "/.cups");
  // A plain file in the folder's place makes storing fail whatever rights the user has, even for
  // root, whom permission bits would not stop.
  WriteFile(home + "/.cups", "a file where the folder should be\n");
  const OrientationAnswer stored = StorePrinterOrientation(DMORIENT_LANDSCAPE);
  EXPECT_EQ(stored.value, VB_FALSE) << "the driver could not store it";
  EXPECT_NE(stored.failure.find("did not store orientation 2"), std::string::npos) << stored.failure;
  EXPECT_EQ(GetPrinterOrientation(), DMORIENT_PORTRAIT);
  fs::remove(home + "/.cups");
}

TEST_F(CupsDriver, TheDeviceModeAndGeometryComeFromTheQueuesDefaultMedia) {
  const std::int32_t size = Size("pdfq");
  ASSERT_GT(size, 68);
  // The usual two steps: the first call told the size, and the second fills a buffer of that size
  // with DM_COPY.
  FullDevmode full(static_cast<std::size_t>(size));
  ASSERT_EQ(driver->extDeviceMode(0, 40, full.dm(), "pdfq", "CUPS:", nullptr, "WIN.INI", DM_COPY), 1);
  const DEVMODE& dm = *full.dm();
  testprinter::ExpectDefaultDevmode(dm, "pdfq", size);
  // The cups-pdf queue's default page is A4.
  EXPECT_EQ(dm.dmPaperSize, DMPAPER_A4);
  // Device modes count in tenths of a millimetre, so A4's 210 by 297 mm becomes 2100 by 2970.
  EXPECT_NEAR(dm.dmPaperWidth, 2100, 1);
  EXPECT_NEAR(dm.dmPaperLength, 2970, 1);

  QDX_PAGEGEOMETRY g{};
  ASSERT_EQ(driver->deviceGeometry("pdfq", "CUPS:", full.dm(), &g), 0);
  // The geometry is in points: 210 mm / 25.4 * 72 is 595.3, and 297 mm gives 841.9.
  EXPECT_NEAR(g.paperWidth, 595.3, 0.5);
  EXPECT_NEAR(g.paperHeight, 841.9, 0.5);
  EXPECT_GE(g.printableLeft, 0);
  EXPECT_LE(g.printableLeft + g.printableWidth, g.paperWidth + 0.01);
  // The same device mode turned to landscape must swap the paper's sides exactly, and the
  // printable area must turn with it.
  full.dm()->dmOrientation = DMORIENT_LANDSCAPE;
  QDX_PAGEGEOMETRY l{};
  ASSERT_EQ(driver->deviceGeometry("pdfq", "CUPS:", full.dm(), &l), 0);
  EXPECT_EQ(l.paperWidth, g.paperHeight);
  EXPECT_EQ(l.paperHeight, g.paperWidth);
  EXPECT_NEAR(l.printableWidth, g.printableHeight, 0.01);
}

TEST_F(CupsDriver, AQueueThatDoesNotExistFailsTheSizeQuery) {
  EXPECT_EQ(Size("nosuchqueue"), DM_ERR_NO_PRINTER);
  program.SetDevice("nosuchqueue,CUPS,CUPS:");
  // The read gives -1 as its value and puts the reason into the failure text, which names printer,
  // driver and port and ends with the driver's own answer, -2.
  const OrientationAnswer read = ReadPrinterOrientation();
  EXPECT_EQ(read.value, -1);
  EXPECT_EQ(
      read.failure,
      "printer \"nosuchqueue\" driver \"CUPS.DRV\" port \"CUPS:\": the print server has no such printer "
      "(the driver answers the size query with -2)");
  EXPECT_EQ(SetPrinterOrientation(DMORIENT_LANDSCAPE), VB_FALSE);
  QDX_PAGEGEOMETRY g{};
  EXPECT_EQ(driver->deviceGeometry("nosuchqueue", "CUPS:", nullptr, &g), 482);
}

TEST_F(CupsDriver, AServerThatDoesNotAnswerFailsTheSizeQuery) {
  // Two ways for a server to be absent: a socket path nobody listens on, and a local TCP port
  // where none is expected. Both must give the same error.
  for (const std::string& server : {cups.root() + "/dead.sock", std::string("127.0.0.1:1")}) {
    SCOPED_TRACE(server);
    cupsSetServer(server.c_str());
    EXPECT_EQ(Size("pdfq"), DM_ERR_NO_SERVER);
    const OrientationAnswer read = ReadPrinterOrientation();
    EXPECT_EQ(read.value, -1);
    EXPECT_NE(read.failure.find("\"pdfq\" driver \"CUPS.DRV\" port \"CUPS:\": no print server answers"),
              std::string::npos)
        << read.failure;
  }
  // Null returns libcups to its default server, so the last check shows that the earlier failures
  // did not stick.
  cupsSetServer(nullptr);
  EXPECT_GT(Size("pdfq"), 68) << "answers again";
}

TEST_F(CupsDriver, AServerThatTakesTheConnectionButNeverAnswersFailsTheSizeQueryInSeconds) {
  // A listening socket that nobody serves: the kernel completes the
  // connection, and no answer ever comes.
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(fd, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The address leaves the port at 0, so the kernel picks a free one at bind, and getsockname then
  // tells which it was.
  socklen_t len = sizeof addr;
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(listen(fd, 16), 0);
  ASSERT_EQ(getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len), 0);
  cupsSetServer(("127.0.0.1:" + std::to_string(ntohs(addr.sin_port))).c_str());

  const auto start = std::chrono::steady_clock::now();
  // Any answer of 0 or less will do, as the point here is the time it takes.
  EXPECT_LE(Size("pdfq"), 0);
  const auto took = std::chrono::steady_clock::now() - start;
  RecordProperty("silent_server_ms",
                 static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(took).count()));
  // Bounded at all, not minutes (libcups's own wait).
  EXPECT_LT(took, std::chrono::seconds(30));
  // The orientation query meets the same silent server and must end as a failure too, instead of
  // hanging.
  EXPECT_EQ(GetPrinterOrientation(), -1);
  cupsSetServer(nullptr);
  close(fd);
}

// The one job in `queue`, with its name, format and any orientation.
struct JobSeen {
  int id = 0;
  std::string name, format;
  bool orientation = false;
};

// Lists jobs of all users and in every state, finished ones included; a null queue means those of
// all queues. The texts are copied into JobSeen before the job list is freed.
std::vector<JobSeen> Jobs(const char* queue) {
  std::vector<JobSeen> seen;
  cups_job_t* jobs = nullptr;
  const int n = cupsGetJobs2(CUPS_HTTP_DEFAULT, &jobs, queue, 0, CUPS_WHICHJOBS_ALL);
  for (int i = 0; i < n; ++i) {
    JobSeen job{jobs[i].id, jobs[i].title, jobs[i].format, false};
    // The job list does not carry the orientation, so each job is asked for its attributes in a
    // second request.
    ipp_t* request = ippNewRequest(IPP_OP_GET_JOB_ATTRIBUTES);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "job-uri", nullptr,
                 ("ipp://localhost/jobs/" + std::to_string(jobs[i].id)).c_str());
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, cupsUser());
    // cupsDoRequest frees the request itself, so only the response has to be deleted. With no
    // response the orientation stays false.
    if (ipp_t* response = cupsDoRequest(CUPS_HTTP_DEFAULT, request, "/")) {
      job.orientation = ippFindAttribute(response, "orientation-requested", IPP_TAG_ZERO) != nullptr;
      ippDelete(response);
    }
    seen.push_back(job);
  }
  cupsFreeJobs(n, jobs);
  return seen;
}

TEST_F(CupsDriver, AFinishedDocumentIsOnePdfJobTitledWithItsName) {
  // A queue that takes jobs but keeps them, so that the job can be looked at.
  ASSERT_TRUE(cups.AddRawQueue("held", false)) << cups.lastOutput();
  const auto spool = testprinter::StartDoc(*driver, "held", "CUPS:", "JOB1.TXT");
  ASSERT_EQ(spool->result, 0);
  EXPECT_EQ(fs::path(spool->path).parent_path(), cups.root() + "/home") << "in TMPDIR";
  // The document lives in the descriptor only: a killed job leaves nothing.
  EXPECT_FALSE(Exists(spool->path));
  // The file's name is already gone, so the text can be written and later read only through the
  // open descriptor.
  ASSERT_TRUE(spool->Write(SMALL_PDF));
  char where[256];
  ASSERT_EQ(testprinter::EndDoc(*driver, "held", "CUPS:", "JOB1.TXT", *spool, true, where, sizeof where), 0);

  const auto jobs = Jobs("held");
  ASSERT_EQ(jobs.size(), 1u);
  // A delivered document fills `where` with queue and job number, for example "held job 1".
  EXPECT_EQ(std::string(where), "held job " + std::to_string(jobs[0].id));
  EXPECT_EQ(jobs[0].name, "JOB1.TXT");
  EXPECT_EQ(jobs[0].format, "application/pdf");
  EXPECT_FALSE(jobs[0].orientation) << "no orientation the user's options do not ask for";
  char data[64];
  // The scheduler names a job's data file after the job and document numbers: job 1 gives
  // d00001-001. Comparing it shows that the bytes arrived unchanged.
  std::snprintf(data, sizeof data, "/d%05d-001", jobs[0].id);
  EXPECT_EQ(ReadFile(cups.spoolDir() + data), SMALL_PDF);
}

TEST_F(CupsDriver, AbandonedOrUndeliverableDocumentsLeaveNothingBehind) {
  ASSERT_TRUE(cups.AddRawQueue("held", false)) << cups.lastOutput();
  const auto abandoned = testprinter::StartDoc(*driver, "held", "CUPS:", "JOB1.TXT");
  ASSERT_EQ(abandoned->result, 0);
  ASSERT_TRUE(abandoned->Write(SMALL_PDF));
  // The false tells EndDoc to abandon the document, so it must answer 0 and submit nothing.
  ASSERT_EQ(testprinter::EndDoc(*driver, "held", "CUPS:", "JOB1.TXT", *abandoned, false), 0);

  // A queue that went away between the start and the end of the document.
  ASSERT_TRUE(cups.AddRawQueue("gone")) << cups.lastOutput();
  const auto spool = testprinter::StartDoc(*driver, "gone", "CUPS:", "JOB1.TXT");
  ASSERT_EQ(spool->result, 0);
  ASSERT_TRUE(spool->Write(SMALL_PDF));
  // The queue is removed while the document is open, so StartDoc has succeeded and the failure can
  // only show at EndDoc.
  ASSERT_TRUE(cups.Tool({"lpadmin", "-x", "gone"})) << cups.lastOutput();
  // Starts as "x" so that the empty string checked below proves the driver cleared it.
  char where[256] = "x";
  EXPECT_EQ(testprinter::EndDoc(*driver, "gone", "CUPS:", "JOB1.TXT", *spool, true, where, sizeof where),
            482);
  EXPECT_STREQ(where, "");
  // A null queue covers both the abandoned and the undeliverable document.
  EXPECT_TRUE(Jobs(nullptr).empty());
  // rfind with position 0 tests whether the name begins with "quodex-".
  for (const auto& e : fs::directory_iterator(cups.root() + "/home"))
    EXPECT_NE(e.path().filename().string().rfind("quodex-", 0), 0u)
        << "a spool file left in TMPDIR: " << e.path();
}

// The real job with a CUPS queue as the default printer, which is also the
// server's default destination: the user's lpoptions come out as they went
// in, with no default destination recorded, so a later `lpadmin -d` still
// reaches the user.
TEST_F(CupsDriver, TheJobLeavesTheUsersLpoptionsAsItFoundThem) {
  ASSERT_TRUE(cups.AddRawQueue("held", false)) << cups.lastOutput();
  ASSERT_TRUE(cups.AddRawQueue("other")) << cups.lastOutput();
  ASSERT_TRUE(cups.Tool({"lpadmin", "-d", "held"})) << cups.lastOutput();
  program.SetDevice("held,CUPS,CUPS:");
  testsupport::TempDir files;
  // The first round has no lpoptions file at all and the second has one about another queue. In
  // the first, nothing may remain after the job.
  for (const std::string& original : {std::string(), std::string("# mine\nDest other copies=2\n")}) {
    SCOPED_TRACE(original);
    fs::remove(cups.LpoptionsPath());
    if (!original.empty()) {
      fs::create_directories(fs::path(cups.LpoptionsPath()).parent_path());
      WriteFile(cups.LpoptionsPath(), original);
    }
    // At 132 characters the line needs the landscape layout, which makes the job switch the
    // orientation and so touch lpoptions.
    WriteFile(files / "JOB1.TXT", std::string(132, 'x') + "\n");
    // The program runs as a process of its own, so the private server has to be passed to it
    // through the environment.
    const auto run = testsupport::Run(program.dir / "quodex", {files / "JOB1.TXT"}, cups.ClientEnv());
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(cups.Lpoptions(), original);
  }
  const auto jobs = Jobs("held");
  // One job from each of the two rounds.
  ASSERT_EQ(jobs.size(), 2u);
  for (const auto& job : jobs) {
    char data[64];
    std::snprintf(data, sizeof data, "/d%05d-001", job.id);
    const auto [w, h] = printtest::PageSize(cups.spoolDir() + data);
    EXPECT_GT(w, h) << "landscape for the 132-character layout";
  }
  ASSERT_TRUE(cups.Tool({"lpadmin", "-d", "other"})) << cups.lastOutput();
  // A null name asks for the user's default destination. It follows the server's new default
  // because the jobs recorded none in lpoptions.
  cups_dest_t* dest = cupsGetNamedDest(CUPS_HTTP_DEFAULT, nullptr, nullptr);
  ASSERT_NE(dest, nullptr);
  EXPECT_STREQ(dest->name, "other");
  cupsFreeDests(1, dest);
}

// A unix datagram socket standing for the system log (QUODEX_LOG_SOCKET).
class LogSocket {
 public:
  // dir_ is declared before path_, so the folder exists when the path is built from it. The
  // variable is set last, once the socket is bound and can receive.
  LogSocket() : path_(dir_ / "log.sock"), fd_(socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path_.c_str());
    EXPECT_EQ(bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0) << path_;
    setenv("QUODEX_LOG_SOCKET", path_.c_str(), 1);
  }
  ~LogSocket() {
    unsetenv("QUODEX_LOG_SOCKET");
    close(fd_);
  }
  // Every line received so far, one a line.
  std::string Received() {
    // Takes out what is waiting without blocking and ends when the socket is empty. Each datagram
    // becomes one line, and a later call returns only what came in since.
    std::string all;
    char buffer[4096];
    for (ssize_t n; (n = recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT)) > 0;)
      all.append(buffer, n).append("\n");
    return all;
  }

 private:
  testsupport::TempDir dir_;
  std::string path_;
  int fd_;
};

// A queue whose device is the quodex backend takes no document: the job
// would come back to the program as a new one.
TEST(CupsDriverQuodexQueue, IsRefusedAsAPrinterError) {
  // This scheduler needs a backend called quodex, which is given when it is constructed; that is
  // why the test builds its own set and does not use the fixture. The backend is /bin/true, as no
  // job should reach it.
  PrivateCupsd cups({"quodex=/bin/true"});
  if (!cups.running()) GTEST_SKIP() << "no private cupsd: " << cups.failure();
  ASSERT_TRUE(cups.AddRawQueue("mainframe", true, "quodex:/var/spool/quodex")) << cups.lastOutput();
  ASSERT_TRUE(cups.AddRawQueue("held", false)) << cups.lastOutput();
  cups.UseInThisProcess();
  setenv("TMPDIR", (cups.root() + "/home").c_str(), 1);
  ProgramFolder program;
  DriverModule driver(program.dir / "CUPS.DRV");
  ASSERT_TRUE(driver.complete()) << driver.error();

  LogSocket log;
  const auto refused = testprinter::StartDoc(driver, "mainframe", "CUPS:", "JOB1.TXT");
  EXPECT_EQ(refused->result, 482);
  // A refused start hands out no descriptor, so there is nothing to write to or to end.
  EXPECT_EQ(refused->fd, -1);
  const std::string logged = log.Received();
  EXPECT_NE(logged.find(" quodex["), std::string::npos) << logged;
  EXPECT_NE(logged.find("refuses queue \"mainframe\": its device is the quodex backend"), std::string::npos)
      << logged;
  // Nor is a document made for another queue handed to it.
  const auto spool = testprinter::StartDoc(driver, "held", "CUPS:", "JOB1.TXT");
  ASSERT_EQ(spool->result, 0);
  ASSERT_TRUE(spool->Write(SMALL_PDF));
  // The document was started for "held" and is ended for "mainframe", which shows that delivery
  // checks the queue again and does not rely on the check at the start.
  EXPECT_EQ(testprinter::EndDoc(driver, "mainframe", "CUPS:", "JOB1.TXT", *spool, true), 482);
  EXPECT_TRUE(Jobs(nullptr).empty());
  // The earlier call emptied the socket, so this line comes from the second refusal.
  EXPECT_NE(log.Received().find("\"mainframe\""), std::string::npos);
}

// An office printer made from cups-filters' Generic PDF PPD whose own
// default is landscape, and a user whose lpoptions ask for two-sided
// printing: each document reaches the printer's backend with the options
// `lp -d office` would send for that user, the switched orientation among
// them, and comes out in its listing's orientation.
TEST(CupsDriverOfficeQueue, DocumentsCarryTheOptionsLpWouldSend) {
  if (access(GENERIC_PDF_PPD, R_OK) != 0) GTEST_SKIP() << GENERIC_PDF_PPD << " is not installed";
  PrivateCupsd cups({std::string("record=") + RECORDING_BACKEND});
  if (!cups.running()) GTEST_SKIP() << "no private cupsd: " << cups.failure();
  testsupport::TempDir received;
  chmod(received.path().c_str(), 0777);  // the backend runs as the scheduler's user
  // The recording backend gets the folder's path in the device URI and leaves there what each job
  // brought. Landscape as the queue's default means that a portrait job must ask for its
  // orientation.
  ASSERT_TRUE(cups.Tool({"lpadmin", "-p", "office", "-E", "-v", "record:" + received.path(), "-P",
                         GENERIC_PDF_PPD, "-o", "orientation-requested-default=4"}))
      << cups.lastOutput();
  fs::create_directories(fs::path(cups.LpoptionsPath()).parent_path());
  const std::string mine = "Dest office sides=two-sided-long-edge\n";
  WriteFile(cups.LpoptionsPath(), mine);
  ProgramFolder program;
  program.SetDevice("office,CUPS,CUPS:");
  testsupport::TempDir files;

  struct Case {
    const char* name;
    int width;
    bool landscape;
    const char* orientation;  // the orientation option the job carries
  };
  // The narrow listing has to send 3 explicitly, or the queue's default of 4 would turn it. For
  // the wide one the option and the default agree.
  for (const Case c : {Case{"NARROW.TXT", 60, false, "orientation-requested=3"},
                       Case{"WIDE.TXT", 132, true, "orientation-requested=4"}}) {
    SCOPED_TRACE(c.name);
    // Leftovers of the previous case would end the wait below at once with the wrong document.
    for (const auto& e : fs::directory_iterator(received.path())) fs::remove(e.path());
    WriteFile(files / c.name, std::string(c.width, 'x') + "\nsecond line\n");
    const auto run = testsupport::Run(program.dir / "quodex", {files / c.name}, cups.ClientEnv());
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(cups.Lpoptions(), mine) << "put back";

    std::string options, pdf;
    // The program is done once the job is queued, while the backend runs later. The loop looks up
    // to 300 times, 0.1 seconds apart, so it gives up after about 30 seconds.
    for (int tries = 0; tries < 300 && pdf.empty(); ++tries) {
      for (const auto& e : fs::directory_iterator(received.path())) {
        if (e.path().extension() == ".options") options = ReadFile(e.path());
        if (e.path().extension() == ".pdf") pdf = e.path();
      }
      if (pdf.empty()) usleep(100000);
    }
    ASSERT_NE(pdf, "") << "the backend got no document; " << ReadFile(cups.errorLog());
    EXPECT_NE(options.find("sides=two-sided-long-edge"), std::string::npos) << options;
    EXPECT_NE(options.find(c.orientation), std::string::npos) << options;
    const auto [w, h] = printtest::PageSize(pdf);
    // Checks the page itself as well as the option: wider than high for WIDE.TXT, and not so for
    // NARROW.TXT.
    EXPECT_EQ(w > h, c.landscape) << pdf << " is " << w << " x " << h << "; options " << options;
  }
}

}  // namespace
