// A small LPD client (RFC 1179), as a mainframe sends a print file: "receive
// a printer job" for a queue, a control file naming the job and its data
// files (format "l", printed as it is; each with its own N line), then the
// data files.
#pragma once

#include <string>
#include <vector>

namespace deploytest {

// Sends `data` as the file `name` to `queue` on 127.0.0.1:`port` as job
// number `job` (0..999), with `moreControl` (whole lines, e.g. "Lmvsprint\n",
// the banner request BSD clients send) in the control file before the data
// file's lines. Empty when the server took it, else what went wrong.
std::string SendLpdJob(int port, const std::string& queue, int job, const std::string& name,
                       const std::string& data, const std::string& moreControl = "");

// One job of several data files (a mainframe's datasets), the job named
// `title` (J line), each file by its own name (N line).
struct LpdFile {
  std::string name, data;
};
std::string SendLpdJob(int port, const std::string& queue, int job, const std::string& title,
                       const std::vector<LpdFile>& files, const std::string& moreControl = "");

}  // namespace deploytest
