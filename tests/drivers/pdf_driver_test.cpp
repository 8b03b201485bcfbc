// PDFPRINT.DRV, loaded from a program folder of its own: its settings in
// WIN.INI beside it, its page geometry and the hand-over of documents.
#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <set>
#include <vector>

#include "platform/filesys.h"
#include "tests/support/driver_module.h"
#include "tests/support/support.h"

namespace {

using testprinter::DriverModule;
using testprinter::FullDevmode;
using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WriteFile;
namespace fs = std::filesystem;

constexpr const char* DEVICE = "PDF Printer";
constexpr const char* PORT = "PDF:";

class PdfDriver : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::copy_file(testsupport::BuildProgramDir() + "/PDFPRINT.DRV", dir / "PDFPRINT.DRV");
    WriteFile(dir / "WIN.INI", "[windows]\ndevice=PDF Printer,PDFPRINT,PDF:\n");
    setenv("HOME", home.path().c_str(), 1);
    unsetenv("XDG_STATE_HOME");
    setenv("PAPERSIZE", "a4", 1);
    umask(022);
    driver = std::make_unique<DriverModule>(dir / "PDFPRINT.DRV");
    ASSERT_TRUE(driver->complete()) << driver->error();
  }

  std::int32_t Call(DEVMODE* out, const DEVMODE* in, const char* profile, std::uint16_t mode) {
    return driver->extDeviceMode(0, 40, out, DEVICE, PORT, in, profile, mode);
  }

  // The printer's state file, where the driver keeps what a request stored.
  std::string State() const {
    for (const auto& e : fs::directory_iterator(home / ".local/state/quodex"))
      if (e.path().extension() == ".state") return e.path();
    return {};
  }

  DEVMODE Copy(const char* profile = "WIN.INI") {
    const std::int32_t size = Call(nullptr, nullptr, nullptr, 0);
    FullDevmode full(static_cast<std::size_t>(size));
    EXPECT_EQ(Call(full.dm(), nullptr, profile, DM_COPY), 1);
    return *full.dm();
  }

  std::unique_ptr<testprinter::SpoolDocument> StartDoc(const std::string& docName) {
    auto doc = testprinter::StartDoc(*driver, DEVICE, PORT, docName.c_str());
    EXPECT_EQ(doc->result, 0);
    EXPECT_GE(doc->fd, 0);
    return doc;
  }
  std::int32_t EndDoc(const char* docName, const testprinter::SpoolDocument& doc, bool complete,
                      char* where = nullptr, std::uint32_t whereSize = 0) {
    return testprinter::EndDoc(*driver, DEVICE, PORT, docName, doc, complete, where, whereSize);
  }

  TempDir dir;
  TempDir home;
  std::unique_ptr<DriverModule> driver;
};

TEST_F(PdfDriver, SizeQueryAndCopyGiveTheFullDefaultSettings) {
  const std::int32_t size = Call(nullptr, nullptr, nullptr, 0);
  ASSERT_GT(size, 68);
  FullDevmode full(static_cast<std::size_t>(size));
  ASSERT_EQ(Call(full.dm(), nullptr, "WIN.INI", DM_COPY), 1);
  const DEVMODE& dm = *full.dm();
  testprinter::ExpectDefaultDevmode(dm, DEVICE, size);
  EXPECT_EQ(dm.dmPaperSize, DMPAPER_A4);
  EXPECT_EQ(dm.dmPaperWidth, 2100);
  EXPECT_EQ(dm.dmPaperLength, 2970);

  // The system paper is the default; a stored paper wins over it.
  setenv("PAPERSIZE", "letter", 1);
  DEVMODE letter = Copy();
  EXPECT_EQ(letter.dmPaperSize, DMPAPER_LETTER);
  EXPECT_EQ(letter.dmPaperWidth, 2159);
  EXPECT_EQ(letter.dmPaperLength, 2794);
  WriteFile(dir / "WIN.INI", "[PDF Printer,PDF:]\nPaper=A5\nOrientation=2\n");
  DEVMODE a5 = Copy(nullptr);
  EXPECT_EQ(a5.dmPaperSize, 11);
  EXPECT_EQ(a5.dmOrientation, DMORIENT_LANDSCAPE);
}

