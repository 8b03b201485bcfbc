// A small LPD client (RFC 1179), as a mainframe sends a print file: "receive
// a printer job" for a queue, a control file naming the job and its one data
// file (format "l", printed as it is), then the data file.
#pragma once

#include <string>

namespace deploytest {

// Sends `data` as the file `name` to `queue` on 127.0.0.1:`port` as job
// number `job` (0..999), with `moreControl` (whole lines, e.g. "Lmvsprint\n",
// the banner request BSD clients send) in the control file before the data
// file's lines. Empty when the server took it, else what went wrong.
std::string SendLpdJob(int port, const std::string& queue, int job, const std::string& name,
                       const std::string& data, const std::string& moreControl = "");

}  // namespace deploytest
