#include "platform/progdir.h"
#include "quodex/job/job.h"

int main(int argc, char** argv) {
  platform::SetCommandLine(argc, argv);
  RunJob();
}