// What a request stores goes into the printer's small state file in the
// user's state folder, never into WIN.INI; only what differs from WIN.INI
// is kept there, so a printer back where it began has an empty one.
TEST_F(PdfDriver, ModifyAndUpdateStoreInTheStateFileNeverInWinIni) {
  const std::string ini = ReadFile(dir / "WIN.INI");
  const DEVMODE landscape = testprinter::OrientationRecord(DMORIENT_LANDSCAPE);
  FullDevmode full(static_cast<std::size_t>(Call(nullptr, nullptr, nullptr, 0)));
  ASSERT_EQ(Call(full.dm(), &landscape, nullptr, DM_UPDATE | DM_MODIFY), 1);
  EXPECT_EQ(ReadFile(dir / "WIN.INI"), ini);
  EXPECT_EQ(ReadFile(State()), "Orientation=2\n");
  EXPECT_EQ(Copy("WIN.INI").dmOrientation, DMORIENT_LANDSCAPE);
  EXPECT_EQ(Copy(nullptr).dmOrientation, DMORIENT_LANDSCAPE);

  // Values the driver cannot take leave the setting as it is.
  for (std::int16_t bad : {0, 3, -1}) {
    const DEVMODE odd = testprinter::OrientationRecord(bad);
    EXPECT_EQ(Call(full.dm(), &odd, nullptr, DM_UPDATE | DM_MODIFY), 1);
    EXPECT_EQ(Copy().dmOrientation, DMORIENT_LANDSCAPE) << bad;
  }

  // Fields not named in dmFields are not taken over.
  DEVMODE paper = testprinter::OrientationRecord(DMORIENT_PORTRAIT);
  paper.dmPaperSize = DMPAPER_LETTER;
  ASSERT_EQ(Call(full.dm(), &paper, nullptr, DM_UPDATE | DM_MODIFY), 1);
  EXPECT_EQ(Copy().dmPaperSize, DMPAPER_A4);
  EXPECT_EQ(ReadFile(State()), "") << "back to WIN.INI's orientation";
  paper.dmFields = DM_PAPERSIZE;
  ASSERT_EQ(Call(full.dm(), &paper, nullptr, DM_UPDATE | DM_MODIFY), 1);
  const DEVMODE now = Copy();
  EXPECT_EQ(now.dmPaperSize, DMPAPER_LETTER);
  EXPECT_EQ(now.dmOrientation, DMORIENT_PORTRAIT);
  EXPECT_EQ(ReadFile(State()), "Paper=letter\n");
  EXPECT_EQ(ReadFile(dir / "WIN.INI"), ini);

  // WIN.INI's Orientation is the printer's own until a request changes it.
  WriteFile(dir / "WIN.INI", ini + "[PDF Printer,PDF:]\nOrientation=2\n");
  WriteFile(State(), "");
  EXPECT_EQ(Copy().dmOrientation, DMORIENT_LANDSCAPE);
  const DEVMODE portrait = testprinter::OrientationRecord(DMORIENT_PORTRAIT);
  ASSERT_EQ(Call(full.dm(), &portrait, nullptr, DM_UPDATE | DM_MODIFY), 1);
  EXPECT_EQ(ReadFile(State()), "Orientation=1\n");
  ASSERT_EQ(Call(full.dm(), &landscape, nullptr, DM_UPDATE | DM_MODIFY), 1);
  EXPECT_EQ(ReadFile(State()), "");
  // A torn line reads as nothing: WIN.INI's value.
  WriteFile(State(), "Orientation=1");
  EXPECT_EQ(Copy().dmOrientation, DMORIENT_LANDSCAPE);

  // A state folder that takes no file fails the update.
  fs::remove_all(home / ".local/state");
  WriteFile(home / ".local/state", "a file where the folder should be\n");
  EXPECT_EQ(Call(full.dm(), &portrait, nullptr, DM_UPDATE | DM_MODIFY), -1);
  EXPECT_EQ(Copy().dmOrientation, DMORIENT_LANDSCAPE);
}

