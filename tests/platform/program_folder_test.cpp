// The program in its folder, run as a print server runs it: the folder it
// must find, and the profile it reads once.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>

#include "tests/support/support.h"

namespace {

using testsupport::TempDir;
using testsupport::WriteFile;

// Without /proc the program cannot know its folder; the loader is told where
// the libraries are, so that the program itself gets to say so.
TEST(ProgramFolder, AnUnknownProgramFolderStopsTheProgram) {
  if (geteuid() != 0 || std::system("unshare --mount --propagation private true 2>/dev/null") != 0)
    GTEST_SKIP() << "needs a mount namespace of its own";
  testsupport::ProgramWithInput job;
  WriteFile(job.prog / "WIN.INI", "[windows]\ndevice=PDF Printer,PDFPRINT,PDF:\n");
  const auto r =
      testsupport::Run("/usr/bin/unshare",
                       {"--mount", "--propagation", "private", "sh", "-c",
                        "umount -l /proc && exec \"$0\" \"$@\"", job.prog / "quodex", job.prog / "in.txt"},
                       {"LD_ORIGIN_PATH=" + job.prog.path()});
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_NE(r.err.find("The program folder cannot be found"), std::string::npos) << r.err;
  EXPECT_TRUE(testsupport::Exists(job.prog / "in.txt"));
}

// The settings are read key by key, thirty times; the file itself is read
// once while it does not change.
TEST(ProfileCache, AJobReadsItsProfileFileOnce) {
  if (std::system("strace -V >/dev/null 2>&1") != 0) GTEST_SKIP() << "no strace";
  testsupport::ProgramWithInput job;
  WriteFile(job.prog / "WIN.INI",
            "[windows]\ndevice=PDF Printer,PDFPRINT,PDF:\n\n[PDF Printer,PDF:]\nOutput Folder=" +
                job.prog.path() + "/out\n");
  WriteFile(job.prog / "quodex.INI", "[File Processing]\nPost-Printing Action=No action\n");
  const std::string trace = job.prog / "trace";
  const auto r = testsupport::Run(
      "/usr/bin/strace", {"-f", "-e", "trace=openat", "-o", trace, job.prog / "quodex", job.prog / "in.txt"});
  ASSERT_EQ(r.status, 0) << r.err;
  ASSERT_TRUE(testsupport::Exists(job.prog / "out/in.txt.pdf")) << r.err;
  const std::string opens = testsupport::ReadFile(trace);
  std::size_t count = 0;
  for (std::size_t at = 0; (at = opens.find("/quodex.INI\", O_RDONLY", at)) != std::string::npos; ++at)
    ++count;
  EXPECT_EQ(count, 1u) << opens;
}

}  // namespace
