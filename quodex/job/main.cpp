#include "platform/filesys.h"
#include "platform/progdir.h"
#include "quodex/job/job.h"

int main(int argc, char** argv) {
  platform::KeepNewFilesPrivate();
  platform::SetCommandLine(argc, argv);
  RunJob();
}
