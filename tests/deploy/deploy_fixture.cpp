#include "tests/deploy/deploy_fixture.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>

#include "tests/support/print_helpers.h"

namespace deploytest {

std::string Listing(int lines, int width) {
  std::string text;
  for (int i = 0; i < lines; ++i) {
    std::string line = "LINE " + std::to_string(i + 1) + " ";
    while (static_cast<int>(line.size()) < width) line += static_cast<char>('A' + line.size() % 26);
    text += line + "\r\n";
  }
  return text;
}

void GiveToLp(const std::string& path) {
  chmod(path.c_str(), 0755);
  const passwd* lp = getpwnam("lp");
  if (lp != nullptr && getuid() == 0 && chown(path.c_str(), lp->pw_uid, lp->pw_gid) != 0)
    ADD_FAILURE() << "cannot give " << path << " to lp";
}

Server::Server() {
  testsupport::CopyProgramDir(prog.path());
  chmod(prog.path().c_str(), 0755);
  // The files a job writes: the profiles, and the lock file beside them.
  for (const char* f : {"quodex.INI", "WIN.INI"}) symlink((settings / f).c_str(), (prog / f).c_str());
  testsupport::WriteFile(prog / "quodex.INI", "[File Processing]\nPost-Printing Action=No action\n");
  SetDevice("PDF Printer,PDFPRINT,PDF:");
  for (const auto* d : {&settings, &spool, &pdf}) GiveToLp(d->path());
  for (const char* f : {"quodex.INI", "WIN.INI"}) GiveToLp(settings / f);
}

void Server::SetDevice(const std::string& device) const {
  testsupport::WriteFile(prog / "WIN.INI", "[windows]\ndevice=" + device +
                                               "\n\n[PDF Printer,PDF:]\nOutput Folder=" + pdf.path() + "\n");
}

BackendRun RunBackend(const std::vector<std::string>& args, const std::string& data,
                      const std::vector<std::string>& env) {
  using printtest::Quote;
  testsupport::TempDir io;
  chmod(io.path().c_str(), 0755);
  testsupport::WriteFile(io / "in", data);
  chmod((io / "in").c_str(), 0644);
  std::string cmd = "env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin";
  for (const auto& e : env) cmd += " " + Quote(e);
  cmd += " " + Quote(QUODEX_BACKEND);
  for (const auto& a : args) cmd += " " + Quote(a);
  cmd += " <" + Quote(io / "in") + " >" + Quote(io / "out") + " 2>" + Quote(io / "err");
  BackendRun run;
  printtest::Shell("{ " + cmd + "; }", &run.status);
  run.out = testsupport::ReadFile(io / "out");
  run.err = testsupport::ReadFile(io / "err");
  return run;
}

}  // namespace deploytest
