// A program folder, a settings folder, a spool folder and an output folder
// as the package lays them out on a server: the program folder root's (the
// backend runs no other program), its profiles links into the settings
// folder, which the print service user lp may write like the spool and
// output folders; and the build's quodex backend run as cupsd runs it.
#pragma once

#include <string>
#include <vector>

#include "tests/support/support.h"

namespace deploytest {

// A listing of `lines` lines of `width` characters.
std::string Listing(int lines, int width);

struct Server {
  Server();
  // WIN.INI's default printer, with the PDF printer's output folder `pdf`.
  void SetDevice(const std::string& device) const;
  std::string program() const { return prog / "quodex"; }
  // The device URI of a queue that hands its jobs to this program folder.
  std::string DeviceUri() const { return "quodex:" + spool.path() + "?program=" + program(); }

  testsupport::TempDir prog, settings, spool, pdf;
};

struct BackendRun {
  int status = -1;
  std::string out, err;
};

// Runs the build's backend with cupsd's arguments (job id, user, title,
// copies, options), the job's data on standard input, and `env`.
BackendRun RunBackend(const std::vector<std::string>& args, const std::string& data,
                      const std::vector<std::string>& env);

// Gives `path` to lp and lets everybody through it.
void GiveToLp(const std::string& path);

}  // namespace deploytest
