// CUPS.DRV against a private CUPS scheduler: the orientation as the user's
// lpoptions hold it, the queue's media, and documents submitted as jobs.
#include <cups/cups.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/progdir.h"
#include "quodex/printer/printer.h"
#include "quodex/settings/settings.h"
#include "tests/printer/driver_module.h"
#include "tests/printer/program_folder.h"
#include "tests/support/private_cupsd.h"

namespace {

using testprinter::DriverModule;
using testprinter::FullDevmode;
using testprinter::ProgramFolder;
using testsupport::Exists;
using testsupport::PrivateCupsd;
using testsupport::ReadFile;
using testsupport::WriteFile;
namespace fs = std::filesystem;

// One empty landscape page of 842 x 595 points. The tests compare it byte for byte with what
// reaches the spool, so it only has to be passed on unchanged.
constexpr const char* kPdf = "%PDF-1.4\n1 0 obj<</Type/Catalog/Pages 2 0 R>>endobj\n"
                             "2 0 obj<</Type/Pages/Kids[3 0 R]/Count 1>>endobj\n"
                             "3 0 obj<</Type/Page/Parent 2 0 R/MediaBox[0 0 842 595]>>endobj\n"
                             "trailer<</Root 1 0 R>>\n%%EOF\n";

// Drives the driver in two ways: directly through the exports of the loaded module, and through
// the printer functions, which find it by the device line in the program folder's WIN.INI. Members
// are destroyed in reverse order, so the module goes before the folder it was loaded from and the
// scheduler goes last.
class CupsDriver : public ::testing::Test {
 protected:
  void SetUp() override {
    // Skipping here also keeps the test body from running, so the tests may use `driver` without a
    // check.
    if (!cups.running()) GTEST_SKIP() << "no private cupsd: " << cups.failure();
    ASSERT_TRUE(cups.AddPdfQueue("pdfq")) << cups.lastOutput();
    cups.UseInThisProcess();
    // Puts the driver's spool files in a known folder, which the document test checks.
    setenv("TMPDIR", (cups.root() + "/home").c_str(), 1);
    driver = std::make_unique<DriverModule>(program.dir / "CUPS.DRV");
    ASSERT_TRUE(driver->complete()) << driver->error();
    // The printer functions would otherwise look beside the test binary instead of in the folder
    // that holds this test's WIN.INI.
    platform::OverrideProgramDirectory(program.dir.path(), "quodex");
    program.SetDevice("pdfq,CUPS,CUPS:");
  }

  // With no output buffer and mode 0 the call only returns the bytes a full DEVMODE needs; zero or
  // less means failure.
  std::int32_t Size(const char* queue) { return driver->extDeviceMode(0, 40, nullptr, queue, "CUPS:", nullptr, nullptr, 0); }

