/*
 * Lays out a throwaway server for the deployment tests, runs the backend against it and watches
 * what becomes of the jobs. A Server must exist before a backend or queue uses its folders, since
 * its constructor fills them and sets their ownership. Jobs takes one snapshot of a queue from the
 * scheduler; AwaitJobs repeats it until a condition or a deadline is met, and Named picks a job
 * out of the result. ProcessesOf reads the kernel's process table instead, and SmallDisk puts a
 * size limit on an output folder.
 */
#include "tests/deploy/deploy_fixture.h"

#include <cups/cups.h>
#include <dirent.h>
#include <pwd.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <thread>

#include "tests/support/print_helpers.h"

namespace deploytest {

using namespace std::chrono_literals;

std::string Listing(int lines, int width) {
  std::string text;
  for (int i = 0; i < lines; ++i) {
    std::string line = "LINE " + std::to_string(i + 1) + " ";
    while (static_cast<int>(line.size()) < width) line += static_cast<char>('A' + line.size() % 26);
    text += line + "\r\n";
  }
  return text;
}

// Without root the owner stays as it is and no failure is reported; only a chown that root tried
// and failed counts.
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
  // Giving away a folder does not change the files in it, so the two profiles are handed over by
  // name, once they exist.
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
  // env -i drops the test's own environment, so the backend sees only PATH and what the caller
  // passes.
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

// Every job of `queue`, by IPP Get-Jobs.
std::vector<Job> Jobs(const std::string& queue) {
  ipp_t* request = ippNewRequest(IPP_OP_GET_JOBS);
  const std::string uri = "ipp://localhost/printers/" + queue;
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri.c_str());
  // Without this the scheduler lists only unfinished jobs, and a completed one would vanish from
  // the result.
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "which-jobs", nullptr, "all");
  const char* wanted[] = {"job-id", "job-name", "job-state", "job-printer-state-message"};
  ippAddStrings(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", 4, nullptr, wanted);
  // cupsDoRequest frees the request; the response is freed below. No response gives an empty list,
  // the same as an empty queue.
  ipp_t* response = cupsDoRequest(CUPS_HTTP_DEFAULT, request, "/");
  std::vector<Job> jobs;
  Job job;
  for (ipp_attribute_t* a = response ? ippFirstAttribute(response) : nullptr; a;
       a = ippNextAttribute(response)) {
    const char* name = ippGetName(a);
    if (name == nullptr) {  // the end of one job's group
      // A group without a job-id, such as the operation attributes that open the response, is
      // dropped.
      if (job.id) jobs.push_back(job);
      job = Job{};
      continue;
    }
    const std::string n = name;
    if (n == "job-id") job.id = ippGetInteger(a, 0);
    if (n == "job-name") job.name = ippGetString(a, 0, nullptr);
    if (n == "job-state") job.state = ippGetInteger(a, 0);
    if (n == "job-printer-state-message") job.message = ippGetString(a, 0, nullptr);
  }
  // No separator need follow the last group, so its job is added here.
  if (job.id) jobs.push_back(job);
  ippDelete(response);
  return jobs;
}

// Waits (a bounded while) until `queue` holds `count` jobs, all finished
// when `finished`.
std::vector<Job> AwaitJobs(const std::string& queue, size_t count, bool finished) {
  const auto deadline = std::chrono::steady_clock::now() + 120s;
  for (;;) {
    auto jobs = Jobs(queue);
    bool done = jobs.size() >= count;
    // Cancelled and aborted jobs count as finished too, so callers check the state themselves.
    for (const auto& j : jobs)
      if (finished && j.state < IPP_JSTATE_CANCELED) done = false;
    // At the deadline the latest snapshot is returned even if the condition is unmet.
    if (done || std::chrono::steady_clock::now() > deadline) return jobs;
    std::this_thread::sleep_for(50ms);
  }
}

// The result points into the caller's vector, which must outlive it.
const Job* Named(const std::vector<Job>& jobs, const std::string& file) {
  for (const auto& j : jobs)
    if (j.name == file || j.name.ends_with("/" + file)) return &j;
  return nullptr;
}

std::vector<int> ProcessesOf(const std::string& path) {
  std::vector<int> pids;
  DIR* proc = opendir("/proc");
  while (const dirent* e = proc ? readdir(proc) : nullptr) {
    // Entries that are not processes give 0 and are skipped; a process that has just ended fails
    // in readlink.
    const int pid = std::atoi(e->d_name);
    char exe[4096];
    const ssize_t n =
        pid > 0 ? readlink(("/proc/" + std::string(e->d_name) + "/exe").c_str(), exe, sizeof exe) : -1;
    if (n > 0 && std::string(exe, static_cast<size_t>(n)) == path) pids.push_back(pid);
  }
  if (proc) closedir(proc);
  return pids;
}

SmallDisk::SmallDisk(const std::string& folder, const std::string& size) : folder_(folder) {
  const passwd* lp = getpwnam("lp");
  if (getuid() != 0 || lp == nullptr) {
    why_ = "mounting a tmpfs needs root and the user lp";
    return;
  }
  // The mount hides the folder beneath, with its owner and mode, so lp's ownership is set again
  // here.
  const std::string options =
      "size=" + size + ",mode=0755,uid=" + std::to_string(lp->pw_uid) + ",gid=" + std::to_string(lp->pw_gid);
  mounted_ = mount("quodex-test", folder.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) == 0;
  if (!mounted_) why_ = "cannot mount a tmpfs on " + folder + ": " + std::strerror(errno);
}

SmallDisk::~SmallDisk() {
  // MNT_DETACH takes the mount away even while a process still has files open on it.
  if (mounted_) umount2(folder_.c_str(), MNT_DETACH);
}

bool SmallDisk::Resize(const std::string& size) {
  // A remount sets the flags anew, so they are repeated.
  return mount("quodex-test", folder_.c_str(), "tmpfs", MS_REMOUNT | MS_NOSUID | MS_NODEV,
               ("size=" + size).c_str()) == 0;
}

}  // namespace deploytest
