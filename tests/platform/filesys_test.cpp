// The platform's file work: whole-file reads, the one-step replace, the
// temporary files of writers and the sweep of those left over, folder names.
#include "platform/filesys.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utime.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <thread>

#include "tests/support/support.h"

namespace {

namespace fs = std::filesystem;
using testsupport::Exists;
using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WriteFile;

// The split is at the last slash. The edges are the root, which keeps its slash as the folder, a
// bare name, whose folder is ".", and a trailing slash, which leaves an empty base name.
TEST(FileNames, FolderAndBaseName) {
  struct Case {
    const char* path;
    const char* folder;
    const char* base;
  } cases[] = {
      {"/opt/quodex/WIN.INI", "/opt/quodex", "WIN.INI"},
      {"/WIN.INI", "/", "WIN.INI"},
      {"WIN.INI", ".", "WIN.INI"},
      {"spool/JOB1.TXT", "spool", "JOB1.TXT"},
      {"/opt/quodex/", "/opt/quodex", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(platform::FolderOf(c.path), c.folder) << c.path;
    EXPECT_EQ(platform::BaseName(c.path), c.base) << c.path;
  }
}

TEST(FileNames, AModuleFolderIsTheFolderItWasLoadedFrom) {
  // Resolves links in the build path, since the expected folder is the resolved one. realpath
  // allocates the result, so it is copied and freed.
  char* real = realpath(testsupport::BuildProgramDir().c_str(), nullptr);
  ASSERT_NE(real, nullptr);
  const std::string programDir = real;
  std::free(real);
  // FolderOf lives in libquodexcore.so, which lies in the program folder.
  EXPECT_EQ(platform::ModuleFolder(reinterpret_cast<const void*>(&platform::FolderOf)), programDir);
  // A null address lies in no loaded module, and the answer is an empty string.
  EXPECT_EQ(platform::ModuleFolder(nullptr), "");
}

TEST(WholeFile, ReadsRegularFilesOnlyAndSaysWhyNot) {
  TempDir dir;
  // Larger than 65536 bytes, so a reader that stopped after one block of that size would return
  // too little.
  const std::string big(100000, 'x');
  WriteFile(dir / "big", big);
  WriteFile(dir / "empty", "");
  // Nobody writes to this FIFO, so a plain blocking open for reading would hang the test; the
  // expected answer is EINVAL at once.
  ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
  fs::create_directory(dir / "folder");
  // Starts at a value that is no errno, so the 0 checked below must have been written by the call.
  int error = -1;
  struct stat st {};
  EXPECT_EQ(platform::ReadWholeFile(dir / "big", &error, &st), big);
  EXPECT_EQ(error, 0);
  EXPECT_EQ(st.st_size, 100000);
  // An empty file is a success with an empty string, distinct from the missing value that stands
  // for failure. The error and stat arguments may be left out.
  EXPECT_EQ(platform::ReadWholeFile(dir / "empty"), "");
  struct Case {
    const char* name;
    int error;
  } cases[] = {{"missing", ENOENT}, {"folder", EISDIR}, {"fifo", EINVAL}};
  for (const auto& c : cases) {
    EXPECT_FALSE(platform::ReadWholeFile(dir / c.name, &error)) << c.name;
    EXPECT_EQ(error, c.error) << c.name;
  }
}

TEST(ReplaceFile, KeepsModeAndLinksAndLeavesNoTemporary) {
  TempDir dir;
  fs::create_directory(dir / "real");
  WriteFile(dir / "real/WIN.INI", "old");
  // Differs from the 0644 passed to ReplaceFile, so the later check tells the kept mode from the
  // requested one.
  chmod((dir / "real/WIN.INI").c_str(), 0640);
  // The target is relative and is resolved from the link's own folder, so it leads to
  // real/WIN.INI.
  fs::create_symlink("real/WIN.INI", dir / "WIN.INI");
  struct stat written {};
  ASSERT_TRUE(platform::ReplaceFile(dir / "WIN.INI", "new", 0644, &written));
  EXPECT_TRUE(fs::is_symlink(dir / "WIN.INI"));
  EXPECT_EQ(ReadFile(dir / "real/WIN.INI"), "new");
  struct stat st {};
  ASSERT_EQ(stat((dir / "real/WIN.INI").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  // The same inode shows that the stat handed back describes the file now standing under the name,
  // not the one it replaced.
  EXPECT_EQ(st.st_ino, written.st_ino);
  // A new file gets the mode asked for.
  ASSERT_TRUE(platform::ReplaceFile(dir / "real/NEW.INI", "n", 0600));
  ASSERT_EQ(stat((dir / "real/NEW.INI").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  // WIN.INI and NEW.INI make 2. The iterator also lists hidden names, so a leftover temporary
  // would raise the count.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir / "real"), fs::directory_iterator()), 2);
}

TEST(ReplaceFile, RefusesAReadOnlyFileAndAFolderThatIsNotThere) {
  TempDir dir;
  WriteFile(dir / "ro", "kept");
  // Renaming over a file asks for write permission on its folder, not on the file, so the refusal
  // has to come from a look at the file itself.
  chmod((dir / "ro").c_str(), 0444);
  EXPECT_FALSE(platform::ReplaceFile(dir / "ro", "lost"));
  EXPECT_EQ(ReadFile(dir / "ro"), "kept");
  EXPECT_FALSE(platform::ReplaceFile(dir / "none/file", "x"));
  // Just "ro" remains: neither refused call left a temporary, and the missing folder was not
  // created.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

// A mark is appended where it is named, after what was there, and never
// through a link, into a FIFO or a device (the write would block or land
// elsewhere); nothing else appears in its folder.
TEST(AppendMark, AppendsToARegularFileInPlaceAndNothingElse) {
  TempDir dir;
  ASSERT_TRUE(platform::AppendMark(dir / "mark", "delivered one\n", 0600));
  // Asks for 0644 on a mark that already exists with 0600; the mode check below expects the first
  // one to stay.
  ASSERT_TRUE(platform::AppendMark(dir / "mark", "two\n", 0644));
  EXPECT_EQ(ReadFile(dir / "mark"), "delivered one\ntwo\n");
  struct stat st {};
  ASSERT_EQ(stat((dir / "mark").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u) << "a new mark's mode, kept when written again";
  WriteFile(dir / "target", "kept");
  fs::create_symlink(dir / "target", dir / "link");
  // With no reader on the FIFO, a blocking open for writing would wait forever.
  ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
  fs::create_directory(dir / "folder");
  for (const char* name : {"link", "fifo", "folder"})
    EXPECT_FALSE(platform::AppendMark(dir / name, "x\n", 0600)) << name;
  EXPECT_FALSE(platform::AppendMark("/dev/null", "x\n", 0600));
  EXPECT_EQ(ReadFile(dir / "target"), "kept");
  // The five are mark, target, link, fifo and folder.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 5);
}

// A gate holds its reader until the writer closes it, then is closed; a
// variable that names no pipe holds nothing (and leaves that descriptor be).
TEST(WaitForGate, HoldsUntilTheWriterClosesAndOnlyForAPipe) {
  // gate[0] is the read end, handed over as a decimal number in the environment variable; gate[1]
  // stays with the writer thread.
  int gate[2];
  ASSERT_EQ(pipe(gate), 0);
  setenv("TEST_GATE", std::to_string(gate[0]).c_str(), 1);
  // Set by the writer thread and read by the main thread, hence atomic.
  std::atomic<bool> closed{false};
  std::thread writer([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    ASSERT_EQ(write(gate[1], "x", 1), 1);
    // Set after the byte and before the close: a waiter released by the close is sure to see true,
    // while one that went on at the first byte could still find false.
    closed = true;
    close(gate[1]);
  });
  platform::WaitForGate("TEST_GATE");
  EXPECT_TRUE(closed) << "went on before the writer closed the gate";
  writer.join();
  // fcntl answers -1 for a descriptor that is no longer open.
  EXPECT_EQ(fcntl(gate[0], F_GETFD), -1) << "the gate is closed after it";

  TempDir dir;
  WriteFile(dir / "file", "not a pipe");
  const int file = open((dir / "file").c_str(), O_RDONLY);
  // A regular file's number, a word, a negative number and an empty string: with each the call
  // must return without waiting. The unset variable follows after the loop.
  for (const std::string& value :
       {std::to_string(file), std::string("x"), std::string("-1"), std::string("")}) {
    setenv("TEST_GATE", value.c_str(), 1);
    platform::WaitForGate("TEST_GATE");
  }
  unsetenv("TEST_GATE");
  platform::WaitForGate("TEST_GATE");
  EXPECT_NE(fcntl(file, F_GETFD), -1) << "a descriptor that is no pipe is left alone";
  close(file);
}

// Gives a process number whose process has ended. _exit leaves without running the test program's
// exit handlers in the child, and waitpid reaps it, since an unreaped child would still count as
// existing.
pid_t DeadPid() {
  const pid_t child = fork();
  if (child == 0) _exit(0);
  waitpid(child, nullptr, 0);
  return child;
}

// What a sweep removes: this machine's temporaries whose writer is gone, and
// another machine's only once nobody has written to it for a long time.
TEST(Temporaries, ASweepRemovesWhatIsLeftOverAndNothingElse) {
  TempDir dir;
  const std::string here = platform::MachineTag();
  // Picks a tag that is sure to differ from this machine's, in the same 12-character form, so that
  // the machine is all that sets those rows apart.
  const std::string other = here == "0123456789ab" ? "ba9876543210" : "0123456789ab";
  const std::string dead = std::to_string(DeadPid());
  const std::string mine = std::to_string(getpid());
  // One minute past the age limit, so the files are clearly beyond it when the sweep runs.
  const std::time_t longAgo = std::time(nullptr) - platform::FOREIGN_TEMPORARY_AGE - 60;
  // A matching name is a dot, the file's name, ".quodex-", the machine tag, the writer's process
  // number and six characters. Fresh rows of a dead local writer go, while old rows of running
  // writers stay: for this machine the writer decides, not the age. The near misses are all old
  // with a dead writer, so the name alone saves them; the last two have a tag one character short
  // and no tag.
  struct Case {
    std::string name;
    bool old;      // last written long ago
    bool removed;  // by the sweep
  } cases[] = {
      {".A.pdf.quodex-" + here + "-" + dead + "-Ab12Cd", false, true},
      {".WIN.INI.quodex-" + here + "-" + dead + "-Ab12Cd", false, true},
      {".A.pdf.quodex-" + here + "-" + mine + "-Ab12Cd", true, false},    // the sweeper's own
      {".A.pdf.quodex-" + here + "-1-Ab12Cd", true, false},               // its writer runs
      {".A.pdf.quodex-" + other + "-" + dead + "-Ab12Cd", false, false},  // another machine's, busy
      {".A.pdf.quodex-" + other + "-" + dead + "-Ab12Ce", true, true},    // ... and long left
      {"A.pdf.quodex-" + here + "-" + dead + "-Ab12Cd", true, false},     // not hidden
      {".A.pdf.quodex-" + here + "-" + dead + "-Ab12C", true, false},     // not the pattern
      {".quodex-" + here + "-" + dead + "-Ab12Cd", true, false},          // names no file
      {".A.pdf.quodex-" + here.substr(1) + "-" + dead + "-Ab12Cd", true, false},
      {".A.pdf.quodex-" + dead + "-Ab12Cd", true, false},
  };
  for (const auto& c : cases) {
    WriteFile(dir / c.name, "partial");
    if (c.old) {
      // Must follow WriteFile, which sets the modification time to now.
      const utimbuf times{longAgo, longAgo};
      utime((dir / c.name).c_str(), &times);
    }
  }
  // A folder whose name fits the pattern fully and whose writer is dead; the sweep must still
  // leave it, because it is no regular file.
  const std::string folderLike = ".D.pdf.quodex-" + here + "-" + dead + "-Ab12Cd";
  fs::create_directory(dir / folderLike);
  platform::RemoveDeadTemporaries(dir.path());
  for (const auto& c : cases) EXPECT_EQ(Exists(dir / c.name), !c.removed) << c.name;
  EXPECT_TRUE(fs::is_directory(dir / folderLike));
}

// Ties the name CreateTemporary gives to the pattern the sweep recognises; if one changes without
// the other, leftovers would stay or foreign names be taken.
TEST(Temporaries, ATemporaryNamesItsFileMachineAndWriter) {
  TempDir dir;
  std::string path;
  platform::Fd fd = platform::CreateTemporary(dir.path(), "JOB1.TXT.pdf", path);
  ASSERT_TRUE(fd) << path;
  const std::string name = fs::path(path).filename().string();
  const std::string head =
      ".JOB1.TXT.pdf.quodex-" + platform::MachineTag() + "-" + std::to_string(getpid()) + "-";
  EXPECT_EQ(name.rfind(head, 0), 0u) << name;
  // The six characters after the last dash are the part that varies, so their number is checked
  // and not their value.
  EXPECT_EQ(name.size(), head.size() + 6);
  EXPECT_EQ(platform::MachineTag().size(), 12u);
}

}  // namespace
