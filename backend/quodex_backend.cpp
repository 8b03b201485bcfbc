// quodex - the CUPS backend that hands each job to the Quodex print formatter.
//
// Device URI: quodex:<spool folder>[?program=<path of the quodex program>]
//   e.g.  lpadmin -p mainframe -E -v quodex:/var/spool/quodex -m raw
//
// cupsd starts it once per job: `quodex job-id user title copies options
// [file]`, the job's data in the file or on standard input, DEVICE_URI in the
// environment. Without arguments it prints its discovery line (backend(7)).
//
// Each document of the job is spooled into the spool folder under its name
// (job_args.h) whole or not at all, and Quodex runs on it as the print
// service, without a display; its report lines go to CUPS as INFO: lines and
// the outcome decides how the job ends, by the kind of Quodex's exit status
// (quodex/job/exit_status.h):
//   printed            -> CUPS_BACKEND_OK (exit status 9 with a WARNING: line)
//   a fault of the file -> CUPS_BACKEND_CANCEL: the job ends cancelled with
//                         Quodex's report, the file stays in the spool folder,
//                         the queue goes on with the next job
//   a fault of the server, the program ended by a signal, or a status the
//   table does not know -> CUPS_BACKEND_RETRY: the job stays with CUPS and is
//                         tried again later; the spooled file is printed then,
//                         never spooled twice
// A job that cannot even start (the URI, the spool folder, the program, the
// service user) ends with CUPS_BACKEND_FAILED, and the queue's error policy
// applies. The job's record (spool.h) makes a job that cupsd runs again print
// each document exactly once.
//
// Who the job runs as: cupsd runs a backend as lp with group lp only. This
// backend is installed root's with mode 0700, so cupsd starts it as root; its
// first act is to become lp with all of lp's groups (group quodex among
// them), and it never runs anything as root. Started by any other user it
// runs as that user.
#include <cups/backend.h>
#include <fcntl.h>
#include <grp.h>
#include <linux/close_range.h>
#include <nss.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "backend/job_args.h"
#include "backend/run_program.h"
#include "backend/spool.h"
#include "backend/trusted_program.h"
#include "platform/filesys.h"
#include "quodex/job/exit_status.h"

extern char** environ;

namespace {

using namespace backend;

constexpr const char* SERVICE_USER = "lp";
constexpr const char* SERVICE_HOME = "/var/lib/quodex";  // the CUPS driver keeps lp's lpoptions there
constexpr int MAX_DOCUMENTS = 999;

int Fail(int status, const std::string& why) {
  std::fprintf(stderr, "ERROR: %s\n", why.c_str());
  return status;
}

// lp with all of lp's groups, for good: no way back to root. The groups
// come from the group file (/etc/group, where the package puts lp into
// group quodex), not from every source the system's group database lists:
// a system user is in no network directory's group, and the other sources
// cost a job more than the rest of its switch (systemd's, for one, loads a
// module and asks its user-record services in every job).
bool BecomeServiceUser(std::string& why) {
  ::__nss_configure_lookup("group", "files");
  const passwd* pw = ::getpwnam(SERVICE_USER);
  if (pw == nullptr) {
    why = std::string("there is no user ") + SERVICE_USER + " to run the job as";
    return false;
  }
  const uid_t uid = pw->pw_uid;
  const gid_t gid = pw->pw_gid;
  if (uid == 0) {
    why = std::string("the user ") + SERVICE_USER + " is root; jobs never run as root";
    return false;
  }
  uid_t ru, eu, su;
  gid_t rg, eg, sg;
  if (::initgroups(SERVICE_USER, gid) != 0 || ::setresgid(gid, gid, gid) != 0 ||
      ::setresuid(uid, uid, uid) != 0 || ::getresuid(&ru, &eu, &su) != 0 || ::getresgid(&rg, &eg, &sg) != 0 ||
      ru != uid || eu != uid || su != uid || rg != gid || eg != gid || sg != gid || ::setuid(0) == 0) {
    why = std::string("cannot switch to user ") + SERVICE_USER + ": " + std::strerror(errno);
    return false;
  }
  return true;
}

std::string Digits(const char* text) {
  std::string digits;
  for (const char* c = text; *c != '\0'; ++c)
    if (*c >= '0' && *c <= '9') digits += *c;
  return digits;
}

// The sizes of the job's documents as cupsd keeps them (its request folder
// holds d<job>-<document> files), when it hands more than one of them over
// one after the other on standard input: that is how the documents are told
// apart. Empty for one document, or when they cannot be told apart
// (compressed documents reach the backend larger than they are kept).
std::vector<off_t> DocumentSizes(const std::string& jobId) {
  const char* root = std::getenv("CUPS_REQUESTROOT");
  if (root == nullptr || jobId.empty() || jobId.size() > 9) return {};
  std::vector<off_t> sizes;
  for (int n = 1; n <= MAX_DOCUMENTS; ++n) {
    char name[64];
    std::snprintf(name, sizeof name, "/d%05d-%03d", std::atoi(jobId.c_str()), n);
    const std::string path = root + std::string(name);
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) break;
    unsigned char magic[2] = {0, 0};
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    const bool compressed = fd >= 0 && ::read(fd, magic, 2) == 2 && magic[0] == 0x1f && magic[1] == 0x8b;
    if (fd >= 0) ::close(fd);
    if (compressed) return {};
    sizes.push_back(st.st_size);
  }
  return sizes.size() > 1 ? sizes : std::vector<off_t>{};
}

