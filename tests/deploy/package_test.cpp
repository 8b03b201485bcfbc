// The Debian packages as `cmake --build build --target package` makes them,
// built here into a folder of the test's own and read back with dpkg-deb and
// lintian.
#include <gtest/gtest.h>
#include <sys/utsname.h>

#include <sstream>

#include "tests/deploy/packages.h"
#include "tests/support/print_helpers.h"
#include "tests/support/support.h"

namespace {

using deploytest::Packages;
using printtest::Quote;
using printtest::Shell;

// Shares one set of built packages among the tests of the suite, which only read it: they list a
// package, query its fields or unpack it into a temporary folder of their own. Nothing may change
// the shared packages, as the next test reads the same ones.
class Package : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { packages = new Packages; }
  static void TearDownTestSuite() { delete packages; }
  void SetUp() override {
    // A fatal failure in SetUp makes gtest skip the test body, so no test goes on to read a
    // package that was not built; the build log becomes the failure message.
    ASSERT_EQ(packages->status, 0) << packages->log;
    ASSERT_TRUE(testsupport::Exists(packages->base)) << packages->log;
    ASSERT_TRUE(testsupport::Exists(packages->setup)) << packages->log;
  }
  // `dpkg-deb -c` as "path<TAB>mode owner<TAB>link target" lines.
  static std::map<std::string, std::pair<std::string, std::string>> Contents(const std::string& deb) {
    std::map<std::string, std::pair<std::string, std::string>> files;
    std::istringstream in(Shell("dpkg-deb -c " + Quote(deb)));
    for (std::string line; std::getline(in, line);) {
      // Fields are split at blanks. Only a link has "-> target" after its path; for other entries
      // those two reads fail and leave the target empty, which is what the tables below compare
      // with.
      std::istringstream f(line);
      std::string mode, owner, size, date, time, path, arrow, target;
      f >> mode >> owner >> size >> date >> time >> path >> arrow >> target;
      // dpkg-deb lists "./opt/quodex/"; this makes it "/opt/quodex", the form the tests look up.
      // The size check keeps the root entry as "/" instead of emptying it.
      if (path.starts_with("./")) path = path.substr(1);
      if (path.size() > 1 && path.ends_with("/")) path.pop_back();
      files[path] = {mode + " " + owner, target};
    }
    return files;
  }
  static std::string Field(const std::string& deb, const std::string& field) {
    return Shell("dpkg-deb -f " + Quote(deb) + " " + field);
  }
  static inline Packages* packages = nullptr;
};

TEST_F(Package, HoldsTheProgramFolderTheSettingsLinksTheBackendAndTheUnits) {
  const auto files = Contents(packages->base);
  const struct {
    const char* path;
    const char* mode;    // mode and owner as dpkg-deb shows them; "" for any
    const char* target;  // link target, or ""
  } wanted[] = {
      {"/opt/quodex", "drwxr-xr-x root/root", ""},
      {"/opt/quodex/quodex", "-rwxr-xr-x root/root", ""},
      {"/opt/quodex/libquodexfont.so", "-rw-r--r-- root/root", ""},
      {"/opt/quodex/libbraxutl.so.2.20", "-rw-r--r-- root/root", ""},
      {"/opt/quodex/PDFPRINT.DRV", "-rw-r--r-- root/root", ""},
      {"/opt/quodex/CUPS.DRV", "-rw-r--r-- root/root", ""},
      {"/opt/quodex/quodex.HLP", "-rw-r--r-- root/root", ""},
      {"/opt/quodex/quodex.INI", "", "/etc/quodex/quodex.INI"},
      {"/opt/quodex/WIN.INI", "", "/etc/quodex/WIN.INI"},
      {"/usr/bin/quodex", "", "/opt/quodex/quodex"},
      {"/usr/share/quodex/quodex.INI", "-rw-r--r-- root/root", ""},
      {"/usr/share/quodex/WIN.INI", "-rw-r--r-- root/root", ""},
      {"/usr/lib/tmpfiles.d/quodex.conf", "-rw-r--r-- root/root", ""},
      {"/usr/lib/cups/backend/quodex", "-rwx------ root/root", ""},
      {"/usr/sbin/quodex-setup-queue", "-rwxr-xr-x root/root", ""},
      {"/var/spool/quodex", "", ""},
      {"/var/lib/quodex/PDF", "", ""},
      {"/lib/systemd/system/quodex-lpd.socket", "", ""},
      {"/lib/systemd/system/quodex-lpd@.service", "", ""},
      {"/usr/share/man/man1/quodex.1.gz", "", ""},
      {"/usr/share/man/man3/braxutl.3.gz", "", ""},
      {"/usr/share/doc/quodex/README", "", ""},
      {"/usr/share/doc/quodex/copyright", "", ""},
  };
  for (const auto& w : wanted) {
    SCOPED_TRACE(w.path);
    const auto it = files.find(w.path);
    // Fatal, because the iterator is dereferenced next: the first path not in the package ends the
    // test, and the trace names it.
    ASSERT_NE(it, files.end());
    if (*w.mode) {
      EXPECT_EQ(it->second.first, w.mode);
    }
    // Compared for every entry, so a plain file or folder must not be a link, and a link must
    // point exactly there.
    EXPECT_EQ(it->second.second, w.target);
  }
  // Code never lies in a writable folder: nothing under /opt/quodex is
  // writable by group or others (links aside).
  for (const auto& [path, info] : files) {
    // In "drwxr-xr-x root/root" character 0 is the type, 5 the group's write bit and 8 that of
    // others. Links are left out because they are listed as "lrwxrwxrwx" whatever they point to.
    if (!path.starts_with("/opt/") || info.first[0] == 'l') continue;
    EXPECT_EQ(info.first[5], '-') << path << " " << info.first;
    EXPECT_EQ(info.first[8], '-') << path << " " << info.first;
  }
  EXPECT_EQ(files.count("/opt/quodex/libquodexui.so"), 0u) << "the dialogs are in quodex-setup";
  for (const auto& [path, info] : files)
    EXPECT_FALSE(path.starts_with("/etc/")) << path << ": the settings are the operators', made by postinst";
}

