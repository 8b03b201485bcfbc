// A private CUPS scheduler for tests that print.
//
// PrivateCupsd writes a cupsd.conf and cups-files.conf into a temporary
// folder of its own (configuration, spool, cache, state and logs all live
// there), starts `cupsd -f -c CONF -s FILES` listening only on a unix socket
// in that folder and on 127.0.0.1 at a free port, waits until it answers,
// and stops it (and removes the folder) when the object goes. It never runs
// cupsctl and never touches the machine's own CUPS configuration.
//
// Typical use:
//
//   testsupport::PrivateCupsd cups;
//   if (!cups.running()) GTEST_SKIP() << cups.failure();
//   ASSERT_TRUE(cups.AddPdfQueue("pdf")) << cups.lastOutput();
//   cups.UseInThisProcess();                 // libcups in this process
//   testsupport::Run(program, args, cups.ClientEnv());   // or a subprocess
//
// Clients get their own HOME and CUPS_SERVERROOT inside the folder, so that
// the lpoptions a client writes (HOME/.cups/lpoptions; as root, libcups may
// use CUPS_SERVERROOT/lpoptions) land there; Lpoptions() reads them back.
//
// When run as root, cups-files.conf says "User lp" (cupsd refuses to run
// filters as root) and the spool and cache folders belong to lp.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "tests/support/support.h"

namespace testsupport {

// A TCP port on 127.0.0.1 that nothing listens on now (0 when none could be
// had).
int FreeLoopbackPort();

class PrivateCupsd {
 public:
  // `backends` ("scheme=/path/of/backend") are offered besides the system's
  // own backends, through a ServerBin folder of this server's own;
  // `directives` are more cupsd.conf lines (e.g. Debian's "ErrorPolicy
  // retry-job\n").
  explicit PrivateCupsd(const std::vector<std::string>& backends = {}, const std::string& directives = "");
  ~PrivateCupsd();
  PrivateCupsd(const PrivateCupsd&) = delete;
  PrivateCupsd& operator=(const PrivateCupsd&) = delete;

  // Stops the scheduler (SIGKILL when `kill`, as a crash or a power cut
  // would, else SIGTERM) and starts it again on the same folder, socket and
  // port, its jobs and queues as it left them. True when it answers again.
  bool Restart(bool kill);

  // Whether the scheduler started and answers; why not when it did not.
  bool running() const { return pid_ > 0; }
  const std::string& failure() const { return failure_; }

  const std::string& root() const { return dir_.path(); }
  const std::string& socketPath() const { return socket_; }  // the CUPS_SERVER value
  int port() const { return port_; }                         // on 127.0.0.1
  pid_t pid() const { return pid_; }
  std::string home() const { return dir_ / "home"; }
  std::string clientRoot() const { return dir_ / "client"; }
  std::string spoolDir() const { return dir_ / "spool"; }
  std::string errorLog() const { return dir_ / "log/error_log"; }

  // "CUPS_SERVER=…", "CUPS_SERVERROOT=…", "HOME=…" for a client process.
  std::vector<std::string> ClientEnv() const;
  // Sets the same in this process and makes libcups reconnect to this
  // server. libcups reads CUPS_SERVERROOT and HOME once per thread: call this
  // before the first libcups call of the test process.
  void UseInThisProcess() const;

  // Runs a CUPS tool (lpadmin, lpstat, cupsdisable, cupsaccept ...) against
  // this server: `args[0]` is the tool, "-h <socket>" is put after it. True
  // when it exits with 0; its output is kept in lastOutput().
  bool Tool(const std::vector<std::string>& args) const;
  const std::string& lastOutput() const { return output_; }

  // A queue with cups-pdf's PPD (A4 by default). Run as root it is a real
  // cups-pdf queue (delivers each job as a PDF into the submitting user's
  // home folder from the password file, named after the job's title); run as
  // anyone else its device is file:///dev/null, as cups-pdf's backend runs
  // only as root.
  bool AddPdfQueue(const std::string& name, const std::vector<std::string>& options = {}) const;
  // A raw queue on a device URI (file:///dev/null by default), enabled and
  // accepting jobs unless `enabled` is false: then it accepts jobs but keeps
  // them pending, so a test can look at them in the spool folder.
  bool AddRawQueue(const std::string& name, bool enabled = true,
                   const std::string& deviceUri = "file:///dev/null") const;

  // The user's lpoptions as the clients wrote them (both places, joined).
  std::string Lpoptions() const;
  // The lpoptions file libcups writes for a client of this server (also as
  // root): HOME/.cups/lpoptions.
  std::string LpoptionsPath() const;

 private:
  bool Start();
  void Stop(int signal = 15);

  std::vector<std::string> backends_;
  std::string directives_;
  TempDir dir_;
  std::string socket_;
  int port_ = 0;
  pid_t pid_ = -1;
  std::string failure_;
  mutable std::string output_;
};

}  // namespace testsupport
