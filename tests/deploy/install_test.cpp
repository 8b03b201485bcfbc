// The quodex package installed on this machine for real, as an administrator
// installs it: jobs through the installed backend and program as lp, dpkg
// finding no changed file of the package afterwards, an unattended upgrade
// to a package whose shipped settings changed, and a purge that leaves the
// operators' data. It changes the machine, so it runs only as root with
// QUODEX_INSTALL_TEST=1 (CI sets it on its fresh machine), and it purges
// the package and removes what it made when done.
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "tests/deploy/deploy_fixture.h"
#include "tests/deploy/packages.h"
#include "tests/support/print_helpers.h"
#include "tests/support/support.h"

namespace {

using printtest::Quote;
using printtest::Shell;
using testsupport::Exists;
using testsupport::ReadFile;

constexpr const char* UNATTENDED = "DEBIAN_FRONTEND=noninteractive ";

// Owner, group and mode of `path` as "lp:quodex 2750".
std::string Owned(const std::string& path) {
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0) return "missing";
  const passwd* pw = getpwuid(st.st_uid);
  const group* gr = getgrgid(st.st_gid);
  char mode[8];
  std::snprintf(mode, sizeof mode, "%04o", st.st_mode & 07777);
  return std::string(pw ? pw->pw_name : "?") + ":" + (gr ? gr->gr_name : "?") + " " + mode;
}

// dpkg run as an unattended upgrade runs it: no terminal, nothing on stdin.
std::string Dpkg(const std::string& args, int* status) {
  return Shell(std::string(UNATTENDED) + "dpkg " + args + " </dev/null", status, true);
}

// A copy of `deb` as the next release would ship it: a higher version, and
// each shipped settings file (wherever the package keeps it) with one more
// line.
std::string NextRelease(const std::string& deb, const std::string& folder) {
  const std::string tree = folder + "/tree", next = folder + "/next.deb";
  Shell("dpkg-deb -R " + Quote(deb) + " " + Quote(tree));
  for (const char* f : {"etc/quodex/quodex.INI", "etc/quodex/WIN.INI", "usr/share/quodex/quodex.INI",
                        "usr/share/quodex/WIN.INI"})
    if (Exists(tree + "/" + f))
      testsupport::WriteFile(tree + "/" + f, ReadFile(tree + "/" + f) + "; NEW DEFAULT\n");
  Shell(
      "cd " + Quote(tree) + " && sed -i 's/^Version: .*/&+next1/' DEBIAN/control && " +
      "find . -type f ! -path './DEBIAN/*' -printf '%P\\0' | sort -z | xargs -0 md5sum > DEBIAN/md5sums && " +
      "dpkg-deb -b . " + Quote(next) + " >/dev/null");
  return next;
}

// Purges the package and removes what the test made that was not there
// before, whatever the test got to.
struct MachineAsItWas {
  bool group = getgrnam("quodex") != nullptr;
  bool spool = Exists("/var/spool/quodex"), lib = Exists("/var/lib/quodex");
  ~MachineAsItWas() {
    Dpkg("--purge quodex", nullptr);
    if (!spool) Shell("rm -rf /var/spool/quodex");
    if (!lib) Shell("rm -rf /var/lib/quodex");
    if (!group) Shell("delgroup --quiet quodex 2>/dev/null");
  }
};