// The environment Quodex runs with: this one without a display, HOME the
// service's folder when it may write there.
std::vector<std::string> ProgramEnvironment() {
  const bool serviceHome = ::access(SERVICE_HOME, W_OK | X_OK) == 0;
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    if (entry.starts_with("DISPLAY=") || entry.starts_with("WAYLAND_DISPLAY=") ||
        entry.starts_with("QT_QPA_PLATFORM=") || (serviceHome && entry.starts_with("HOME=")))
      continue;
    env.push_back(entry);
  }
  if (serviceHome) env.push_back(std::string("HOME=") + SERVICE_HOME);
  return env;
}

struct Job {
  Job() = default;
  ~Job() {
    if (in > STDIN_FILENO) ::close(in);
  }
  Job(const Job&) = delete;
  Job& operator=(const Job&) = delete;

  std::string id, title;
  std::vector<std::string> documentNames;
  std::string program;
  std::vector<std::string> environment;
  SpoolFolder spool;
  int in = STDIN_FILENO;     // the job's data: standard input, or the file cupsd names
  std::vector<off_t> sizes;  // one per document when there are several
  std::string faults;        // the reports of documents not printed for a fault of theirs
};

enum class Outcome { Printed, FileFault, Retry, Failed, Cancelled };

std::string DocumentLabel(const Job& job, int number, int count) {
  return count > 1
             ? "document " + std::to_string(number) + " of " + std::to_string(count) + " of job " + job.id
             : "job " + job.id;
}

// A document an earlier run delivered to the printer, and was cut off
// before it ended (killed, or stopped by a fault after the delivery): it is
// not printed again, and its file waits without its post-printing action.
Outcome DeliveredBefore(Job& job, int number, const std::string& label, const std::string& name) {
  std::string why;
  if (!job.spool.Note("printed " + std::to_string(number) + " " + name, why))
    std::fprintf(stderr, "WARNING: %s\n", why.c_str());
  const std::string path = job.spool.PathOf(name);
  struct stat st {};
  const std::string file = ::lstat(path.c_str(), &st) == 0
                               ? "; the file stays as " + path + " without its post-printing action"
                               : "";
  std::fprintf(stderr,
               "WARNING: %s was printed by a run that did not end as it should; not printed again%s\n",
               label.c_str(), file.c_str());
  return Outcome::Printed;
}

// Quodex's exit status told to CUPS, and the record brought up to date.
Outcome Report(Job& job, int number, int count, const std::string& name, const ProgramRun& run) {
  const std::string label = DocumentLabel(job, number, count);
  const std::string path = job.spool.PathOf(name);
  const std::string report = run.last.empty() ? "no report" : run.last;
  const ExitStatusRow* row = run.signal == 0 ? FindExitStatus(run.status) : nullptr;
  const ExitKind kind = row != nullptr ? row->kind : ExitKind::ServerFault;
  std::string why;
  if (kind == ExitKind::Printed) {
    if (!job.spool.Note("printed " + std::to_string(number) + " " + name, why))
      std::fprintf(stderr, "WARNING: %s\n", why.c_str());
    if (run.status == EXIT_POST_PRINT_FAILED)
      std::fprintf(stderr, "WARNING: printed %s, but the post-printing action failed: %s\n", path.c_str(),
                   report.c_str());
    else
      std::fprintf(stderr, "INFO: printed %s\n", path.c_str());
    return Outcome::Printed;
  }
  // Ended by a signal or a fault after the document went to the printer:
  // printed, whatever the status says.
  if (job.spool.Delivered(number)) return DeliveredBefore(job, number, label, name);
  if (StopRequested()) {
    std::fprintf(stderr, "ERROR: %s cancelled; the file stays as %s\n", label.c_str(), path.c_str());
    return Outcome::Cancelled;
  }
  const std::string status =
      run.signal != 0  ? "the program was ended by signal " + std::to_string(run.signal)
      : row != nullptr ? "exit status " + std::to_string(run.status) + ": " + std::string(row->reason)
                       : "exit status " + std::to_string(run.status) + ", not one the program knows";
  if (kind == ExitKind::FileFault) {
    if (!job.spool.Note("kept " + std::to_string(number) + " " + name, why))
      std::fprintf(stderr, "WARNING: %s\n", why.c_str());
    const std::string message = (count > 1 ? label + " " : "") + "not printed (" + status + "): " + report +
                                "; the file stays as " + path;
    std::fprintf(stderr, "ERROR: %s\n", message.c_str());
    job.faults += (job.faults.empty() ? "" : "; ") + message;
    return Outcome::FileFault;
  }
  std::fprintf(
      stderr,
      "ERROR: not printed now (%s): %s; %s stays with CUPS and is tried again, the file waits as %s\n",
      status.c_str(), report.c_str(), label.c_str(), path.c_str());
  return Outcome::Retry;
}