TEST_F(Package, TheSetupPackageHoldsTheDialogsAndTheDesktopEntry) {
  const auto files = Contents(packages->setup);
  EXPECT_EQ(files.count("/opt/quodex/libquodexui.so"), 1u);
  EXPECT_EQ(files.count("/usr/share/applications/quodex.desktop"), 1u);
  EXPECT_EQ(files.count("/usr/share/doc/quodex-setup/copyright"), 1u);
  // The "=" ties the dialogs to the base package of exactly the same version, so the two cannot be
  // installed from different builds.
  EXPECT_NE(Field(packages->setup, "Depends").find("quodex (= " QUODEX_VERSION ")"), std::string::npos);
  EXPECT_NE(Field(packages->setup, "Depends").find("libqt6widgets6"), std::string::npos);
}

TEST_F(Package, DependsOnWhatTheBinariesAndTheJobUseButNotOnQt) {
  const std::string depends = Field(packages->base, "Depends");
  for (const char* p : {"libcups2", "libfontconfig1", "libharfbuzz-subset0", "libpaper1", "fonts-liberation",
                        "cups", "adduser"})
    EXPECT_NE(depends.find(p), std::string::npos) << p << " in " << depends;
  // libdeflate is linked into the program (one shared object fewer per job).
  EXPECT_EQ(depends.find("libdeflate"), std::string::npos) << depends;
  EXPECT_EQ(depends.find("qt6"), std::string::npos) << depends;
}

// No upgrade ever stops at a conffile question: the package has none.
TEST_F(Package, NothingIsAConffileAndTheMaintainerScriptsMakeGroupQuodex) {
  // Takes the control files alone, where dpkg-deb -e puts the maintainer scripts and, if the
  // package declares any, the conffiles list.
  testsupport::TempDir control;
  Shell("dpkg-deb -e " + Quote(packages->base) + " " + Quote(control.path()));
  EXPECT_FALSE(testsupport::Exists(control / "conffiles"));
  const std::string postinst = testsupport::ReadFile(control / "postinst");
  EXPECT_NE(postinst.find("addgroup --quiet --system quodex"), std::string::npos);
  EXPECT_NE(postinst.find("adduser --quiet lp quodex"), std::string::npos);
  int status = -1;
  for (const char* script : {"preinst", "postinst", "prerm", "postrm"}) {
    // sh -n parses a script without running it, so nothing on this machine changes. A script that
    // is not in the package fails here too, as sh cannot open it.
    Shell("sh -n " + Quote(control / script), &status);
    EXPECT_EQ(status, 0) << script;
  }
}

// The shipped rule for old PDFs, run by systemd-tmpfiles in a root of its
// own: a document not used for 90 days goes, a newer one and the folder stay.
TEST_F(Package, TheTmpfilesRuleRemovesOnlyPdfsUnusedForNinetyDays) {
  if (Shell("command -v systemd-tmpfiles").empty()) GTEST_SKIP() << "systemd-tmpfiles is not installed";
  testsupport::TempDir root;
  Shell("dpkg-deb -x " + Quote(packages->base) + " " + Quote(root.path()));
  // The root's own users and groups, which the rule names.
  Shell("mkdir -p " + Quote(root / "etc"));
  testsupport::WriteFile(root / "etc/passwd", Shell("getent passwd lp"));
  // The quodex line follows getent's output directly and relies on the newline at its end to be an
  // entry of its own.
  testsupport::WriteFile(root / "etc/group", Shell("getent group lp") + "quodex:x:4711:\n");
  const std::string pdf = root / "var/lib/quodex/PDF";
  testsupport::WriteFile(pdf + "/OLD.TXT.pdf", "%PDF-1.4\n");
  testsupport::WriteFile(pdf + "/NEW.TXT.pdf", "%PDF-1.4\n");
  // Both files are first aged to 91 days, then NEW alone is set to 89, one on each side of the
  // limit. touch sets the access and modification times but cannot set back the change time, so
  // OLD goes only if the rule does not count the change time.
  Shell("touch -a -m -d '91 days ago' " + Quote(pdf + "/OLD.TXT.pdf") + " " + Quote(pdf + "/NEW.TXT.pdf") +
        " && touch -a -m -d '89 days ago' " + Quote(pdf + "/NEW.TXT.pdf"));
  int status = -1;
  const std::string out = Shell("systemd-tmpfiles --clean --root=" + Quote(root.path()) + " " +
                                    Quote(root / "usr/lib/tmpfiles.d/quodex.conf"),
                                &status, true);
  EXPECT_EQ(status, 0) << out;
  EXPECT_FALSE(testsupport::Exists(pdf + "/OLD.TXT.pdf"));
  EXPECT_TRUE(testsupport::Exists(pdf + "/NEW.TXT.pdf"));
}