  PrivateCupsd cups;
  ProgramFolder program;
  std::unique_ptr<DriverModule> driver;
};

TEST_F(CupsDriver, TheOrientationIsTheUsersQueueDefaultInLpoptions) {
  EXPECT_EQ(GetPrinterOrientation(), DMORIENT_PORTRAIT);
  EXPECT_EQ(SetPrinterOrientation(DMORIENT_LANDSCAPE), VB_TRUE);
  // IPP numbers orientations differently from DEVMODE: portrait 1 is stored as 3, landscape 2 as
  // 4.
  EXPECT_NE(cups.Lpoptions().find("Dest pdfq orientation-requested=4"), std::string::npos) << cups.Lpoptions();
  EXPECT_EQ(GetPrinterOrientation(), DMORIENT_LANDSCAPE);
  EXPECT_EQ(SetPrinterOrientation(DMORIENT_PORTRAIT), VB_TRUE);
  EXPECT_NE(cups.Lpoptions().find("Dest pdfq orientation-requested=3"), std::string::npos) << cups.Lpoptions();
  EXPECT_EQ(GetPrinterOrientation(), DMORIENT_PORTRAIT);

  // Orientations other than 1 and 2 are not stored.
  EXPECT_EQ(SetPrinterOrientation(3), VB_TRUE);
  EXPECT_EQ(GetPrinterOrientation(), DMORIENT_PORTRAIT);
  // By the same step of two, orientation 3 would have been stored as 5.
  EXPECT_EQ(cups.Lpoptions().find("orientation-requested=5"), std::string::npos);

  // Without a user setting, the printer's own default counts.
  ASSERT_TRUE(cups.AddPdfQueue("wide", {"orientation-requested-default=4"})) << cups.lastOutput();
  // The new queue has no line of its own in lpoptions, so the 4 given to the scheduler decides.
  program.SetDevice("wide,CUPS,CUPS:");
  EXPECT_EQ(GetPrinterOrientation(), DMORIENT_LANDSCAPE);
}

TEST_F(CupsDriver, LpoptionsThatCannotBeWrittenLeaveTheOrientationAsItWas) {
  const std::string home = getenv("HOME");
  // HOME must name a private folder here, since its .cups is deleted. A file in the folder's place
  // stops root too, which permission bits would not.
  fs::remove_all(home + "/.cups");
  WriteFile(home + "/.cups", "a file where the folder should be\n");
  EXPECT_EQ(SetPrinterOrientation(DMORIENT_LANDSCAPE), VB_FALSE) << "the driver could not store it";
  EXPECT_NE(PrinterAccessFailure().find("did not store orientation 2"), std::string::npos) << PrinterAccessFailure();
  EXPECT_EQ(GetPrinterOrientation(), DMORIENT_PORTRAIT);
  fs::remove(home + "/.cups");
}

TEST_F(CupsDriver, TheDeviceModeAndGeometryComeFromTheQueuesDefaultMedia) {
  // The size comes first because it includes the driver's private part; the buffer is allocated
  // from it, and DM_COPY then fills it.
  const std::int32_t size = Size("pdfq");
  ASSERT_GT(size, 68);
  FullDevmode full(static_cast<std::size_t>(size));
  ASSERT_EQ(driver->extDeviceMode(0, 40, full.dm(), "pdfq", "CUPS:", nullptr, "WIN.INI", DM_COPY), 1);
  const DEVMODE& dm = *full.dm();
  EXPECT_STREQ(dm.dmDeviceName, "pdfq");
  EXPECT_EQ(dm.dmSize, 68);
  EXPECT_EQ(dm.dmSpecVersion, 0x30A);
  // The total is the public 68 bytes plus the private part, so the two fields must add up to the
  // size returned above.
  EXPECT_EQ(dm.dmDriverExtra, size - 68);
  EXPECT_EQ(dm.dmFields, DM_ORIENTATION | DM_PAPERSIZE | DM_PAPERLENGTH | DM_PAPERWIDTH);
  EXPECT_EQ(dm.dmOrientation, DMORIENT_PORTRAIT);
  // The cups-pdf queue's default page is A4.
  EXPECT_EQ(dm.dmPaperSize, DMPAPER_A4);
  // Paper sizes are in tenths of a millimetre: 2100 is 210 mm.
  EXPECT_NEAR(dm.dmPaperWidth, 2100, 1);
  EXPECT_NEAR(dm.dmPaperLength, 2970, 1);

  QDX_PAGEGEOMETRY g{};
  ASSERT_EQ(driver->deviceGeometry("pdfq", "CUPS:", full.dm(), &g), 0);
  // The geometry is in points: 210 mm / 25.4 x 72 is 595.3.
  EXPECT_NEAR(g.paperWidth, 595.3, 0.5);
  EXPECT_NEAR(g.paperHeight, 841.9, 0.5);
  EXPECT_GE(g.printableLeft, 0);
  EXPECT_LE(g.printableLeft + g.printableWidth, g.paperWidth + 0.01);
  // Only the orientation changes; the paper fields keep their portrait values, and the geometry
  // call must do the swap itself.
  full.dm()->dmOrientation = DMORIENT_LANDSCAPE;
  QDX_PAGEGEOMETRY l{};
  ASSERT_EQ(driver->deviceGeometry("pdfq", "CUPS:", full.dm(), &l), 0);
  EXPECT_EQ(l.paperWidth, g.paperHeight);
  EXPECT_EQ(l.paperHeight, g.paperWidth);
  EXPECT_NEAR(l.printableWidth, g.printableHeight, 0.01);
}

TEST_F(CupsDriver, AQueueThatDoesNotExistFailsTheSizeQuery) {
  EXPECT_LE(Size("nosuchqueue"), 0);
  program.SetDevice("nosuchqueue,CUPS,CUPS:");
  EXPECT_EQ(GetPrinterOrientation(), -1);
  EXPECT_EQ(SetPrinterOrientation(DMORIENT_LANDSCAPE), VB_FALSE);
  QDX_PAGEGEOMETRY g{};
  // 0 is success here; 482 is the number a job shows in "Error number 482 encountered during
  // printing".
  EXPECT_EQ(driver->deviceGeometry("nosuchqueue", "CUPS:", nullptr, &g), 482);
}

TEST_F(CupsDriver, AServerThatDoesNotAnswerFailsTheSizeQuery) {
  // Two ways of getting no answer: a socket path with nothing behind it, then a TCP port on this
  // machine that refuses.
  cupsSetServer((cups.root() + "/dead.sock").c_str());
  EXPECT_LE(Size("pdfq"), 0);
  EXPECT_EQ(GetPrinterOrientation(), -1);
  cupsSetServer("127.0.0.1:1");
  EXPECT_LE(Size("pdfq"), 0);
  // Null returns libcups to its default server. The size query after it shows that the driver does
  // not hold on to the earlier failure.
  cupsSetServer(nullptr);
  EXPECT_GT(Size("pdfq"), 68) << "answers again";
}

// The one job in `queue`, with its name, format and any orientation.
struct JobSeen {
  int id = 0;
  std::string name, format;
  // Tells only whether the job has the attribute, whatever its value.
  bool orientation = false;
};

// Lists the jobs of all users, finished ones included; a null `queue` means every queue. libcups
// returns -1 when it cannot ask, and the vector then stays empty, as it does when there are no
// jobs.
std::vector<JobSeen> Jobs(const char* queue) {
  std::vector<JobSeen> seen;
  cups_job_t* jobs = nullptr;
  const int n = cupsGetJobs2(CUPS_HTTP_DEFAULT, &jobs, queue, 0, CUPS_WHICHJOBS_ALL);
  for (int i = 0; i < n; ++i) {
    JobSeen job{jobs[i].id, jobs[i].title, jobs[i].format, false};
    // cups_job_t has no field for the orientation, so each job's attributes are asked for
    // separately.
    ipp_t* request = ippNewRequest(IPP_OP_GET_JOB_ATTRIBUTES);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "job-uri", nullptr,
                 ("ipp://localhost/jobs/" + std::to_string(jobs[i].id)).c_str());
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, cupsUser());
    // cupsDoRequest frees the request itself, so only the response is left to delete.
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
  char spool[4096];
  // The driver chooses the spool path and returns it; the caller writes the document there and
  // hands the same path to deviceEndDoc, which submits and removes it.
  ASSERT_EQ(driver->deviceStartDoc("held", "CUPS:", nullptr, "JOB1.TXT", spool, sizeof spool), 0);
  EXPECT_EQ(fs::path(spool).parent_path(), cups.root() + "/home") << "in TMPDIR";
  WriteFile(spool, kPdf);
  char where[256];
  ASSERT_EQ(driver->deviceEndDoc("held", "CUPS:", nullptr, "JOB1.TXT", spool, 1, where, sizeof where), 0);
  EXPECT_FALSE(Exists(spool));

