// libbraxutl.so seen by a client: loaded by name with dlopen, every export
// found with dlsym and called with real files, a real environment and real
// stand-in engine libraries.
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "braxutl/braxutl.h"
#include "tests/support/support.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using testsupport::TempDir;
using testsupport::WriteFile;

// The library, loaded once by name as a client program loads it.
void* Library() {
  static void* lib = dlopen("libbraxutl.so.2", RTLD_NOW | RTLD_LOCAL);
  return lib;
}

template <typename F>
F* Export(const char* name) {
  void* lib = Library();
  if (lib == nullptr) {
    ADD_FAILURE() << "libbraxutl.so.2 not loaded: " << dlerror();
    return nullptr;
  }
  auto* f = reinterpret_cast<F*>(dlsym(lib, name));
  if (f == nullptr) ADD_FAILURE() << name << " is not exported";
  return f;
}

#define BRAX(name) (*Export<decltype(name)>(#name))

std::string Command(const std::string& command) {
  std::string out;
  FILE* p = popen(command.c_str(), "r");
  if (p == nullptr) return out;
  char buf[4096];
  while (std::size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
  pclose(p);
  return out;
}

// ---------------------------------------------------------------- frame --

TEST(Frame, ExportsExactlyTheThirteenNames) {
  const std::string out = Command(std::string(BRAXUTL_NM) + " -D --defined-only " + BRAXUTL_LIBRARY);
  std::set<std::string> names;
  std::istringstream lines(out);
  std::string address, type, name;
  while (lines >> address >> type >> name) names.insert(name);
  // Each in the version node BRAXUTL_2 (which is there as a name of its own).
  std::set<std::string> expected{"BRAXUTL_2"};
  for (const char* name : {"WEP", "ASKVERSION", "GETDOSVAR", "GETFILESIZE", "CHANGEFILEDATE", "CALLPROCEXT",
                           "CALLPROCSTD", "CONTROLHWND", "SETDBERRPROC", "DBERRORPROC", "FLUSHCACHE",
                           "ISSMARTDRIVEINSTALLED", "___EXPORTEDSTUB"})
    expected.insert(std::string(name) + "@@BRAXUTL_2");
  EXPECT_EQ(names, expected);

  // Real name with the version, SONAME with the major version, no program library.
  const fs::path dir = testsupport::BuildProgramDir();
  EXPECT_EQ(fs::read_symlink(dir / "libbraxutl.so"), "libbraxutl.so.2");
  EXPECT_EQ(fs::read_symlink(dir / "libbraxutl.so.2"), "libbraxutl.so.2.20");
  const std::string dynamic = Command(std::string(BRAXUTL_READELF) + " -d " + BRAXUTL_LIBRARY);
  EXPECT_NE(dynamic.find("Library soname: [libbraxutl.so.2]"), std::string::npos) << dynamic;
  EXPECT_EQ(dynamic.find("quodex"), std::string::npos) << dynamic;
  const std::string notes =
      Command(std::string(BRAXUTL_READELF) + " -p .note.braxutl.version " + BRAXUTL_LIBRARY);
  EXPECT_NE(notes.find("FileDescription=Braxutl: Utility Functions"), std::string::npos) << notes;
  EXPECT_NE(notes.find("FileVersion=2.20"), std::string::npos) << notes;
}

TEST(Frame, FixedAnswers) {
  for (int16_t code : {int16_t{0}, int16_t{1}, int16_t{-1}, int16_t{32767}, int16_t{-32768}})
    EXPECT_EQ(BRAX(WEP)(code), 1) << code;
  EXPECT_EQ(BRAX(___EXPORTEDSTUB)(), 0);
  EXPECT_EQ(BRAX(ISSMARTDRIVEINSTALLED)(), 0);
  EXPECT_EQ(BRAX(FLUSHCACHE)(), 0x4A10);
}

// --------------------------------------------------------------- bridge --

struct ExtCall {
  uint16_t window, module;
  DEVMODE* output;
  const char* device;
  const char* port;
  const DEVMODE* input;
  const char* profile;
  uint16_t mode;
} lastExt;
int32_t extResult;

int32_t ExtTarget(uint16_t window, uint16_t module, DEVMODE* output, const char* device, const char* port,
                  const DEVMODE* input, const char* profile, uint16_t mode) {
  lastExt = {window, module, output, device, port, input, profile, mode};
  return extResult;
}

struct StdCall {
  uint16_t window, module;
  const char* device;
  const char* port;
} lastStd;

int32_t StdTarget(uint16_t window, uint16_t module, const char* device, const char* port) {
  lastStd = {window, module, device, port};
  return extResult;
}

TEST(Bridge, PassesEveryArgumentAndTheWholeResult) {
  DEVMODE out{}, in{};
  const char* device = "PDF Printer";
  const char* port = "PDF:";
  const char* profile = "WIN.INI";
  // What the bridge is to pass (an ExtCall) and what the target returns.
  struct Row {
    ExtCall call;
    int32_t result;
  } rows[] = {
      {{0, 33, nullptr, device, port, nullptr, nullptr, 0}, 68 + 120},  // the size query
      {{0, 34, &out, device, port, &in, profile, DM_UPDATE | DM_MODIFY}, 1},
      {{0xFFFF, 0x8001, &out, nullptr, nullptr, &in, profile, 0xFFFF}, -2},
      {{7, 9, nullptr, device, nullptr, nullptr, profile, DM_COPY}, 0x12345678},
      {{1, 2, &out, port, device, &in, nullptr, 3}, INT32_MIN},
  };
  for (const Row& row : rows) {
    const ExtCall& r = row.call;
    SCOPED_TRACE(row.result);
    lastExt = {};
    extResult = row.result;
    EXPECT_EQ(BRAX(CALLPROCEXT)(ExtTarget, r.window, r.module, r.output, r.device, r.port, r.input, r.profile,
                                r.mode),
              row.result);
    EXPECT_EQ(lastExt.window, r.window);
    EXPECT_EQ(lastExt.module, r.module);
    EXPECT_EQ(lastExt.output, r.output);
    EXPECT_EQ(lastExt.device, r.device);  // the same pointer, not a copy
    EXPECT_EQ(lastExt.port, r.port);
    EXPECT_EQ(lastExt.input, r.input);
    EXPECT_EQ(lastExt.profile, r.profile);
    EXPECT_EQ(lastExt.mode, r.mode);

    lastStd = {};
    EXPECT_EQ(BRAX(CALLPROCSTD)(StdTarget, r.window, r.module, r.device, r.port), row.result);
    EXPECT_EQ(lastStd.window, r.window);
    EXPECT_EQ(lastStd.module, r.module);
    EXPECT_EQ(lastStd.device, r.device);
    EXPECT_EQ(lastStd.port, r.port);
  }
}

TEST(Bridge, NullTargetIsNotCalled) {
  EXPECT_EQ(BRAX(CALLPROCEXT)(nullptr, 0, 33, nullptr, "d", "p", nullptr, nullptr, 0), 0);
  EXPECT_EQ(BRAX(CALLPROCSTD)(nullptr, 0, 33, "d", "p"), 0);
}

// ----------------------------------------------------------- file size --

TEST(FileSize, Cases) {
  TempDir dir;
  WriteFile(dir / "normal.txt", "hello");
  WriteFile(dir / "empty.txt", "");
  WriteFile(dir / "readonly.txt", "123456789");
  chmod((dir / "readonly.txt").c_str(), 0444);
  WriteFile(dir / ".hidden", "abc");
  fs::create_directory(dir / "folder");
  fs::create_directory(dir / "wild");
  WriteFile(dir / "wild/a.log", "1");
  WriteFile(dir / "wild/b.log", "22");
  WriteFile(dir / "wild/c.log", "333");
  WriteFile(dir / "wild/d.dat", "4444");
  mkfifo((dir / "fifo").c_str(), 0600);
  {
    // A sparse file of 3 GiB: its size does not fit 32 signed bits.
    int fd = open((dir / "huge.bin").c_str(), O_CREAT | O_WRONLY, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, 3LL << 30), 0);
    close(fd);
  }
  // The first match of *.log in directory order.
  int32_t firstLog = -1;
  {
    DIR* d = opendir((dir / "wild").c_str());
    ASSERT_NE(d, nullptr);
    while (dirent* e = readdir(d)) {
      std::string n = e->d_name;
      if (n.size() > 4 && n.ends_with(".log")) {
        firstLog = static_cast<int32_t>(fs::file_size(dir / ("wild/" + n)));
        break;
      }
    }
    closedir(d);
  }
  struct Row {
    std::string path;
    int32_t size;
  } rows[] = {
      {dir / "normal.txt", 5},
      {dir / "empty.txt", 0},
      {dir / "readonly.txt", 9},
      {dir / ".hidden", -1},
      {dir / "missing.txt", -1},
      {dir / "folder", -1},
      {dir / "fifo", -1},
      {dir / "huge.bin", -1},
      {dir / "wild/*.log", firstLog},
      {dir / "wild/?.dat", 4},
      {dir / "wild/*.none", -1},
      {"", -1},
      // DOS-style names: "\\" separates folders as "/" does.
      {dir / "wild\\?.dat", 4},
      {dir / "wild\\d.dat", 4},
      {dir / "wild\\*.none", -1},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(BRAX(GETFILESIZE)(r.path.c_str()), r.size) << r.path;
  }
  EXPECT_EQ(BRAX(GETFILESIZE)(nullptr), -1);
}