TEST_F(PdfDriver, TheWholePageIsPrintableAndLandscapeTurnsIt) {
  FullDevmode full(static_cast<std::size_t>(Call(nullptr, nullptr, nullptr, 0)));
  ASSERT_EQ(Call(full.dm(), nullptr, nullptr, DM_COPY), 1);
  QDX_PAGEGEOMETRY g{};
  ASSERT_EQ(driver->deviceGeometry(DEVICE, PORT, full.dm(), &g), 0);
  EXPECT_NEAR(g.paperWidth, 595.3, 0.5);
  EXPECT_NEAR(g.paperHeight, 841.9, 0.5);
  EXPECT_EQ(g.printableLeft, 0);
  EXPECT_EQ(g.printableTop, 0);
  EXPECT_EQ(g.printableWidth, g.paperWidth);
  EXPECT_EQ(g.printableHeight, g.paperHeight);

  full.dm()->dmOrientation = DMORIENT_LANDSCAPE;
  QDX_PAGEGEOMETRY l{};
  ASSERT_EQ(driver->deviceGeometry(DEVICE, PORT, full.dm(), &l), 0);
  EXPECT_EQ(l.paperWidth, g.paperHeight);
  EXPECT_EQ(l.paperHeight, g.paperWidth);
  EXPECT_EQ(l.printableWidth, g.paperHeight);
  EXPECT_EQ(l.printableHeight, g.paperWidth);

  // The public record alone (no driver bytes) still says Letter.
  DEVMODE letter = testprinter::OrientationRecord(DMORIENT_PORTRAIT);
  letter.dmFields |= DM_PAPERSIZE;
  letter.dmPaperSize = DMPAPER_LETTER;
  ASSERT_EQ(driver->deviceGeometry(DEVICE, PORT, &letter, &g), 0);
  EXPECT_EQ(g.paperWidth, 612);
  EXPECT_EQ(g.paperHeight, 792);
}

// The papers of the Windows paper codes are sized as libpaper sizes them,
// without loading it; any other paper is libpaper's.
TEST_F(PdfDriver, TheCodedPapersAreLibpapersSizesWithoutLoadingIt) {
  struct Case {
    const char* setting;
    const char* libpaperName;
    std::int16_t code;
  };
  const Case cases[] = {{"Letter", "letter", DMPAPER_LETTER},
                        {"TABLOID", "tabloid", 3},
                        {"ledger", "ledger", 4},
                        {"Legal", "legal", DMPAPER_LEGAL},
                        {"statement", "statement", 6},
                        {"Executive", "executive", 7},
                        {"A3", "a3", 8},
                        {"A4", "a4", DMPAPER_A4},
                        {"a5", "a5", 11},
                        {"B4", "b4", 12},
                        {"B5", "b5", 13}};
  auto loaded = [] { return dlopen("libpaper.so.1", RTLD_NOW | RTLD_NOLOAD) != nullptr; };
  ASSERT_FALSE(loaded());
  // The geometry of the whole device mode the driver copies out for WIN.INI.
  FullDevmode full(static_cast<std::size_t>(Call(nullptr, nullptr, nullptr, 0)));
  auto geometry = [&] {
    EXPECT_EQ(Call(full.dm(), nullptr, nullptr, DM_COPY), 1);
    QDX_PAGEGEOMETRY g{};
    EXPECT_EQ(driver->deviceGeometry(DEVICE, PORT, full.dm(), &g), 0);
    return g;
  };
  std::vector<QDX_PAGEGEOMETRY> sizes;
  for (const Case& c : cases) {
    WriteFile(dir / "WIN.INI", std::string("[PDF Printer,PDF:]\nPaper=") + c.setting + "\n");
    sizes.push_back(geometry());
    EXPECT_EQ(full.dm()->dmPaperSize, c.code) << c.setting;
  }
  EXPECT_FALSE(loaded()) << "a coded paper loaded libpaper";

  void* lib = dlopen("libpaper.so.1", RTLD_NOW);
  ASSERT_NE(lib, nullptr) << dlerror();
  using Info = const void* (*)(const char*);
  using Size = double (*)(const void*);
  const auto info = reinterpret_cast<Info>(dlsym(lib, "paperinfo"));
  const auto width = reinterpret_cast<Size>(dlsym(lib, "paperpswidth"));
  const auto height = reinterpret_cast<Size>(dlsym(lib, "paperpsheight"));
  ASSERT_TRUE(info && width && height);
  reinterpret_cast<void (*)()>(dlsym(lib, "paperinit"))();
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const void* p = info(cases[i].libpaperName);
    ASSERT_NE(p, nullptr) << cases[i].libpaperName;
    EXPECT_EQ(sizes[i].paperWidth, width(p)) << cases[i].setting;
    EXPECT_EQ(sizes[i].paperHeight, height(p)) << cases[i].setting;
  }

  WriteFile(dir / "WIN.INI", "[PDF Printer,PDF:]\nPaper=A6\n");
  const QDX_PAGEGEOMETRY g = geometry();
  // A paper without a code travels in the device mode in tenths of a
  // millimetre.
  EXPECT_NEAR(g.paperWidth, width(info("a6")), 0.01);
  EXPECT_NEAR(g.paperHeight, height(info("a6")), 0.01);
  dlclose(lib);
}

