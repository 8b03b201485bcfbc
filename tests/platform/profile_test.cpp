/*
 * Checks the INI profile calls GetPrivateProfileString and WritePrivateProfileString against real
 * files, each test in a temporary folder of its own. A typical test lays down exact bytes, writes
 * a key, then compares the file's bytes and the value read back through Get, since either can be
 * right while the other is wrong. Inode and modification time tell a replaced file from an
 * untouched one, and the number of folder entries shows whether a temporary file stayed behind.
 * Later tests bring in other processes, by fork or shell commands, to change files between reads
 * or to write as another user. What root may do differs, so a few checks depend on the effective
 * user.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

#include <filesystem>

#include "platform/filesys.h"
#include "platform/profile.h"
#include "tests/support/support.h"

using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WriteFile;

namespace {

// Reads one value and checks the call's result on the way: the count returned leaves out the
// terminator, so the byte at that index must be the NUL. The default size stays one below the
// buffer's 200 bytes.
std::string Get(const std::string& file, const char* section, const char* key, const char* def = "DEF",
                int size = 199) {
  // Filled with 'x' rather than zeros, so a terminator that was never written shows up in the
  // check below.
  std::string buffer(200, 'x');
  int n = GetPrivateProfileString(section, key, def, buffer.data(), size, file);
  EXPECT_EQ(buffer[static_cast<size_t>(n)], '\0');
  return buffer.substr(0, static_cast<size_t>(n));
}

TEST(Profile, ReadsWithTheWindowsContract) {
  TempDir dir;
  const std::string ini = dir / "p.INI";
  WriteFile(
      ini,
      "; a comment\n[Font1]\nName = Courier New \nEmpty=\n[file processing]\nPost-Printing Action=Delete\n");
  // Names match in any letter case, and the blanks around the equals sign and at the line's end
  // are not part of the value.
  EXPECT_EQ(Get(ini, "font1", "NAME"), "Courier New");
  EXPECT_EQ(Get(ini, "File Processing", "post-printing action"), "Delete");
  EXPECT_EQ(Get(ini, "Font1", "Empty"), "") << "a present empty value is not the default";
  EXPECT_EQ(Get(ini, "Font1", "Missing"), "DEF");
  EXPECT_EQ(Get(ini, "Nowhere", "Name"), "DEF");
  EXPECT_EQ(Get(dir / "missing.INI", "Font1", "Name"), "DEF");
  // Size 5 holds four characters and the NUL: "Courier New" becomes "Cour" and the count is 4.
  EXPECT_EQ(Get(ini, "Font1", "Name", "", 5), "Cour") << "cut to size - 1";
}

TEST(Profile, WritesInPlaceAndKeepsEverythingElse) {
  TempDir dir;
  const std::string ini = dir / "p.INI";
  WriteFile(ini, "; keep me\n[Font1]\nName=Arial\nSize=8\n\n[Other]\nx=1\n");
  // The key's line is written anew with the caller's spelling, so Name becomes name, while the
  // section header keeps the spelling it has in the file.
  ASSERT_TRUE(WritePrivateProfileString("FONT1", "name", "Courier New", ini));
  // A new key goes after the section's last entry, before the blank line that sets off [Other].
  ASSERT_TRUE(WritePrivateProfileString("Font1", "Bold", "0", ini));
  // A section not found is added at the end of the file, after a blank line.
  ASSERT_TRUE(WritePrivateProfileString("Font2", "Size", "7", ini));
  EXPECT_EQ(ReadFile(ini),
            "; keep me\n[Font1]\nname=Courier New\nSize=8\nBold=0\n\n[Other]\nx=1\n\n[Font2]\nSize=7\n");
}

TEST(Profile, CreatesTheFileAndKeepsCrLfLineEnds) {
  TempDir dir;
  const std::string fresh = dir / "new.INI";
  ASSERT_TRUE(WritePrivateProfileString("A", "k", "v", fresh));
  // The first section of a new file has no blank line ahead of it.
  EXPECT_EQ(ReadFile(fresh), "[A]\nk=v\n");

  const std::string dos = dir / "dos.INI";
  WriteFile(dos, "[A]\r\nk=v\r\n");
  ASSERT_TRUE(WritePrivateProfileString("A", "j", "w", dos));
  // The added line takes the CR LF ends the file already uses.
  EXPECT_EQ(ReadFile(dos), "[A]\r\nk=v\r\nj=w\r\n");
}

TEST(Profile, ReplacesTheFileAtomicallyAndLeavesNoTemporaryFile) {
  TempDir dir;
  const std::string ini = dir / "p.INI";
  WriteFile(ini, "[A]\nk=v\n");
  chmod(ini.c_str(), 0600);
  struct stat before {};
  stat(ini.c_str(), &before);
  ASSERT_TRUE(WritePrivateProfileString("A", "k", "w", ini));
  struct stat after {};
  stat(ini.c_str(), &after);
  // The old file and its replacement exist side by side until the rename, so they cannot share an
  // inode number; equal numbers would mean a rewrite in place.
  EXPECT_NE(before.st_ino, after.st_ino) << "a new file renamed over the old one";
  // The replacement carries the permission bits of the file it replaces, so a private profile
  // stays private.
  EXPECT_EQ(after.st_mode & 0777, 0600u);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
}

TEST(Profile, AValueWithLineBreaksStaysOneLine) {
  TempDir dir;
  const std::string ini = dir / "p.INI";
  // Each line break is turned into a blank. Written as it is, the text after the first one would
  // open a section of its own and add a key to it.
  ASSERT_TRUE(WritePrivateProfileString("A", "k", "one\n[Evil]\nx=1", ini));
  EXPECT_EQ(Get(ini, "Evil", "x"), "DEF");
  EXPECT_EQ(Get(ini, "A", "k"), "one [Evil] x=1");
}

TEST(Profile, WriteFailuresReportFalseAndChangeNothing) {
  TempDir dir;
  // Folders missing from the path are not created for the caller.
  EXPECT_FALSE(WritePrivateProfileString("A", "k", "v", dir / "no/such/dir/p.INI"));
  const std::string ini = dir / "p.INI";
  WriteFile(ini, "[A]\nk=v\n");
  chmod(dir.path().c_str(), 0500);  // cannot place the temporary file
  // Root is not held back by the folder's permission bits, so the refusal can be expected of other
  // users only.
  if (geteuid() != 0) {
    EXPECT_FALSE(WritePrivateProfileString("A", "k", "w", ini));
    EXPECT_FALSE(WritePrivateProfileString("A", "k", "v", ini))
        << "a write that changes nothing is refused too";
    EXPECT_EQ(ReadFile(ini), "[A]\nk=v\n");
  }
  // Entries cannot be removed from a folder without write permission on it, so it is given back
  // before the temporary folder goes.
  chmod(dir.path().c_str(), 0700);
}

TEST(Profile, APipeOrAFolderIsNoProfileAndNeverHangsARead) {
  TempDir dir;
  const std::string fifo = dir / "fifo.INI";
  // Nothing ever opens the other end of this pipe, so a plain blocking open for reading would wait
  // forever.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  std::filesystem::create_directory(dir / "dir.INI");
  for (const std::string& ini : {fifo, dir / "dir.INI"}) {
    SCOPED_TRACE(ini);
    EXPECT_EQ(Get(ini, "A", "k"), "DEF");
    EXPECT_FALSE(WritePrivateProfileString("A", "k", "v", ini));
  }
  // A rename over the pipe would have left an ordinary file in its place.
  EXPECT_TRUE(std::filesystem::is_fifo(fifo));
}

TEST(Profile, AReadOnlyFileIsNotWritten) {
  TempDir dir;
  const std::string ini = dir / "p.INI";
  WriteFile(ini, "[A]\nk=v\n");
  // A rename needs write permission on the folder alone and would succeed here, so the refusal has
  // to come from the file's own mode.
  chmod(ini.c_str(), 0444);  // the folder stays writable
  EXPECT_FALSE(WritePrivateProfileString("A", "k", "w", ini));
  EXPECT_FALSE(WritePrivateProfileString("A", "k", "v", ini))
      << "a write that changes nothing is refused too";
  EXPECT_EQ(ReadFile(ini), "[A]\nk=v\n");
  EXPECT_EQ(Get(ini, "A", "k"), "v");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
}

TEST(Profile, ASectionNameHoldingABracketReadsBackAsWritten) {
  TempDir dir;
  const std::string ini = dir / "p.INI";
  ASSERT_TRUE(WritePrivateProfileString("Laser [2nd floor],LPT1:", "Orientation", "2", ini));
  ASSERT_TRUE(WritePrivateProfileString("Laser [2nd floor],LPT1:", "Paper", "A4", ini));
  ASSERT_TRUE(WritePrivateProfileString("a]b", "k", "v", ini));
  // The header's closing bracket is the last one on the line: "[a]b]" names the section "a]b".
  EXPECT_EQ(ReadFile(ini), "[Laser [2nd floor],LPT1:]\nOrientation=2\nPaper=A4\n\n[a]b]\nk=v\n");
  EXPECT_EQ(Get(ini, "Laser [2nd floor],LPT1:", "Orientation"), "2");
  EXPECT_EQ(Get(ini, "a]b", "k"), "v");
  // Ending the name at the first bracket would find a section "a" here.
  EXPECT_EQ(Get(ini, "a", "k"), "DEF");
}

TEST(Profile, AByteOrderMarkIsSkippedOnReadingAndKeptOnWriting) {
  TempDir dir;
  const std::string ini = dir / "p.INI";
  WriteFile(ini, "\xEF\xBB\xBF[Font1]\r\nName=Arial\r\n");
  // Taken as part of the first line, the mark would hide the [Font1] header and the default would
  // come back.
  EXPECT_EQ(Get(ini, "Font1", "Name"), "Arial");
  ASSERT_TRUE(WritePrivateProfileString("Font1", "Size", "8", ini));
  ASSERT_TRUE(WritePrivateProfileString("Font2", "Size", "7", ini));
  // The mark stays once, at the very front, and the blank line before the new section ends in CR
  // LF too.
  EXPECT_EQ(ReadFile(ini), "\xEF\xBB\xBF[Font1]\r\nName=Arial\r\nSize=8\r\n\r\n[Font2]\r\nSize=7\r\n");
}

// Settings live elsewhere and the program folder reaches them by links: a
// write goes through the link to its target and keeps the link.
TEST(Profile, AWriteThroughASymbolicLinkReplacesTheTargetAndKeepsTheLink) {
  namespace fs = std::filesystem;
  TempDir dir;
  fs::create_directories(dir / "etc/quodex");
  fs::create_directories(dir / "opt/quodex");
  const std::string target = dir / "etc/quodex/quodex.INI";
  WriteFile(target, "[A]\nk=v\n");
  chmod(target.c_str(), 0664);
  const gid_t group = 7;  // the settings' group, not the writer's
  const bool root = geteuid() == 0;
  // Only root can give the file to any group it likes, so the group is checked in that case alone.
  if (root) {
    ASSERT_EQ(chown(target.c_str(), 0, group), 0);
  }
  // A relative link counts from the folder it lies in, not from the current directory: two levels
  // up from opt/quodex is the temporary folder.
  fs::create_symlink("../../etc/quodex/quodex.INI", dir / "opt/quodex/quodex.INI");
  // A link to a file that is not there yet: the write creates the target.
  fs::create_symlink(dir / "etc/quodex/WIN.INI", dir / "opt/quodex/WIN.INI");

  const std::string link = dir / "opt/quodex/quodex.INI";
  ASSERT_TRUE(WritePrivateProfileString("A", "k", "w", link));
  ASSERT_TRUE(WritePrivateProfileString("windows", "device",
                                        "PDF Printer,PDFPRINT,PDF:", dir / "opt/quodex/WIN.INI"));

  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_TRUE(fs::is_symlink(dir / "opt/quodex/WIN.INI"));
  EXPECT_EQ(ReadFile(target), "[A]\nk=w\n");
  EXPECT_EQ(ReadFile(dir / "etc/quodex/WIN.INI"), "[windows]\ndevice=PDF Printer,PDFPRINT,PDF:\n");
  EXPECT_EQ(Get(link, "A", "k"), "w");
  struct stat st {};
  ASSERT_EQ(stat(target.c_str(), &st), 0);
  // The mask takes in the set-id and sticky bits as well, so none may appear on the replacement.
  EXPECT_EQ(st.st_mode & 07777, 0664u);
  if (root) {
    EXPECT_EQ(st.st_gid, group);
  }
  EXPECT_EQ(std::distance(fs::directory_iterator(dir / "opt/quodex"), {}), 2)
      << "no temporary file beside the links";
  // The settings file and the WIN.INI made through the dangling link, with no temporary file left
  // beside them.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir / "etc/quodex"), {}), 2);

  // A link to itself never leads to a target. The write must fail rather than put a plain file
  // where the link is.
  fs::create_symlink("loop.INI", dir / "opt/quodex/loop.INI");
  EXPECT_FALSE(WritePrivateProfileString("A", "k", "v", dir / "opt/quodex/loop.INI"));
  EXPECT_TRUE(fs::is_symlink(dir / "opt/quodex/loop.INI"));
}

// Which file a path is and when it was last written.
struct FileIdentity {
  // Differs once another file has been renamed over the path.
  ino_t inode = 0;
  // Differs once the same file has been written in place, which the inode does not show.
  timespec modified{};
  bool operator==(const FileIdentity& o) const {
    // Nanoseconds count too, since a test's writes can fall within the same second.
    return inode == o.inode && modified.tv_sec == o.modified.tv_sec && modified.tv_nsec == o.modified.tv_nsec;
  }
};

FileIdentity Identity(const std::string& path) {
  // stat follows links, so the identity of a link is that of its target.
  struct stat st {};
  EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
  return {st.st_ino, st.st_mtim};
}

// A write that would give the file the bytes it holds already leaves the
// file alone, answers true, and reads go on giving what it holds.
TEST(Profile, AWriteThatChangesNothingLeavesTheFileUntouched) {
  struct Case {
    const char* what;
    std::string content;
    const char* section;
    const char* key;
  };
  const Case cases[] = {
      {"plain", "; note\n[A]\nk=v\n\n[B]\nx=1\n", "A", "k"},
      {"other section, other case", "[A]\nk=v\n\n[B]\nx=1\n", "b", "x"},
      {"CR LF line ends", "[A]\r\nk=v\r\n", "A", "k"},
      {"no line end after the last line", "[A]\nk=v", "A", "k"},
      {"byte-order mark", "\xEF\xBB\xBF[A]\nk=v\n", "A", "k"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const std::string ini = dir / "p.INI";
    WriteFile(ini, c.content);
    // The value written is the one just read, so the case only has to name a key spelled as the
    // file spells it; another spelling would change the line.
    const std::string value = Get(ini, c.section, c.key);
    const FileIdentity before = Identity(ini);
    ASSERT_TRUE(WritePrivateProfileString(c.section, c.key, value, ini));
    EXPECT_TRUE(Identity(ini) == before) << "neither replaced nor rewritten";
    EXPECT_EQ(ReadFile(ini), c.content);
    EXPECT_EQ(Get(ini, c.section, c.key), value);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1) << "no temporary file";
  }

  // After a write that changed the file, the same write again changes
  // nothing; through a link, the link's target is left alone as well.
  TempDir dir;
  const std::string ini = dir / "p.INI";
  WriteFile(ini, "[A]\nk=v\n");
  std::filesystem::create_symlink("p.INI", dir / "link.INI");
  ASSERT_TRUE(WritePrivateProfileString("A", "k", "w", dir / "link.INI"));
  // Taken after the write through the link, which put a new file in place of p.INI; the two writes
  // that follow must leave this one alone.
  const FileIdentity written = Identity(ini);
  ASSERT_TRUE(WritePrivateProfileString("A", "k", "w", ini));
  ASSERT_TRUE(WritePrivateProfileString("A", "k", "w", dir / "link.INI"));
  EXPECT_TRUE(Identity(ini) == written);
  EXPECT_TRUE(std::filesystem::is_symlink(dir / "link.INI"));
  EXPECT_EQ(ReadFile(ini), "[A]\nk=w\n");
  EXPECT_EQ(Get(dir / "link.INI", "A", "k"), "w");
}

// In a sticky folder (as /tmp is) only the file's owner, the folder's owner
// or root may replace a file, however writable the file: a write by another
// user is refused, whether it would change the file or not. It takes root
// to set up: the writer is a child that has become another user.
TEST(Profile, AnotherUsersFileInAStickyFolderIsNotReplaced) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to write as another user";
  TempDir dir;
  // Everyone may create files here, and the profile itself is writable by all, so the sticky bit
  // is all that stands against the rename.
  ASSERT_EQ(chmod(dir.path().c_str(), 01777), 0);
  const std::string ini = dir / "p.INI";
  WriteFile(ini, "[A]\nk=v\n");
  ASSERT_EQ(chmod(ini.c_str(), 0666), 0);
  const pid_t child = fork();
  if (child == 0) {
    // The group goes first: once the user is no longer root, setgid would be refused.
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(2);
    const bool changed = WritePrivateProfileString("A", "k", "w", ini);
    const bool unchanged = WritePrivateProfileString("A", "k", "v", ini);
    // _exit ends the child here. Returning would carry on with the test run in a second process
    // and delete the folder the parent still uses.
    _exit(changed || unchanged ? 1 : 0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  // A child killed by a signal has no exit status to read.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: a write was not refused; 2: could not become another user";
  EXPECT_EQ(ReadFile(ini), "[A]\nk=v\n");
}

// Every write that gives the file other bytes replaces it, also when the
// value stays the same but the line it is written as does not.
TEST(Profile, AWriteThatChangesTheBytesReplacesTheFile) {
  struct Case {
    const char* what;
    std::string content;
    const char* section;
    const char* key;
    const char* value;
    // The whole file expected afterwards, so lines the write should not touch are checked too.
    std::string written;
  };
  const Case cases[] = {
      {"changed value", "[A]\nk=v\n", "A", "k", "w", "[A]\nk=w\n"},
      {"new key", "[A]\nk=v\n", "A", "j", "v", "[A]\nk=v\nj=v\n"},
      {"new section", "[A]\nk=v\n", "B", "k", "v", "[A]\nk=v\n\n[B]\nk=v\n"},
      {"empty value where there was one", "[A]\nk=v\n", "A", "k", "", "[A]\nk=\n"},
      {"key spelled in another case", "[A]\nK=v\n", "A", "k", "v", "[A]\nk=v\n"},
      {"blanks around the equals sign", "[A]\nk = v\n", "A", "k", "v", "[A]\nk=v\n"},
      {"mixed line ends", "[A]\r\nk=v\nj=w\r\n", "A", "k", "v", "[A]\r\nk=v\r\nj=w\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const std::string ini = dir / "p.INI";
    WriteFile(ini, c.content);
    // Also gives the reader a chance to remember the old content, which the read after the write
    // must not return.
    EXPECT_EQ(Get(ini, "A", "k"), Get(ini, "a", "K")) << "read once before the write";
    const FileIdentity before = Identity(ini);
    ASSERT_TRUE(WritePrivateProfileString(c.section, c.key, c.value, ini));
    EXPECT_NE(Identity(ini).inode, before.inode) << "a new file renamed over the old one";
    // In the case of mixed line ends, the rewritten line takes the CR LF of the lines around it,
    // so the bytes change though the value does not.
    EXPECT_EQ(ReadFile(ini), c.written);
    EXPECT_EQ(Get(ini, c.section, c.key), c.value);
  }
}

// A pid that no longer runs: a child that has ended and been reaped.
pid_t DeadPid() {
  const pid_t child = fork();
  if (child == 0) _exit(0);
  int status = 0;
  // Until it is waited for, an ended child still holds its pid and would pass for a running
  // process.
  waitpid(child, &status, 0);
  return child;
}

TEST(Profile, AWriteRemovesOnlyTheTemporaryFilesOfWritersThatDied) {
  TempDir dir;
  const std::string ini = dir / "p.INI";
  WriteFile(ini, "[A]\nk=v\n");
  // A temporary file's name holds the machine and the writer's pid, as a pid says nothing about
  // processes on another machine; six characters follow to end it.
  const std::string here = ".p.INI.quodex-" + platform::MachineTag() + "-";
  const std::string dead = std::to_string(DeadPid());
  const std::string stale = here + dead + "-a1B2c3";
  // Each of these misses the stale name in one respect, or is no temporary file at all.
  const std::vector<std::string> kept = {
      here + "1-a1B2c3",                             // pid 1 runs
      here + std::to_string(getppid()) + "-zZ9yY8",  // so does our parent
      here + dead + "-a1B2c",                        // not the writer's pattern
      here + dead + "-a1B2c3.bak",
      ".p.INI.quodex-0123456789ab-" + dead + "-a1B2c3",  // another machine's
      "p.INI.bak",
  };
  WriteFile(dir / stale, "half a profile");
  for (const auto& name : kept) WriteFile(dir / name, "x");

  // No separate call asks for the cleanup; it comes with an ordinary write to the same profile.
  ASSERT_TRUE(WritePrivateProfileString("A", "k", "w", ini));
  EXPECT_FALSE(testsupport::Exists(dir / stale));
  for (const auto& name : kept) EXPECT_TRUE(testsupport::Exists(dir / name)) << name;
  EXPECT_EQ(ReadFile(ini), "[A]\nk=w\n");
}

// A profile is parsed once while it stays the same, and every read still
// sees what another process changed in between, however it changed it.
TEST(Profile, ReadsSeeEveryChangeAnotherProcessMakes) {
  TempDir dir;
  const std::string ini = dir / "p.INI";
  WriteFile(ini, "[A]\nk=one\n");
  EXPECT_EQ(Get(ini, "A", "k"), "one");
  // Nothing changed in between, so this read may be answered from the earlier parse.
  EXPECT_EQ(Get(ini, "A", "k"), "one");
  struct Change {
    const char* how;
    std::string command;
    const char* value;
  };
  const std::string q = "'" + ini + "'";
  // The changes run in this order, each on the file the last one left. The first keeps size and
  // time, so a check of those two alone would miss it; the second opens with 1<>, which does not
  // truncate, and keeps inode and size.
  const Change changes[] = {
      {"replaced, same size and time",
       "printf '[A]\\nk=two\\n' > " + q + ".new && touch -r " + q + " " + q + ".new && mv " + q + ".new " + q,
       "two"},
      {"rewritten in place, same size, later time",
       "printf '[A]\\nk=six\\n' 1<> " + q + " && touch -d '+1 hour' " + q, "six"},
      {"appended to", "printf 'j=x\\n' >> " + q, "six"},
      {"rewritten in place, longer", "printf '[A]\\nk=seven\\n' > " + q, "seven"},
  };
  for (const auto& c : changes) {
    SCOPED_TRACE(c.how);
    // system returns once the shell has ended, so the change is complete before the read.
    ASSERT_EQ(std::system(("sh -c \"" + c.command + "\"").c_str()), 0) << c.command;
    EXPECT_EQ(Get(ini, "A", "k"), c.value);
  }
  EXPECT_EQ(Get(ini, "A", "j"), "DEF") << "the last rewrite dropped the appended key";
  std::filesystem::remove(ini);
  EXPECT_EQ(Get(ini, "A", "k"), "DEF") << "a file gone is a file gone";
}

TEST(Profile, ASnapshotReadsOneVersionOfEachFileAndWritesStillSeeTheFile) {
  TempDir dir;
  const std::string ini = dir / "p.INI";
  const std::string q = "'" + ini + "'";
  WriteFile(ini, "[A]\nk=one\nj=1\n");
  {
    // Holds for the enclosing block; the first read of a file inside it settles which version the
    // later ones see.
    const platform::ProfileSnapshot snapshot;
    EXPECT_EQ(Get(ini, "A", "k"), "one");
    // Another process changes the file: the snapshot's reads keep the
    // version they first saw, so the keys read belong together.
    ASSERT_EQ(std::system(("printf '[A]\\nk=two\\nj=2\\n' > " + q + ".new && mv " + q + ".new " + q).c_str()),
              0);
    // Read from the file as it is now, j would be 2 and would not belong with the k=one already
    // read.
    EXPECT_EQ(Get(ini, "A", "j"), "1");
    EXPECT_EQ(Get(ini, "A", "k"), "one");
    // A write starts from the file as it is, and its value reads back.
    EXPECT_TRUE(WritePrivateProfileString("A", "i", "x", ini));
    // Starting from the snapshot's version instead would have put back k=one and j=1, undoing the
    // other process's change.
    EXPECT_EQ(ReadFile(ini), "[A]\nk=two\nj=2\ni=x\n");
    EXPECT_EQ(Get(ini, "A", "i"), "x");
    // After its own write the snapshot gives the file as written, with the other process's k as
    // well.
    EXPECT_EQ(Get(ini, "A", "k"), "two");
  }
  // Past the snapshot, each read looks at the file again.
  ASSERT_EQ(std::system(("printf '[A]\\nk=three\\n' > " + q).c_str()), 0);
  EXPECT_EQ(Get(ini, "A", "k"), "three");
}

}  // namespace