  const auto jobs = Jobs("held");
  ASSERT_EQ(jobs.size(), 1u);
  EXPECT_EQ(std::string(where), "held job " + std::to_string(jobs[0].id));
  EXPECT_EQ(jobs[0].name, "JOB1.TXT");
  EXPECT_EQ(jobs[0].format, "application/pdf");
  EXPECT_FALSE(jobs[0].orientation) << "the page shape carries the orientation";
  char data[64];
  // CUPS names a job's data by its five-digit id and document number: job 1 is d00001-001.
  std::snprintf(data, sizeof data, "/d%05d-001", jobs[0].id);
  EXPECT_EQ(ReadFile(cups.spoolDir() + data), kPdf);
}

TEST_F(CupsDriver, AbandonedOrUndeliverableDocumentsLeaveNothingBehind) {
  ASSERT_TRUE(cups.AddRawQueue("held", false)) << cups.lastOutput();
  char spool[4096];
  ASSERT_EQ(driver->deviceStartDoc("held", "CUPS:", nullptr, "JOB1.TXT", spool, sizeof spool), 0);
  WriteFile(spool, kPdf);
  // The 0 where the other calls pass 1 abandons the document: the spool file goes and no job is
  // made. No buffer for the result is needed then.
  ASSERT_EQ(driver->deviceEndDoc("held", "CUPS:", nullptr, "JOB1.TXT", spool, 0, nullptr, 0), 0);
  EXPECT_FALSE(Exists(spool));

  // Starting on a queue that does not exist succeeds; the failure shows only when the document is
  // submitted.
  ASSERT_EQ(driver->deviceStartDoc("gone", "CUPS:", nullptr, "JOB1.TXT", spool, sizeof spool), 0);
  WriteFile(spool, kPdf);
  // Filled beforehand, so that the empty string below proves the driver cleared it on failure.
  char where[256] = "x";
  EXPECT_EQ(driver->deviceEndDoc("gone", "CUPS:", nullptr, "JOB1.TXT", spool, 1, where, sizeof where), 482);
  EXPECT_FALSE(Exists(spool));
  EXPECT_STREQ(where, "");
  // Asks about every queue: neither the abandoned nor the undeliverable document became a job.
  EXPECT_TRUE(Jobs(nullptr).empty());
}

// The real job with a CUPS queue as the default printer: it leaves the
// user's orientation as it found it.
TEST_F(CupsDriver, TheJobSetsTheQueuesOrientationBack) {
  ASSERT_TRUE(cups.AddRawQueue("held", false)) << cups.lastOutput();
  program.SetDevice("held,CUPS,CUPS:");
  testsupport::TempDir files;
  // 132 characters call for the landscape layout, so the job has to switch the queue; a narrow
  // file would leave nothing to set back.
  WriteFile(files / "JOB1.TXT", std::string(132, 'x') + "\n");
  const auto run = testsupport::Run(program.dir / "quodex", {files / "JOB1.TXT"}, cups.ClientEnv());
  EXPECT_EQ(run.err.find("did not return its orientation"), std::string::npos) << run.err;
  EXPECT_NE(cups.Lpoptions().find("Dest held orientation-requested=3"), std::string::npos)
      << cups.Lpoptions() << run.err;
}

}  // namespace