std::set<std::string> Names(const std::string& folder) {
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) names.insert(e.path().filename().string());
  return names;
}

TEST_F(PdfDriver, DocumentsNeverOverwriteAndAbandonedOnesLeaveNothing) {
  const std::string folder = home / "out/nested";
  WriteFile(dir / "WIN.INI", "[PDF Printer,PDF:]\nOutput Folder=" + folder + "\n");

  std::vector<std::string> delivered;
  for (int i = 0; i < 3; ++i) {
    const auto spool = StartDoc("JOB1.TXT");
    ASSERT_EQ(fs::path(spool->path).parent_path(), folder) << "folder created, spool file inside it";
    EXPECT_EQ(
        fs::path(spool->path)
            .filename()
            .string()
            .rfind(".JOB1.TXT.pdf.quodex-" + platform::MachineTag() + "-" + std::to_string(getpid()) + "-",
                   0),
        0u)
        << spool->path;
    ASSERT_TRUE(spool->Write("%PDF-1.4 document " + std::to_string(i)));
    char where[4096];
    ASSERT_EQ(EndDoc("JOB1.TXT", *spool, true, where, sizeof where), 0);
    delivered.push_back(where);
    EXPECT_FALSE(testsupport::Exists(spool->path));
  }
  EXPECT_EQ(delivered, (std::vector<std::string>{folder + "/JOB1.TXT.pdf", folder + "/JOB1.TXT-1.pdf",
                                                 folder + "/JOB1.TXT-2.pdf"}));
  for (int i = 0; i < 3; ++i) EXPECT_EQ(ReadFile(delivered[i]), "%PDF-1.4 document " + std::to_string(i));

  const auto abandoned = StartDoc("JOB1.TXT");
  ASSERT_TRUE(testsupport::Exists(abandoned->path));
  ASSERT_EQ(EndDoc("JOB1.TXT", *abandoned, false), 0);
  EXPECT_EQ(Names(folder), (std::set<std::string>{"JOB1.TXT.pdf", "JOB1.TXT-1.pdf", "JOB1.TXT-2.pdf"}));

  // A document name cannot climb out of the folder.
  const auto odd = StartDoc("../x/y");
  char where[4096];
  ASSERT_EQ(EndDoc("../x/y", *odd, true, where, sizeof where), 0);
  EXPECT_EQ(fs::path(where).parent_path(), folder);
}

