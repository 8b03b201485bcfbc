// Times the input scan on one file:
//
//   scan_bench [--code-page=437|850|1252|UTF-8] [--asa] [--read] FILE [RUNS]
//
// Without --read: GetLongestLine, the job's first pass; prints the longest
// line and the median time in seconds. With --read: a whole pass of
// ReadTextLine (each line read and converted, as the printing pass reads
// it); prints the number of lines and the median time. --code-page and
// --asa set the sender's settings as [File Processing] "Code Page" and
// "Carriage Control" would (default: 437, no carriage control).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/files.h"
#include "quodex/job/input_scan.h"
#include "quodex/settings/settings.h"

namespace {

// Lines of `name` read through the reader, as the printing pass reads them.
long ReadPass(const char* name) {
  const std::int16_t n = platform::FreeFile();
  platform::OpenForInput(n, name, INPUT_BUFFER_SIZE);
  platform::InputFile& file = platform::InputFileAt(n);
  std::string line;
  line.reserve(1024);
  char terminator = 0;
  long lines = 0;
  while (!file.AtEnd()) {
    ReadTextLineInto(file, line, terminator);
    ++lines;
  }
  platform::CloseFile(n);
  return lines;
}

bool SetCodePage(const char* name) {
  const struct {
    const char* name;
    std::int16_t page;
  } pages[] = {
      {"437", CODE_PAGE_437}, {"850", CODE_PAGE_850}, {"1252", CODE_PAGE_1252}, {"UTF-8", CODE_PAGE_UTF8}};
  for (const auto& p : pages)
    if (std::strcmp(name, p.name) == 0) {
      CodePage = p.page;
      return true;
    }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  bool read = false;
  int arg = 1;
  for (; arg < argc && std::strncmp(argv[arg], "--", 2) == 0; ++arg) {
    if (std::strncmp(argv[arg], "--code-page=", 12) == 0 && SetCodePage(argv[arg] + 12)) continue;
    if (std::strcmp(argv[arg], "--asa") == 0) {
      CarriageControl = CARRIAGE_ASA;
      continue;
    }
    if (std::strcmp(argv[arg], "--read") == 0) {
      read = true;
      continue;
    }
    argc = 0;  // an option not known: usage
  }
  if (arg >= argc) {
    std::fprintf(stderr, "usage: scan_bench [--code-page=437|850|1252|UTF-8] [--asa] [--read] FILE [RUNS]\n");
    return 2;
  }
  const char* file = argv[arg];
  const int runs = arg + 1 < argc ? std::max(1, std::atoi(argv[arg + 1])) : 5;
  std::vector<double> times;
  long result = 0;
  for (int i = 0; i < runs; ++i) {
    const auto t0 = std::chrono::steady_clock::now();
    result = read ? ReadPass(file) : GetLongestLine(file);
    times.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
  }
  std::sort(times.begin(), times.end());
  std::printf("%ld %.4f\n", result, times[times.size() / 2]);
}