TEST_F(Package, ShipsAPdfPrinterWritingToVarLibAndLpdReceptionAsLp) {
  testsupport::TempDir root;
  // Unpacks without running postinst, so the settings are read from /usr/share/quodex and not from
  // /etc.
  Shell("dpkg-deb -x " + Quote(packages->base) + " " + Quote(root.path()));
  const std::string win = testsupport::ReadFile(root / "usr/share/quodex/WIN.INI");
  // The newlines around the text make it match a whole line: a commented-out or longer device line
  // would not do.
  EXPECT_NE(win.find("\ndevice=PDF Printer,PDFPRINT,PDF:\n"), std::string::npos) << win;
  EXPECT_NE(win.find("[PDF Printer,PDF:]\n"), std::string::npos) << win;
  EXPECT_NE(win.find("\nOutput Folder=/var/lib/quodex/PDF\n"), std::string::npos) << win;
  const std::string socket = testsupport::ReadFile(root / "lib/systemd/system/quodex-lpd.socket");
  EXPECT_NE(socket.find("ListenStream=515\n"), std::string::npos);
  // With Accept=yes systemd starts one instance of the "@" service for each connection and hands
  // it that connection, which is how cups-lpd expects to be run.
  EXPECT_NE(socket.find("Accept=yes\n"), std::string::npos);
  const std::string service = testsupport::ReadFile(root / "lib/systemd/system/quodex-lpd@.service");
  // The "-" before the path makes systemd treat a failing exit of cups-lpd as success, so a broken
  // connection leaves no failed unit behind.
  EXPECT_NE(service.find("ExecStart=-/usr/lib/cups/daemon/cups-lpd -o job-sheets=none\n"), std::string::npos);
  EXPECT_NE(service.find("User=lp\n"), std::string::npos);
  // The backend the package installs runs the installed program.
  const std::string backend = testsupport::ReadFile(root / "usr/lib/cups/backend/quodex");
  // The literal is split because "E" is a hexadecimal digit: written in one piece, the escape
  // would run on as \x7fE and not give the byte 7f followed by "ELF".
  EXPECT_TRUE(
      backend.starts_with("\x7f"
                          "ELF"))
      << "a compiled program";
  // The zero byte ends the string inside the binary, so a longer path such as
  // "/opt/quodex/quodex.HLP" does not count as the program's.
  EXPECT_NE(backend.find(std::string("/opt/quodex/quodex") + '\0'), std::string::npos);
}

TEST_F(Package, LintianFindsNoErrorsOrWarnings) {
  if (Shell("command -v lintian").empty()) GTEST_SKIP() << "lintian is not installed";
  int status = -1;
  // --fail-on makes the exit status report warnings as well as errors, and --no-cfg keeps a local
  // lintian configuration from changing the result.
  const std::string out = Shell(
      "lintian --no-cfg --fail-on error,warning " + Quote(packages->base) + " " + Quote(packages->setup),
      &status, true);
  EXPECT_EQ(status, 0) << out;
}

// A plain install still lays out the program folder, and only that: what the
// packages put into /etc, /usr, /var and /lib stays out of it.
TEST(PlainInstall, LaysOutOnlyTheProgramFolder) {
  testsupport::TempDir dest;
  int status = -1;
  // DESTDIR goes in front of every absolute path, so the program folder lands in dest/srv/quodex,
  // and a file meant for /etc would show up as ./etc in the listing below.
  const std::string log = Shell("DESTDIR=" + Quote(dest.path()) + " cmake --install " +
                                    Quote(QUODEX_BUILD_DIR) + " --prefix /srv/quodex",
                                &status, true);
  ASSERT_EQ(status, 0) << log;
  const std::string all = Shell("cd " + Quote(dest.path()) + " && find . -mindepth 1 | sort");
  std::istringstream in(all);
  // "./srv" is allowed by itself because find also lists the parent folder the install had to
  // make.
  for (std::string path; std::getline(in, path);)
    EXPECT_TRUE(path == "./srv" || path.starts_with("./srv/quodex")) << path;
  for (const char* f : {"quodex", "libquodexfont.so", "libquodexui.so", "libbraxutl.so", "PDFPRINT.DRV",
                        "CUPS.DRV", "quodex.HLP"})
    EXPECT_TRUE(testsupport::Exists(dest / ("srv/quodex/" + std::string(f)))) << f;
}

}  // namespace