TEST_F(PdfDriver, TheDefaultFolderIsPdfInTheHomeFolder) {
  const auto spool = StartDoc("REPORT");
  EXPECT_EQ(fs::path(spool->path).parent_path(), home / "PDF");
  struct stat st {};
  ASSERT_EQ(stat((home / "PDF").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0755u);
  char tiny[4];
  EXPECT_EQ(EndDoc("REPORT", *spool, true, tiny, sizeof tiny), 0);
  EXPECT_EQ(std::string(tiny), (home / "PDF/REPORT.pdf").substr(0, 3)) << "cut to the buffer";
  EXPECT_TRUE(testsupport::Exists(home / "PDF/REPORT.pdf"));

  // An output folder that is a file cannot take documents.
  WriteFile(home / "file", "");
  WriteFile(dir / "WIN.INI", "[PDF Printer,PDF:]\nOutput Folder=" + (home / "file") + "\n");
  const auto refused = testprinter::StartDoc(*driver, DEVICE, PORT, "REPORT");
  EXPECT_EQ(refused->result, 76);
  EXPECT_EQ(refused->fd, -1);
}

// The hand-over takes only the file the document was written through: a
// file put in its place under the same name is neither delivered nor
// removed.
TEST_F(PdfDriver, AFileThatTookTheSpoolFilesNameIsNotHandedOver) {
  const std::string folder = home / "out";
  WriteFile(dir / "WIN.INI", "[PDF Printer,PDF:]\nOutput Folder=" + folder + "\n");
  for (bool complete : {true, false}) {
    const auto spool = StartDoc("JOB1.TXT");
    ASSERT_TRUE(spool->Write("%PDF-1.4 mine"));
    WriteFile(folder + "/impostor", "not mine");
    ASSERT_EQ(rename((folder + "/impostor").c_str(), spool->path), 0);
    EXPECT_EQ(EndDoc("JOB1.TXT", *spool, complete), 52);
    EXPECT_EQ(ReadFile(spool->path), "not mine");
    EXPECT_FALSE(testsupport::Exists(folder + "/JOB1.TXT.pdf"));
    fs::remove(spool->path);
  }
}

TEST_F(PdfDriver, ATakenNameGetsTheNumberAfterTheHighestWithoutLimit) {
  const std::string folder = home / "out";
  WriteFile(dir / "WIN.INI", "[PDF Printer,PDF:]\nOutput Folder=" + folder + "\n");
  fs::create_directories(folder);
  const std::set<std::string> there = {"JOB1.TXT.pdf",      "JOB1.TXT-1.pdf",    "JOB1.TXT-12.pdf",
                                       "JOB1.TXT-9999.pdf", "JOB1.TXT-x.pdf",    "JOB1.TXT-12000.txt",
                                       "OTHER-50000.pdf",   "JOB1.TXT-3.pdf.bak"};
  for (const auto& name : there) WriteFile(folder + "/" + name, name);
  struct Case {
    const char* added;  // another document already there, or ""
    const char* next;
  };
  for (const Case c : {Case{"", "JOB1.TXT-10000.pdf"}, Case{"", "JOB1.TXT-10001.pdf"},
                       Case{"JOB1.TXT-99999999999999999999.pdf", "JOB1.TXT-100000000000000000000.pdf"}}) {
    if (*c.added) WriteFile(folder + "/" + c.added, c.added);
    const auto spool = StartDoc("JOB1.TXT");
    ASSERT_TRUE(spool->Write("%PDF-1.4 new"));
    char where[4096];
    ASSERT_EQ(EndDoc("JOB1.TXT", *spool, true, where, sizeof where), 0);
    EXPECT_EQ(std::string(where), folder + "/" + c.next);
  }
  for (const auto& name : there) EXPECT_EQ(ReadFile(folder + "/" + name), name) << "never overwritten";
}

// Jobs that finish documents of the same name at the same moment: each gets
// a name of its own, none overwrites another.
TEST_F(PdfDriver, DocumentsOfTheSameNameAtOnceNeverOverwriteEachOther) {
  const std::string folder = home / "out";
  WriteFile(dir / "WIN.INI", "[PDF Printer,PDF:]\nOutput Folder=" + folder + "\n");
  fs::create_directories(folder);
  WriteFile(folder + "/JOB1.TXT.pdf", "older");
  constexpr int JOBS = 12;
  int gate[2];
  ASSERT_EQ(pipe(gate), 0);
  std::vector<pid_t> jobs;
  for (int i = 0; i < JOBS; ++i) {
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      close(gate[1]);
      char c;
      (void)!read(gate[0], &c, 1);  // all start together when the gate closes
      auto doc = testprinter::StartDoc(*driver, DEVICE, PORT, "JOB1.TXT");
      const bool ok = doc->result == 0 && doc->Write("document " + std::to_string(i)) &&
                      testprinter::EndDoc(*driver, DEVICE, PORT, "JOB1.TXT", *doc, true) == 0;
      _exit(ok ? 0 : 1);
    }
    jobs.push_back(pid);
  }
  close(gate[0]);
  close(gate[1]);
  for (pid_t pid : jobs) {
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  std::set<std::string> contents;
  for (const auto& name : Names(folder)) contents.insert(ReadFile(folder + "/" + name));
  std::set<std::string> expected = {"older"};
  for (int i = 0; i < JOBS; ++i) expected.insert("document " + std::to_string(i));
  EXPECT_EQ(contents, expected);
  EXPECT_EQ(Names(folder).size(), static_cast<std::size_t>(JOBS + 1));
}

// A job killed halfway leaves its hidden partial document; the next job
// removes it, and nothing that merely looks like one.
TEST_F(PdfDriver, PartialDocumentsOfWritersThatNoLongerRunAreRemovedAndNothingElse) {
  const std::string folder = home / "out";
  WriteFile(dir / "WIN.INI", "[PDF Printer,PDF:]\nOutput Folder=" + folder + "\n");
  fs::create_directories(folder);
  const pid_t dead = fork();
  ASSERT_GE(dead, 0);
  if (dead == 0) _exit(0);
  ASSERT_EQ(waitpid(dead, nullptr, 0), dead);
  int gate[2];
  ASSERT_EQ(pipe(gate), 0);
  const pid_t alive = fork();
  ASSERT_GE(alive, 0);
  if (alive == 0) {
    close(gate[1]);
    char c;
    (void)!read(gate[0], &c, 1);
    _exit(0);
  }
  close(gate[0]);
  const std::string here = platform::MachineTag() + "-";
  const std::string d = here + std::to_string(dead), a = here + std::to_string(alive);
  const std::set<std::string> left = {".JOB1.TXT.pdf.quodex-" + d + "-AbC123",
                                      ".OTHER.pdf.quodex-" + d + "-xyz789"};
  const std::set<std::string> kept = {
      ".JOB1.TXT.pdf.quodex-" + a + "-AbC123",                                  // its writer runs
      ".JOB1.TXT.pdf.quodex-" + d + "-short",                                   // not the pattern
      ".JOB1.TXT.pdf.quodex-0123456789ab-" + std::to_string(dead) + "-AbC123",  // another machine's
      ".JOB1.TXT.pdf.Ab12Cd",
      "JOB1.TXT.pdf.quodex-" + d + "-AbC123",  // not hidden
      "JOB1.TXT.pdf",
      ".notes"};
  for (const auto& name : left) WriteFile(folder + "/" + name, "partial");
  for (const auto& name : kept) WriteFile(folder + "/" + name, "keep");
  fs::create_directory(folder + "/.D.pdf.quodex-" + d + "-AbC123");

  const auto spool = StartDoc("NEXT");
  std::set<std::string> expected = kept;
  expected.insert(".D.pdf.quodex-" + d + "-AbC123");
  expected.insert(fs::path(spool->path).filename().string());
  EXPECT_EQ(Names(folder), expected);
  close(gate[1]);
  waitpid(alive, nullptr, 0);
}

// Reading a folder for partial documents costs every job more the more
// documents it keeps: it is read at most once an hour (the last time kept in
// the user's cache folder), and at once after a document that could not be
// finished, which may have failed for the room the leftovers take.
TEST_F(PdfDriver, AnOutputFolderIsSweptForPartialDocumentsAtMostOnceAnHour) {
  const std::string folder = home / "out";
  WriteFile(dir / "WIN.INI", "[PDF Printer,PDF:]\nOutput Folder=" + folder + "\n");
  fs::create_directories(folder);
  for (int i = 0; i < 50; ++i) WriteFile(folder + "/LISTING-" + std::to_string(i) + ".TXT.pdf", "");
  const pid_t dead = fork();
  ASSERT_GE(dead, 0);
  if (dead == 0) _exit(0);
  ASSERT_EQ(waitpid(dead, nullptr, 0), dead);
  auto leave = [&](const std::string& doc) {
    const std::string path = folder + "/." + doc + ".pdf.quodex-" + platform::MachineTag() + "-" +
                             std::to_string(dead) + "-AbC123";
    WriteFile(path, "partial");
    return path;
  };
  auto marks = [&] {
    std::vector<fs::path> found;
    if (fs::is_directory(home / ".cache/quodex"))
      for (const auto& e : fs::directory_iterator(home / ".cache/quodex"))
        if (e.path().filename().string().rfind("swept-", 0) == 0) found.push_back(e.path());
    return found;
  };

  const std::string first = leave("FIRST");
  const auto a = StartDoc("A");
  EXPECT_FALSE(testsupport::Exists(first)) << "never read before: read now";
  ASSERT_EQ(marks().size(), 1u);

  const std::string second = leave("SECOND");
  const auto b = StartDoc("B");
  EXPECT_TRUE(testsupport::Exists(second)) << "read a moment ago: not again";
  ASSERT_EQ(EndDoc("B", *b, true), 0);
  EXPECT_TRUE(testsupport::Exists(second)) << "a finished document reads nothing";

  // A document that is not finished has it read at once.
  ASSERT_EQ(EndDoc("A", *a, false), 0);
  EXPECT_FALSE(testsupport::Exists(second));

  // An hour later it is read again.
  const std::string third = leave("THIRD");
  const struct timespec hoursAgo[2] = {{std::time(nullptr) - 2 * 3600, 0},
                                       {std::time(nullptr) - 2 * 3600, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, marks()[0].c_str(), hoursAgo, 0), 0);
  StartDoc("C");
  EXPECT_FALSE(testsupport::Exists(third));

  // Without a cache folder (no home), every document reads it.
  setenv("HOME", (home / "none").c_str(), 1);
  const std::string fourth = leave("FOURTH");
  StartDoc("D");
  EXPECT_FALSE(testsupport::Exists(fourth));
  setenv("HOME", home.path().c_str(), 1);
}

}  // namespace