// ----------------------------------------------------------- file date --

class FileDate : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* tz = std::getenv("TZ");
    hadTz_ = tz != nullptr;
    if (hadTz_) oldTz_ = tz;
    // A zone away from UTC, with summer time, shows that the stamp is local time.
    setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
    tzset();
    file_ = dir_ / "stamp.txt";
    WriteFile(file_, "data");
    SetTimes(file_, 1000000000, 1000000000);
  }
  void TearDown() override {
    if (hadTz_)
      setenv("TZ", oldTz_.c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
  }
  static void SetTimes(const std::string& path, time_t atime, time_t mtime) {
    const timespec times[2] = {{atime, 0}, {mtime, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  }
  static struct stat Stat(const std::string& path) {
    struct stat st {};
    stat(path.c_str(), &st);
    return st;
  }
  // The file's last-write time as local "YYYY-MM-DD HH:MM:SS".
  static std::string Stamp(const std::string& path) {
    const struct stat st = Stat(path);
    std::tm tm{};
    localtime_r(&st.st_mtim.tv_sec, &tm);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &tm);
    return text + std::string(st.st_mtim.tv_nsec ? " +ns" : "");
  }

  TempDir dir_;
  std::string file_;
  bool hadTz_ = false;
  std::string oldTz_;
};

TEST_F(FileDate, FieldsAndResultCodes) {
  struct Row {
    const char* text;
    int16_t result;
    const char* stamp;  // the file's stamp afterwards
  } rows[] = {
      {"25/12/94 13:45", 0, "1994-12-25 13:45:00"},
      {"25/07/94 13:45", 0, "1994-07-25 13:45:00"},  // summer time
      {"01.01.80-00.00", 0, "1980-01-01 00:00:00"},  // separators are not examined
      {"31/12/99 23:59", 0, "1999-12-31 23:59:00"},
      {"25/12/94   :  ", 0, "1994-12-25 00:00:00"},   // blank hour and minute read as 0
      {"+5/ 1/85 \t9:-0", 0, "1985-01-05 09:00:00"},  // blanks, tab and signs as atoi reads them
      {"31/02/95 10:00", 0, "1995-03-03 10:00:00"},   // the day is not checked against the month
      {"25/12/94 13:45 ", -1, nullptr},
      {"25/12/94 13:4", -1, nullptr},
      {"", -1, nullptr},
      {"25/12/00 13:45", -2, nullptr},  // 2000 is out of reach
      {"25/12/79 13:45", -2, nullptr},
      {"25/12/-1 13:45", -2, nullptr},
      {"00/13/00 24:60", -2, nullptr},  // the year is tested first
      {"25/13/94 13:45", -3, nullptr},
      {"25/00/94 13:45", -3, nullptr},
      {"00/13/94 24:60", -3, nullptr},  // then the month
      {"00/12/94 13:45", -4, nullptr},
      {"32/12/94 13:45", -4, nullptr},
      {"xx/12/94 13:45", -4, nullptr},  // no digits: 0
      {"25/12/94 24:00", -5, nullptr},
      {"25/12/94 -1:00", -5, nullptr},
      {"25/12/94 13:60", -6, nullptr},
  };
  for (const Row& r : rows) {
    SetTimes(file_, 1000000000, 1000000000);
    const std::string before = Stamp(file_);
    EXPECT_EQ(BRAX(CHANGEFILEDATE)(file_.c_str(), r.text), r.result) << '"' << r.text << '"';
    EXPECT_EQ(Stamp(file_), r.stamp ? r.stamp : before) << '"' << r.text << '"';
  }
  EXPECT_EQ(BRAX(CHANGEFILEDATE)(file_.c_str(), nullptr), -1);
}

TEST_F(FileDate, KeepsAccessTimeAndStampsReadOnlyFile) {
  chmod(file_.c_str(), 0444);
  SetTimes(file_, 1000000000, 1100000000);
  EXPECT_EQ(BRAX(CHANGEFILEDATE)(file_.c_str(), "25/12/94 13:45"), 0);
  EXPECT_EQ(Stamp(file_), "1994-12-25 13:45:00");
  EXPECT_EQ(Stat(file_).st_atim.tv_sec, 1000000000);
  EXPECT_EQ(testsupport::ReadFile(file_), "data");
}

TEST_F(FileDate, PathsThatCannotBeOpened) {
  fs::create_directory(dir_ / "folder");
  mkfifo((dir_ / "fifo").c_str(), 0600);  // opening must not wait for a writer
  WriteFile(dir_ / "a.txt", "x");
  WriteFile(dir_ / "x*y", "literal");
  const char* when = "25/12/94 13:45";
  EXPECT_EQ(BRAX(CHANGEFILEDATE)((dir_ / "missing.txt").c_str(), when), -7);
  EXPECT_EQ(BRAX(CHANGEFILEDATE)((dir_ / "folder").c_str(), when), -7);
  EXPECT_EQ(BRAX(CHANGEFILEDATE)((dir_ / "fifo").c_str(), when), -7);
  EXPECT_EQ(BRAX(CHANGEFILEDATE)((dir_ / "*.txt").c_str(), when), -7);  // not a pattern
  EXPECT_EQ(BRAX(CHANGEFILEDATE)((dir_ / "x*y").c_str(), when), 0);     // a literal name
  EXPECT_EQ(BRAX(CHANGEFILEDATE)(nullptr, when), -7);
  EXPECT_EQ(BRAX(CHANGEFILEDATE)(nullptr, "25/13/94 13:45"), -3);  // the text is tested first

  // An existing file with a path of exactly 139 characters is stamped; one of
  // 140 is refused.
  std::string folder = dir_.path() + "/";
  while (folder.size() < 139 - 12) folder += "d";
  fs::create_directories(folder);
  for (std::size_t length : {139u, 140u}) {
    std::string path = folder + "/" + std::string(length - folder.size() - 1, 'f');
    ASSERT_EQ(path.size(), length);
    WriteFile(path, "x");
    EXPECT_EQ(BRAX(CHANGEFILEDATE)(path.c_str(), when), length == 139 ? 0 : -7) << length;
  }
}

// "\\" separates folders as "/" does, in both file utilities.
TEST_F(FileDate, BackslashSeparatesFoldersAsInFileSize) {
  fs::create_directories(dir_ / "ARCHIVE/2024");
  WriteFile(dir_ / "ARCHIVE/2024/LAST.TXT", "12345");
  const std::string dos = dir_.path() + "\\ARCHIVE\\2024\\LAST.TXT";
  EXPECT_EQ(BRAX(GETFILESIZE)(dos.c_str()), 5);
  EXPECT_EQ(BRAX(CHANGEFILEDATE)(dos.c_str(), "25/12/94 13:45"), 0);
  EXPECT_EQ(Stamp(dir_ / "ARCHIVE/2024/LAST.TXT"), "1994-12-25 13:45:00");
  const std::string mixed = dir_.path() + "/ARCHIVE\\2024/LAST.TXT";
  EXPECT_EQ(BRAX(CHANGEFILEDATE)(mixed.c_str(), "26/12/94 08:00"), 0);
  EXPECT_EQ(Stamp(dir_ / "ARCHIVE/2024/LAST.TXT"), "1994-12-26 08:00:00");
}

TEST_F(FileDate, StampThatCannotBeSet) {
  // An immutable file opens for reading but refuses a new date.
  int fd = open(file_.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  int flags = 0;
  bool immutable = ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
  if (immutable) {
    flags |= FS_IMMUTABLE_FL;
    immutable = ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
  }
  if (!immutable) {
    close(fd);
    GTEST_SKIP() << "cannot make a file immutable here";
  }
  const std::string before = Stamp(file_);
  const int16_t result = BRAX(CHANGEFILEDATE)(file_.c_str(), "25/12/94 13:45");
  flags &= ~FS_IMMUTABLE_FL;
  ioctl(fd, FS_IOC_SETFLAGS, &flags);
  close(fd);
  EXPECT_EQ(result, -8);
  EXPECT_EQ(Stamp(file_), before);
}

// --------------------------------------------------------- environment --

// Runs `body` with the process environment replaced by `entries`.
template <typename Body>
void WithEnvironment(std::vector<std::string> entries, Body body) {
  std::vector<char*> block;
  for (auto& e : entries) block.push_back(e.data());
  block.push_back(nullptr);
  char** saved = environ;
  environ = block.data();
  body();
  environ = saved;
}

TEST(DosVar, WholeNameMatch) {
  struct Row {
    std::vector<std::string> env;
    const char* name;
    int16_t result;
    const char* entry;
  } rows[] = {
      {{"PATH=D:\\BIN", "PATHX=1"}, "PATH", 0, "PATH=D:\\BIN"},
      {{"PATH=D:\\BIN", "PATHX=1"}, "PATHX", 0, "PATHX=1"},
      {{"PATHX=1", "PATH=D:\\BIN"}, "PATH", 0, "PATH=D:\\BIN"},
      {{"PATHX=1", "PATH=D:\\BIN"}, "PATHX", 0, "PATHX=1"},
      {{"PATH=D:\\BIN", "PATHX=1"}, "path", -1, nullptr},
      {{"PATH=D:\\BIN", "PATHX=1"}, "PAT", -1, nullptr},
      {{"PATH=D:\\BIN", "PATHX=1"}, "PATH=", -1, nullptr},
      {{"PATH=D:\\BIN", "PATHX=1"}, "", -1, nullptr},
      {{"EMPTY=", "PATH=D:\\BIN"}, "EMPTY", 0, "EMPTY="},
      {{"A==b"}, "A", 0, "A==b"},
      {{}, "PATH", -1, nullptr},
  };
  for (const Row& r : rows) {
    char buffer[64];
    std::memset(buffer, 'Q', sizeof buffer);
    int16_t result = 99;
    WithEnvironment(r.env, [&] { result = BRAX(GETDOSVAR)(r.name, buffer); });
    EXPECT_EQ(result, r.result) << r.name;
    if (r.entry) {
      EXPECT_EQ(std::memcmp(buffer, r.entry, std::strlen(r.entry) + 1), 0) << r.name;
      EXPECT_EQ(buffer[std::strlen(r.entry) + 1], 'Q') << r.name;  // the entry and its zero only
    } else {
      EXPECT_EQ(std::string(buffer, sizeof buffer), std::string(sizeof buffer, 'Q')) << r.name;
    }
  }
}

TEST(DosVar, NullArguments) {
  char buffer[8];
  EXPECT_EQ(BRAX(GETDOSVAR)(nullptr, buffer), -1);
  EXPECT_EQ(BRAX(GETDOSVAR)("PATH", nullptr), -1);
}

TEST(Version, SevenBytes) {
  char buffer[16];
  std::memset(buffer, 0x5A, sizeof buffer);
  EXPECT_EQ(BRAX(ASKVERSION)(buffer), 0);
  EXPECT_EQ(std::memcmp(buffer, "2.20.1\0", 7), 0);
  for (std::size_t i = 7; i < sizeof buffer; ++i) EXPECT_EQ(buffer[i], 0x5A) << i;
  EXPECT_EQ(BRAX(ASKVERSION)(nullptr), -1);
}

// -------------------------------------------------------------- control --

uint16_t serviceAsked;
uint32_t controlAsked;

}  // namespace

// The forms run-time's control services, as the calling program offers them.
extern "C" __attribute__((visibility("default"))) int32_t BRAX_CONTROLSERVICE(uint16_t service,
                                                                              uint32_t control) {
  serviceAsked = service;
  controlAsked = control;
  return 0x7FFF0000 | 0xBEEF;
}

namespace {

TEST(ControlHwnd, ThroughTheCallingProgramsDispatcher) {
  EXPECT_EQ(BRAX(CONTROLHWND)(0xDEADBEEFu), 0xBEEF);
  EXPECT_EQ(serviceAsked, 11);
  EXPECT_EQ(controlAsked, 0xDEADBEEFu);
}

TEST(ControlHwnd, WithoutDispatcherIsZero) {
  const auto run = testsupport::Run(BRAXUTL_CLIENT, {"controlhwnd", "DEADBEEF"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "hwnd=0\n");
}

// ---------------------------------------------------------- error hook --

TEST(DbErrorProc, ReturnsAtOnce) {
  for (int16_t code : {int16_t{0}, int16_t{-1}, int16_t{32767}}) BRAX(DBERRORPROC)(code, 0xFFFFFFFFu);
}

TEST(DbHook, EngineChoiceAndResults) {
  struct Row {
    std::vector<std::pair<const char*, const char*>> engines;  // built file, name beside the program
    int result;
    const char* engine;  // the engine that was called, or none
  } rows[] = {
      {{}, 1, nullptr},
      {{{"libnoentry.so", "librdm330.so"}, {"libvista.so", "libvista.so"}}, 2, nullptr},
      {{{"libvista.so", "libvista.so"}}, 0x0077, "vista"},
      {{{"librdm330.so", "librdm330.so"}, {"libvista.so", "libvista.so"}}, 0x0330, "rdm330"},
  };
  for (const Row& r : rows) {
    TempDir prog;
    const std::string client = prog / "client";
    fs::copy_file(BRAXUTL_CLIENT, client);
    for (const auto& [built, name] : r.engines)
      fs::copy_file(fs::path(BRAXUTL_ENGINE_DIR) / built, prog / name);
    SCOPED_TRACE(r.result);

    const auto run = testsupport::Run(client, {"dbhook", "A1B2C3D4"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("result=" + std::to_string(r.result) + "\n"), std::string::npos) << run.out;
    if (r.engine == nullptr) {
      EXPECT_EQ(run.out.find("engine="), std::string::npos) << run.out;
      continue;
    }
    // The engine got DBERRORPROC itself and the four client bytes unchanged,
    // called it with a report and went on.
    const std::size_t at = run.out.find("dberrorproc=");
    ASSERT_NE(at, std::string::npos) << run.out;
    const std::string proc = run.out.substr(at + 12, run.out.find('\n', at) - at - 12);
    const std::string e = std::string("engine=") + r.engine;
    EXPECT_NE(run.out.find(e + " proc=" + proc + " arg=a1b2c3d4\n" + e + " reported\n"), std::string::npos)
        << run.out;
    EXPECT_EQ(run.out.find("engine="), run.out.rfind(e + " proc=")) << "one engine only: " << run.out;
  }
}

// Calls from several threads at once, with an engine to load each time:
// the module table and the program folder are shared by all of them.
// `library` is the library to load, `client` the threads client.
testsupport::RunResult RunThreads(const std::string& client, const std::string& library) {
  TempDir prog;
  fs::copy_file(client, prog / "client");
  fs::copy_file(fs::path(BRAXUTL_ENGINE_DIR) / "librdm330.so", prog / "librdm330.so");
  // The C library sets up the time zone (mktime) under a lock of its own
  // that ThreadSanitizer does not see.
  WriteFile(prog / "tsan.supp", "race:tzset_internal\n");
  return testsupport::Run(prog / "client", {library, "8", "200"},
                          {"TSAN_OPTIONS=halt_on_error=1 exitcode=66 suppressions=" + prog / "tsan.supp"});
}

TEST(Threads, CallsFromManyThreadsAtOnceAllAnswer) {
  for (int run = 0; run < 5; ++run) {
    const auto result = RunThreads(BRAXUTL_THREADS, BRAXUTL_LIBRARY);
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_NE(result.err.find("calls=1600 unexpected=0"), std::string::npos) << result.err;
  }
}

TEST(Threads, NoCallRacesAnotherUnderThreadSanitizer) {
  if (std::string(BRAXUTL_TSAN_LIBRARY).empty()) GTEST_SKIP() << "no ThreadSanitizer build beside the others";
  const auto result = RunThreads(BRAXUTL_THREADS_TSAN, BRAXUTL_TSAN_LIBRARY);
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.err.find("ThreadSanitizer"), std::string::npos) << result.err;
  EXPECT_NE(result.err.find("calls=1600 unexpected=0"), std::string::npos) << result.err;
}

// ------------------------------------------------------------- install --

TEST(Install, LibraryHeaderAndPkgConfig) {
  TempDir root;
  const auto install = testsupport::Run(
      BRAXUTL_CMAKE, {"--install", BRAXUTL_BUILD_DIR, "--component", "braxutl", "--prefix", root.path()});
  ASSERT_EQ(install.status, 0) << install.out << install.err;
  EXPECT_EQ(fs::read_symlink(root / "libbraxutl.so"), "libbraxutl.so.2");
  EXPECT_EQ(fs::read_symlink(root / "libbraxutl.so.2"), "libbraxutl.so.2.20");
  EXPECT_TRUE(fs::is_regular_file(root / "libbraxutl.so.2.20"));
  EXPECT_TRUE(fs::is_regular_file(root / "include/braxutl.h"));
  EXPECT_TRUE(fs::is_regular_file(root / "lib/pkgconfig/braxutl.pc"));

  // Another program builds against the installed header in plain C and links
  // the library through pkg-config.
  WriteFile(root / "other.c",
            "#include <braxutl.h>\n#include <stdio.h>\n"
            "int main(void) { char v[BRAXUTL_VERSION_TEXT_SIZE];\n"
            "  if (ASKVERSION(v) != 0) return 1;\n  puts(v);\n  return 0;\n}\n");
  // It finds the library through the run path pkg-config gave it, without
  // LD_LIBRARY_PATH.
  const std::string build = "cd " + root.path() + " && export PKG_CONFIG_PATH=" + root.path() +
                            "/lib/pkgconfig && cc -std=c99 -Wall -Werror other.c -o other "
                            "$(pkg-config --cflags --libs braxutl) 2>&1 && env -u LD_LIBRARY_PATH ./other";
  EXPECT_EQ(Command(build), "2.20.1\n");
}

// A client linked against the library from before its exports had a version
// (a stand-in of that library with the same soname and no version node)
// runs with the library as it is now.
TEST(Install, AClientOfTheUnversionedLibraryStillFindsItsExports) {
  TempDir old;
  WriteFile(old / "old.c", "int ASKVERSION(char* v) { v[0] = 0; return 1; }\n");
  WriteFile(old / "client.c",
            "#include <stdio.h>\nint ASKVERSION(char*);\n"
            "int main(void) { char v[8]; if (ASKVERSION(v) != 0) return 1; puts(v); return 0; }\n");
  const std::string build = "cd " + old.path() +
                            " && cc -shared -fPIC -Wl,-soname,libbraxutl.so.2 old.c -o libbraxutl.so.2 && "
                            "cc client.c -o client -L. -l:libbraxutl.so.2 2>&1 && "
                            "readelf --dyn-syms -W client | grep -c 'ASKVERSION@' ; "
                            "LD_LIBRARY_PATH=" +
                            fs::path(BRAXUTL_LIBRARY).parent_path().string() + " ./client";
  EXPECT_EQ(Command(build), "0\n2.20.1\n") << "the client's reference has no version, and binds";
  EXPECT_NE(Command(std::string(BRAXUTL_READELF) + " --dyn-syms -W " + BRAXUTL_LIBRARY)
                .find("ASKVERSION@@BRAXUTL_2"),
            std::string::npos);
}

}  // namespace
