// The CUPS server and the default printer's queue, and this user's
// lpoptions, where a job switches the queue's orientation.
#include "platform/cups_server.h"
#include "platform/file_probe.h"
#include "platform/progdir.h"
#include "quodex/check/checks.h"
#include "quodex/check/report.h"
#include "quodex/check/writing.h"

namespace check {
namespace {

using platform::PathKind;
namespace cups = platform::cups;

constexpr const char* BACKEND_SCHEME = "quodex:";

std::string Seconds(std::chrono::milliseconds time) {
  return std::to_string(std::chrono::duration_cast<std::chrono::seconds>(time).count()) + " seconds";
}

// The server's state when it does not answer, as a FAIL line.
void FailServer(const cups::Survey& survey, const Printer& printer) {
  const std::string what = "CUPS server " + survey.server;
  const std::string error = survey.error.empty() ? "" : " (" + survey.error + ")";
  switch (survey.reach) {
    case cups::Reach::NoLibrary:
      Fail("CUPS queue " + Q(printer.device),
           "cannot be checked: libcups.so.2 cannot be loaded; install libcups2");
      return;
    case cups::Reach::NotRunning:
      Fail(what, "is not running" + error + "; every job on " + Q(printer.device) +
                     " fails: start it (systemctl start cups), or point CUPS_SERVER or client.conf at the "
                     "server that has the queue");
      return;
    case cups::Reach::NoAnswer:
      Fail(what, "takes the connection but does not answer within " + Seconds(cups::QUERY_TIME) +
                     "; every job on " + Q(printer.device) +
                     " fails as a printer that does not answer: restart it (systemctl restart cups)");
      return;
    case cups::Reach::Failed:
    case cups::Reach::Answers:
      Fail(what, "breaks off its answer" + error + "; look at its error_log");
      return;
  }
}

void CheckQueue(const cups::Queue& queue, const std::string& device) {
  const std::string what = "CUPS queue " + Q(device);
  Ok(what + " exists" + (queue.isClass ? " (a class)" : ""));
  if (queue.accepting) {
    Ok(what + " accepts jobs");
  } else {
    Fail(what + " accepts jobs", "it refuses jobs; run cupsaccept " + queue.name);
  }
  if (queue.isClass) return;
  if (queue.deviceUri.empty()) {
    Fail(what + " is not a quodex queue",
         "cannot be checked: the scheduler does not tell its device; make sure "
         "its device is the office printer, not quodex:");
  } else if (queue.deviceUri.rfind(BACKEND_SCHEME, 0) == 0) {
    Fail(what + " is not a quodex queue", "its device is " + queue.deviceUri +
                                              ", so a job would print into quodex again; "
                                              "name the office printer's queue in WIN.INI [windows] device");
  } else {
    Ok(what + " is not a quodex queue (device " + queue.deviceUri + ")");
  }
}

}  // namespace

bool CheckCupsQueue(const Printer& printer) {
  const cups::Survey survey = cups::SurveyServer();
  if (survey.reach != cups::Reach::Answers) {
    FailServer(survey, printer);
    return false;
  }
  Ok("CUPS server " + survey.server + " answers");
  if (const cups::Queue* queue = survey.Find(printer.device)) {
    CheckQueue(*queue, printer.device);
  } else {
    Fail("CUPS queue " + Q(printer.device),
         "not found on CUPS server " + survey.server +
             "; create it with lpadmin, or name an existing queue in WIN.INI [windows] "
             "device=<queue>,CUPS,CUPS:");
  }
  return true;
}

// CUPS keeps this user's lpoptions as HOME/.cups/lpoptions: the file is
// replaced, and the folder made when it is missing.
void CheckLpoptions() {
  const std::string user = platform::UserName();
  const std::string home = platform::HomeFolder();
  const std::string todo =
      "; a job switches the queue's orientation there. Give user " + user +
      " a home folder it may write (the quodex backend runs jobs with "
      "HOME=/var/lib/quodex; check as a job runs with sudo -u lp env HOME=/var/lib/quodex "
      "quodex --check)";
  if (home.empty()) {
    Fail("lpoptions", "user " + user + " has no home folder" + todo);
    return;
  }
  const std::string folder = home + "/.cups";
  const std::string file = folder + "/lpoptions";
  const std::string what = "lpoptions " + file + " can be written";
  std::string whyNot;
  if (platform::KindOf(folder) == PathKind::Folder) {
    whyNot = WhyNotWritable(file, Writing::Replaced);
  } else if (platform::KindOf(home) != PathKind::Folder) {
    whyNot = "the home folder " + home + " is not there";
  } else if (!platform::CanWriteIn(home)) {
    whyNot = "the home folder " + home + " cannot be written by user " + user;
  }
  if (whyNot.empty()) {
    Ok(what);
  } else {
    Fail(what, whyNot + todo);
  }
}

}  // namespace check
