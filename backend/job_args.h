// What cupsd hands the quodex backend for one job: the device URI, the job's
// options (argv[5]), its identity, and the names its documents are spooled
// under.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace backend {

// quodex:<spool folder>[?program=<path>]; quodex:///path names /path too.
struct DeviceUri {
  std::string spool;
  std::string program;  // empty: the installed program
};

// The URI taken apart, or empty `spool` with `why` set.
DeviceUri ParseDeviceUri(const std::string& uri, std::string& why);

// The option text cupsd passes as argv[5]: name=value pairs separated by
// blanks, a backslash taking the next character as it is. A name may come
// more than once (document-name-supplied, one per document).
std::vector<std::pair<std::string, std::string>> ParseJobOptions(std::string_view text);

// What tells this job apart from every other job of every server, also when
// cupsd runs it again after a restart: its job-uuid, else its id with the
// printer, the server's configuration folder, the host and the time the job
// was made. Empty when the options carry neither (a backend run by hand),
// and then the job has no record.
std::string JobKey(const std::vector<std::pair<std::string, std::string>>& options, const std::string& jobId);

// 16 hexadecimal digits of a 64-bit hash (FNV-1a) of `key`: the job's
// record is named by it.
std::string KeyHash(const std::string& key);

// A job title made a file name of the spool folder: letters, digits, ".",
// "-" and "_" are kept, any other byte becomes "_", at most 200 bytes, a
// leading "." becomes "_" (Quodex does not see hidden files), and an empty
// name becomes "job<id>".
std::string SafeFileName(std::string_view title, const std::string& jobId);

// `name` with "-<n>" before its extension (n > 0), or `name` itself (n 0).
std::string NumberedName(const std::string& name, int n);

// The name of document `number` (1, 2 ...) of a job of `count` documents:
// each document's own name when the job has several and cupsd names every
// one (document-name-supplied, as cups-lpd passes each data file's name);
// otherwise the title for the first and "<stem>-doc<number><ext>" for the
// others.
std::string DocumentName(const std::string& title, const std::vector<std::string>& documentNames, int number,
                         int count, const std::string& jobId);

}  // namespace backend
