/*
 * Prepares the process, then runs the job.
 */
#include "platform/filesys.h"
#include "platform/memory.h"
#include "platform/progdir.h"
#include "quodex/job/job.h"

int main(int argc, char** argv) {
  platform::SetHeapForOneJob();
  platform::KeepNewFilesPrivate();
  // Must precede RunJob, which reads it back.
  platform::SetCommandLine(argc, argv);
  RunJob();
}
