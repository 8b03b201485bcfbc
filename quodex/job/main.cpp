#include "platform/progdir.h"
#include "quodex/job/exit_status.h"
#include "quodex/job/job.h"

int main(int argc, char** argv) {
  platform::SetCommandLine(argc, argv);
  platform::RequireProgramDirectory(EXIT_NO_PROGRAM_FOLDER);
  RunJob();
}
