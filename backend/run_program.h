// Running Quodex on a spooled file, its reports passed on to CUPS, and the
// job stopped when CUPS cancels it.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace backend {

// SIGTERM (the job cancelled in CUPS, or cupsd stopping), SIGINT and SIGHUP
// ask the job to stop: a running Quodex is told to stop (SIGTERM) and
// waited for. SIGPIPE is ignored (a report to a scheduler that went away
// fails instead).
void HandleStopSignals();
bool StopRequested();

struct ProgramRun {
  bool started = false;
  int status = -1;   // the exit status when it exited
  int signal = 0;    // the signal that ended it, when one did
  std::string last;  // the last report's lines after its title, joined by blanks
  std::string why;   // why it did not start
};

// Runs `program` on `file` with `environment`, standard input /dev/null,
// and waits for it. Each line it writes (standard output and error) goes to
// CUPS as an INFO: line while it runs. `beforeItPrints`, when given, is done
// while the program starts, and the program prints nothing before it is
// done: Quodex reads its gate (the descriptor QUODEX_DELIVERY_GATE names)
// to its end before it takes the printer, and the gate is closed only then.
// When it returns false, the program is stopped (SIGTERM) before the gate
// opens.
ProgramRun RunProgram(const std::string& program, const std::string& file,
                      const std::vector<std::string>& environment,
                      const std::function<bool()>& beforeItPrints = {});

}  // namespace backend
