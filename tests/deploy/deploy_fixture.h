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

// A job of a queue of the scheduler libcups talks to (CUPS_SERVER).
struct Job {
  int id = 0;
  std::string name;
  int state = 0;  // IPP_JSTATE_...
  std::string message;
};

// Every job of `queue`, by IPP Get-Jobs.
std::vector<Job> Jobs(const std::string& queue);

// Waits (a bounded while) until `queue` holds `count` jobs, all finished
// when `finished`.
std::vector<Job> AwaitJobs(const std::string& queue, size_t count, bool finished);

// The job printing `file` (its name, or a path ending in it), or nullptr.
const Job* Named(const std::vector<Job>& jobs, const std::string& file);

// The processes running the executable `path` now.
std::vector<int> ProcessesOf(const std::string& path);

// A tmpfs of `size` (mount's size=, e.g. "64k") mounted on `folder` for
// lp, unmounted when the object goes; mounted() false (and why()) where the
// machine does not let it (not root, no mount).
class SmallDisk {
 public:
  SmallDisk(const std::string& folder, const std::string& size);
  ~SmallDisk();
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;
  bool mounted() const { return mounted_; }
  const std::string& why() const { return why_; }
  // Gives it another size, keeping what it holds.
  bool Resize(const std::string& size);

 private:
  std::string folder_, why_;
  bool mounted_ = false;
};

}  // namespace deploytest
