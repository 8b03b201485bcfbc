// A CUPS backend that only copies its input to a file: the floor of what a
// queue costs (bench/chain.sh). Device URI copy:<folder>; each job's data
// goes to <folder>/<job id>, whole: written as .<job id>.part and renamed
// when complete, so that the benchmark sees the job's end by its output.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

int main(int argc, char** argv) {
  if (argc == 1) {
    std::puts("direct copy \"Unknown\" \"Copy to a file (benchmark)\"");
    return 0;
  }
  const char* uri = std::getenv("DEVICE_URI");
  if (argc < 6 || uri == nullptr || std::strncmp(uri, "copy:", 5) != 0) {
    std::fputs("ERROR: copy:<folder> expected\n", stderr);
    return 1;
  }
  const int in = argc == 7 ? open(argv[6], O_RDONLY) : 0;
  const std::string folder = std::string(uri + 5);
  const std::string path = folder + "/" + argv[1];
  const std::string part = folder + "/." + argv[1] + ".part";
  const int out = open(part.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (in < 0 || out < 0) {
    std::fprintf(stderr, "ERROR: cannot copy to %s\n", path.c_str());
    return 1;
  }
  char buffer[65536];
  ssize_t n;
  while ((n = read(in, buffer, sizeof buffer)) > 0)
    if (write(out, buffer, static_cast<size_t>(n)) != n) return 1;
  return n == 0 && close(out) == 0 && rename(part.c_str(), path.c_str()) == 0 ? 0 : 1;
}