// A document the record says was printed or refused before: not again.
std::optional<Outcome> DoneBefore(Job& job, int number, const std::string& label, off_t size) {
  const DocRecord done = job.spool.Document(number);
  if (done.state != DocState::Printed && done.state != DocState::Kept) return std::nullopt;
  Drain(job.in, size);
  std::fprintf(stderr, "INFO: %s was %s before as %s; not printed again\n", label.c_str(),
               done.state == DocState::Printed ? "printed" : "refused", job.spool.PathOf(done.name).c_str());
  if (done.state == DocState::Kept)
    job.faults += (job.faults.empty() ? "" : "; ") + label + " was not printed";
  return done.state == DocState::Printed ? Outcome::Printed : Outcome::FileFault;
}

// The document's file in `spooled`: found spooled by an earlier run, else
// spooled now. An outcome when the document ends here.
std::optional<Outcome> SpoolDocument(Job& job, int number, const std::string& name, const std::string& label,
                                     off_t size, std::string& spooled) {
  const DocRecord done = job.spool.Document(number);
  std::string why;
  if (job.spool.FindSpooled(number, name, spooled)) {
    Drain(job.in, size);
    std::fprintf(stderr, "INFO: %s spooled before as %s\n", label.c_str(), job.spool.PathOf(spooled).c_str());
    return std::nullopt;
  }
  if (done.state == DocState::Spooled) {
    // Quodex keeps a file it did not print under its name: a spooled file
    // gone from there was printed and then renamed or deleted (by a run the
    // record did not hear the end of), or taken away by hand.
    Drain(job.in, size);
    if (!job.spool.Note("printed " + std::to_string(number) + " " + done.name, why))
      std::fprintf(stderr, "WARNING: %s\n", why.c_str());
    std::fprintf(
        stderr,
        "INFO: %s was spooled as %s, which is gone (printed and renamed or deleted); not printed again\n",
        label.c_str(), job.spool.PathOf(done.name).c_str());
    return Outcome::Printed;
  }
  bool dataEnded = false;
  if (!job.spool.Spool(number, job.in, size, name, spooled, dataEnded, why)) {
    Drain(job.in, -1);
    if (StopRequested()) {
      Fail(0, label + " cancelled before it was spooled");
      return Outcome::Cancelled;
    }
    Fail(0, why + " (" + label + "; nothing was spooled, the job is tried again)");
    return Outcome::Retry;
  }
  std::fprintf(stderr, "INFO: %s spooled as %s\n", label.c_str(), job.spool.PathOf(spooled).c_str());
  return std::nullopt;
}

// Quodex on the spooled file `spooled`, unless the job was cancelled or an
// earlier run delivered it already.
Outcome PrintSpooled(Job& job, int number, int count, const std::string& label, const std::string& spooled) {
  if (StopRequested()) {
    Fail(0, label + " cancelled; the file stays as " + job.spool.PathOf(spooled));
    return Outcome::Cancelled;
  }
  if (job.spool.Delivered(number)) return DeliveredBefore(job, number, label, spooled);
  std::vector<std::string> environment = job.environment;
  // The record takes Quodex's mark; a release of Quodex that knows no record
  // writes the file beside it instead.
  environment.push_back("QUODEX_DELIVERY_MARK=" + job.spool.DeliveryMark(number));
  if (const std::string record = job.spool.DeliveryRecord(); !record.empty())
    environment.push_back("QUODEX_DELIVERY_RECORD=" + record);
  // The record's notes go to disk while Quodex starts; it takes the
  // printer only once they are there, and not at all when they cannot be.
  std::string flushWhy;
  const ProgramRun run = RunProgram(job.program, job.spool.PathOf(spooled), environment,
                                    [&] { return job.spool.FlushNotes(flushWhy); });
  if (!flushWhy.empty()) std::fprintf(stderr, "ERROR: %s\n", flushWhy.c_str());
  if (!run.started) {
    Fail(0, run.why + "; the file waits as " + job.spool.PathOf(spooled));
    return Outcome::Failed;
  }
  return Report(job, number, count, spooled, run);
}