TEST(Installed, JobsChangeNoFileOfThePackageAndAnUnattendedUpgradeKeepsTheOperatorsSettings) {
  const char* allowed = std::getenv("QUODEX_INSTALL_TEST");
  if (getuid() != 0 || allowed == nullptr || std::string(allowed) != "1")
    GTEST_SKIP() << "installs the package on this machine: only as root with QUODEX_INSTALL_TEST=1";
  const std::string state = Shell("dpkg-query -W -f='${db:Status-Status}' quodex 2>/dev/null");
  if (!state.empty() && state != "not-installed" && state != "config-files")
    GTEST_SKIP() << "quodex is installed on this machine already (" << state
                 << "); this test installs and purges it";
  deploytest::Packages packages;
  ASSERT_EQ(packages.status, 0) << packages.log;
  MachineAsItWas restore;

  int status = -1;
  std::string out = Dpkg("-i " + Quote(packages.base), &status);
  ASSERT_EQ(status, 0) << out;
  // The settings, made from the shipped defaults; the folders of the
  // service, readable by group quodex only.
  EXPECT_EQ(ReadFile("/etc/quodex/WIN.INI"), ReadFile("/usr/share/quodex/WIN.INI"));
  EXPECT_EQ(ReadFile("/etc/quodex/quodex.INI"), ReadFile("/usr/share/quodex/quodex.INI"));
  const struct {
    const char* path;
    const char* owned;
  } made[] = {
      {"/etc/quodex", "root:quodex 2775"},         {"/etc/quodex/quodex.INI", "root:quodex 0664"},
      {"/etc/quodex/WIN.INI", "root:quodex 0664"}, {"/var/lib/quodex", "lp:quodex 2750"},
      {"/var/lib/quodex/PDF", "lp:quodex 2750"},   {"/var/spool/quodex", "lp:quodex 2750"},
  };
  for (const auto& m : made) EXPECT_EQ(Owned(m.path), m.owned) << m.path;

  // Two jobs as cupsd hands them to the installed backend (which runs the
  // installed program as lp): portrait, then landscape, which switches the
  // PDF printer and writes WIN.INI.
  testsupport::TempDir data;
  chmod(data.path().c_str(), 0755);
  for (const auto& [name, width] : {std::pair{"JOB1.TXT", 80}, std::pair{"JOB2.TXT", 132}}) {
    testsupport::WriteFile(data / name, deploytest::Listing(70, width));
    out = Shell(
        "env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin DEVICE_URI=quodex:/var/spool/quodex "
        "/usr/lib/cups/backend/quodex 1 mvsprint " +
            std::string(name) + " 1 '' <" + Quote(data / name),
        &status, true);
    EXPECT_EQ(status, 0) << out;
    const std::string pdf = std::string("/var/lib/quodex/PDF/") + name + ".pdf";
    EXPECT_EQ(Owned(pdf), "lp:quodex 0640") << "no one outside group quodex reads a listing";
    std::string report;
    EXPECT_TRUE(printtest::QpdfCheck(pdf, &report)) << report;
  }
  const auto [w, h] = printtest::PageSize("/var/lib/quodex/PDF/JOB2.TXT.pdf");
  EXPECT_GT(w, h) << "132 columns print landscape";

  // An operator's edit, which every upgrade must keep.
  testsupport::WriteFile("/etc/quodex/quodex.INI",
                         ReadFile("/etc/quodex/quodex.INI") + "; KEPT BY THE OPERATOR\n");
  out = Shell("dpkg --verify quodex", &status, true);
  EXPECT_EQ(status, 0) << out;
  EXPECT_EQ(out, "") << "no file of the package changed";

  // The next release ships other defaults; the upgrade runs unattended.
  const std::string next = NextRelease(packages.base, packages.out.path());
  out = Dpkg("-i " + Quote(next), &status);
  EXPECT_EQ(status, 0) << out;
  EXPECT_EQ(out.find("conffile"), std::string::npos) << out;
  EXPECT_EQ(Shell("dpkg-query -W -f='${db:Status-Abbrev}' quodex"), "ii ") << "installed and configured";
  EXPECT_NE(ReadFile("/etc/quodex/quodex.INI").find("; KEPT BY THE OPERATOR\n"), std::string::npos);
  EXPECT_EQ(ReadFile("/etc/quodex/WIN.INI").find("; NEW DEFAULT"), std::string::npos)
      << "the site's WIN.INI stays";
  EXPECT_NE(ReadFile("/usr/share/quodex/WIN.INI").find("; NEW DEFAULT"), std::string::npos);
  out = Shell("dpkg --verify quodex", &status, true);
  EXPECT_EQ(out, "") << "after the upgrade";

  // Purge: the package's files and settings go, the listings and PDFs stay.
  out = Dpkg("--purge quodex", &status);
  EXPECT_EQ(status, 0) << out;
  for (const char* gone : {"/opt/quodex", "/usr/bin/quodex", "/etc/quodex", "/usr/lib/cups/backend/quodex"})
    EXPECT_EQ(Owned(gone), "missing") << gone;
  for (const char* kept : {"/var/spool/quodex/SAVE_PRT.DAT", "/var/lib/quodex/PDF/JOB2.TXT.pdf"})
    EXPECT_TRUE(Exists(kept)) << kept;
  EXPECT_NE(getgrnam("quodex"), nullptr) << "the group still owns the operators' files";
}

}  // namespace
