// The CUPS server and the default printer's queue, the orientation this
// user's jobs print in there, and this user's lpoptions, where a job
// switches the queue's orientation.
#include <cstdlib>

#include "platform/file_probe.h"
#include "platform/progdir.h"
#include "quodex/check/checks.h"
#include "quodex/check/report.h"
#include "quodex/check/writing.h"

namespace check {
namespace {

using platform::PathKind;
namespace cups = platform::cups;

// Matched at the start of a device URI only; the same text further along does not make a queue a
// quodex queue.
constexpr const char* BACKEND_SCHEME = "quodex:";
// IPP's orientation-requested values.
constexpr int IPP_PORTRAIT = 3;
// The reverse values 5 and 6 appear only in OrientationName, for reports; the wanted orientation
// is always one of these two.
constexpr int IPP_LANDSCAPE = 4;

// Parts of a second are cut off, not rounded: 2500 ms reads "2 seconds".
std::string Seconds(std::chrono::milliseconds time) {
  return std::to_string(std::chrono::duration_cast<std::chrono::seconds>(time).count()) + " seconds";
}

// Values without a name are reported by number, so an unusual setting still shows in the output.
std::string OrientationName(int ipp) {
  switch (ipp) {
    case IPP_PORTRAIT: return "portrait";
    case IPP_LANDSCAPE: return "landscape";
    case 5: return "reverse landscape";
    case 6: return "reverse portrait";
    default: return "orientation " + std::to_string(ipp);
  }
}

// Writes up to three lines: that the queue exists, that it accepts jobs, and that it does not lead
// back into quodex. A refusing queue fails but is still checked further, so one run shows both
// faults.
void CheckQueue(const cups::Queue& queue, const std::string& device) {
  const std::string what = "CUPS queue " + Q(device);
  Ok(what + " exists" + (queue.isClass ? " (a class)" : ""));
  if (queue.accepting) {
    Ok(what + " accepts jobs");
  } else {
    Fail(what + " accepts jobs", "it refuses jobs; run cupsaccept " + queue.name);
  }
  // A class passes its jobs on to member printers and has no device of its own to compare.
  if (queue.isClass) return;
  if (queue.deviceUri.empty()) {
    // An unknown device counts as a failure, because a loop back into quodex cannot be ruled out.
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

// The orientation `lp -d` gives this user's jobs on the queue, and where it
// comes from: the user's lpoptions (orientation-requested, or the landscape
// option), else the queue's own default; 0 when neither says. libcups hands
// the queue's defaults over among the user's options: a value that is the
// queue's own default is told as that.
std::pair<int, std::string> UsersOrientation(const cups::Queue& queue, const std::string& device) {
  // CheckQueueOrientation recognises this text by its opening words "the queue's", so the two must
  // be changed together.
  const std::string own =
      "the queue's orientation-requested-default=" + std::to_string(queue.orientationDefault);
  if (const auto options = cups::UserOptions(device)) {
    // The whole list is searched for orientation-requested before landscape is considered, so it
    // wins wherever it stands: "landscape" followed by orientation-requested=3 gives portrait.
    for (const auto& [name, value] : *options) {
      if (name != "orientation-requested") continue;
      const int given = std::atoi(value.c_str());
      // Equal values cannot be told apart by origin: with a queue default of 4, a 4 among the
      // options is reported as the queue's own.
      return {given, given == queue.orientationDefault
                         ? own
                         : "this user's lpoptions orientation-requested=" + value};
    }
    for (const auto& [name, value] : *options)
      if (name == "landscape") return {IPP_LANDSCAPE, "this user's lpoptions landscape"};
  }
  if (queue.orientationDefault != 0) return {queue.orientationDefault, own};
  return {0, ""};
}

}  // namespace

// With a printer, jobs depend on this server and any state but an answer is a failure. With null,
// only queues that hand files to quodex matter: a missing library or a stopped server then means
// there are none, which is fine. A server that hangs or breaks off fails in both cases, as its
// queues stay unknown.
bool CheckCupsServer(const cups::Survey& survey, const Printer* printer) {
  const std::string what = "CUPS server " + survey.server;
  const std::string error = survey.error.empty() ? "" : " (" + survey.error + ")";
  const std::string onPrinter = printer ? "; every job on " + Q(printer->device) + " fails" : "";
  switch (survey.reach) {
    case cups::Reach::Answers: Ok(what + " answers"); return true;
    case cups::Reach::NoLibrary:
      if (printer) {
        // The line names the queue, not the server, since without libcups the server was never
        // asked.
        Fail("CUPS queue " + Q(printer->device),
             "cannot be checked: libcups.so.2 cannot be loaded; install libcups2");
      } else {
        Ok("CUPS: libcups.so.2 is not installed, so no CUPS queue hands jobs to quodex here");
      }
      return false;
    case cups::Reach::NotRunning:
      if (printer) {
        Fail(what, "is not running" + error + onPrinter +
                       ": start it (systemctl start cups), or point CUPS_SERVER or client.conf at the server "
                       "that has the queue");
      } else {
        Ok(what + " is not running" + error + ", so no CUPS queue hands jobs to quodex here");
      }
      return false;
    case cups::Reach::NoAnswer:
      Fail(what, "takes the connection but does not answer within " + Seconds(cups::QUERY_TIME) + onPrinter +
                     ", and jobs wait in its queues: restart it (systemctl restart cups)");
      return false;
    case cups::Reach::Failed:
      Fail(what, "breaks off its answer" + error + onPrinter + ": look at its error_log");
      return false;
  }
  // Reached only by a value outside the named ones, which then counts as no answer.
  return false;
}

void CheckCupsQueue(const cups::Survey& survey, const Printer& printer) {
  // The device name from the settings is used as the queue's name; the scheduler's own name for
  // it, queue->name, goes into the suggested commands.
  if (const cups::Queue* queue = survey.Find(printer.device)) {
    CheckQueue(*queue, printer.device);
  } else {
    Fail("CUPS queue " + Q(printer.device),
         "not found on CUPS server " + survey.server +
             "; create it with lpadmin, or name an existing queue in WIN.INI [windows] "
             "device=<queue>,CUPS,CUPS:");
  }
}

// A job reads the orientation the driver answers and keeps it or switches
// it; its pages come out as they are set when the queue prints them so too.
void CheckQueueOrientation(const cups::Survey& survey, const Printer& printer, std::int16_t read) {
  const cups::Queue* queue = survey.Find(printer.device);
  // CheckCupsQueue has already reported the missing queue, so nothing is added here.
  if (queue == nullptr) return;
  const std::string what = "orientation of CUPS queue " + Q(printer.device);
  // Any driver answer other than landscape is taken as portrait.
  const int wanted = read == DMORIENT_LANDSCAPE ? IPP_LANDSCAPE : IPP_PORTRAIT;
  const auto [given, source] = UsersOrientation(*queue, printer.device);
  // The default is mentioned only when it is set and something else overrides it: default 3 with a
  // user's 4 adds "; the queue's own default is portrait". When the default is itself the source,
  // it is already named.
  const std::string own = queue->orientationDefault == 0 || source.rfind("the queue's", 0) == 0
                              ? ""
                              : "; the queue's own default is " + OrientationName(queue->orientationDefault);
  if (given == 0) {
    // Zero means that nothing is set, so there is nothing to disagree with the driver.
    Ok(what + ": neither the queue nor this user's lpoptions set one, so pages print as the job sets them");
  } else if (given == wanted) {
    Ok(what + " is " + OrientationName(given) + " (" + source + "), as the driver reads it" + own);
  } else {
    // The values must match exactly: a driver that reads landscape wants 4, so a queue at 5,
    // reverse landscape, fails here too.
    Fail(what, "jobs of user " + platform::UserName() + " print " + OrientationName(given) + " (" + source +
                   ") where the driver reads " + OrientationName(wanted) + own +
                   ", so pages come out turned: make them agree (lpoptions -p " + queue->name +
                   " -o orientation-requested=3 or 4, lpoptions -p " + queue->name +
                   " -r landscape, lpadmin -p " + queue->name + " -o orientation-requested-default=3 or 4)");
  }
}

// CUPS keeps this user's lpoptions as HOME/.cups/lpoptions: the file is
// replaced, and the folder made when it is missing.
void CheckLpoptions() {
  const std::string user = platform::UserName();
  const std::string home = platform::HomeFolder();
  // Starts with a semicolon because it is appended to whichever reason is found below.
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
  // Stays empty as long as nothing stands in the way; each branch below fills in at most one
  // reason.
  std::string whyNot;
  if (platform::KindOf(folder) == PathKind::Folder) {
    // The file is tested for being replaced, not written in place, because that is how CUPS saves
    // it.
    whyNot = WhyNotWritable(file, Writing::Replaced);
  } else if (platform::KindOf(home) != PathKind::Folder) {
    // Asked before trying to make .cups, so that a missing home folder is named as the cause
    // instead of a failed attempt inside it.
    whyNot = "the home folder " + home + " is not there";
  } else if (const std::string error = platform::TryMakingFolderIn(home); !error.empty()) {
    whyNot = "user " + user + " cannot make the folder .cups in the home folder " + home + " (" + error + ")";
  }
  if (whyNot.empty()) {
    Ok(what);
  } else {
    Fail(what, whyNot + todo);
  }
}

}  // namespace check