// One document: spooled (or found spooled by an earlier run), then printed.
Outcome PrintDocument(Job& job, int number, int count) {
  const std::string name = DocumentName(job.title, job.documentNames, number, count, job.id);
  const off_t size = count > 1 && number < count ? job.sizes[static_cast<size_t>(number - 1)] : -1;
  const std::string label = DocumentLabel(job, number, count);
  if (const auto outcome = DoneBefore(job, number, label, size)) return *outcome;
  std::string spooled;
  if (const auto outcome = SpoolDocument(job, number, name, label, size, spooled)) return *outcome;
  return PrintSpooled(job, number, count, label, spooled);
}

int PrintJob(Job& job) {
  const int count = job.sizes.empty() ? 1 : static_cast<int>(job.sizes.size());
  bool fileFault = false;
  for (int number = 1; number <= count; ++number) {
    switch (PrintDocument(job, number, count)) {
      case Outcome::Printed: break;
      case Outcome::FileFault: fileFault = true; break;
      case Outcome::Retry: Drain(job.in, -1); return CUPS_BACKEND_RETRY;
      case Outcome::Failed: Drain(job.in, -1); return CUPS_BACKEND_FAILED;
      case Outcome::Cancelled: Drain(job.in, -1); return CUPS_BACKEND_CANCEL;
    }
  }
  if (!fileFault) return CUPS_BACKEND_OK;
  // The job's state message names every document that was not printed.
  if (count > 1) std::fprintf(stderr, "ERROR: %s\n", job.faults.c_str());
  return CUPS_BACKEND_CANCEL;
}

// Everything a job needs before its data is read; false with `why` (the
// job cannot start at all).
bool PrepareJob(Job& job, int argc, char** argv, std::string& why) {
  const char* uriText = std::getenv("DEVICE_URI");
  const DeviceUri uri = ParseDeviceUri(uriText != nullptr ? uriText : "", why);
  if (uri.spool.empty() || !job.spool.Open(uri.spool, why)) return false;
  job.program = uri.program.empty() ? QUODEX_BACKEND_PROGRAM : uri.program;
  if (std::string untrusted = WhyProgramIsNotTrusted(job.program); !untrusted.empty()) {
    why = "the Quodex program " + job.program + " is not run: " + untrusted;
    return false;
  }
  if (::access(job.program.c_str(), X_OK) != 0) {
    why = "the Quodex program " + job.program + " is missing or cannot be run";
    return false;
  }
  job.id = Digits(argv[1]);
  job.title = argv[3];
  const auto options = ParseJobOptions(argv[5]);
  for (const auto& [name, value] : options)
    if (name == "document-name-supplied") job.documentNames.push_back(value);
  const std::string key = JobKey(options, job.id);
  char host[256] = "";
  ::gethostname(host, sizeof host - 1);
  const std::string base = key.empty() ? "run-" + std::string(host) + "-" + std::to_string(::getpid())
                                       : job.id + "-" + KeyHash(key);
  if (!job.spool.LoadRecord(base, key, why)) return false;
  job.spool.SweepOldRecords();
  if (argc == 7) {
    job.in = ::open(argv[6], O_RDONLY | O_CLOEXEC);
    if (job.in < 0) {
      why = "cannot read the job's file " + std::string(argv[6]) + ": " + std::strerror(errno);
      return false;
    }
  } else {
    job.sizes = DocumentSizes(job.id);
  }
  job.environment = ProgramEnvironment();
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 1) {
    std::puts("direct quodex \"Unknown\" \"Quodex print formatter (spool folder)\"");
    return CUPS_BACKEND_OK;
  }
  if (argc < 6 || argc > 7) {
    std::fputs("Usage: quodex job-id user title copies options [file]\n", stderr);
    return CUPS_BACKEND_FAILED;
  }
  // What cupsd leaves open (the back and side channels) stays out of Quodex.
  ::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
  HandleStopSignals();
  std::string why;
  if (::geteuid() == 0 && !BecomeServiceUser(why)) return Fail(CUPS_BACKEND_FAILED, why);
  // What the job makes is the service's and the group's to read, nobody
  // else's (the program takes the same rule on itself).
  const mode_t inherited = ::umask(0);
  ::umask(inherited | platform::PRIVATE_FILES_UMASK);
  Job job;
  if (!PrepareJob(job, argc, argv, why)) {
    if (argc == 6) Drain(STDIN_FILENO, -1);
    return Fail(CUPS_BACKEND_FAILED, why);
  }
  return PrintJob(job);
}
