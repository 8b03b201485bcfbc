// The print job's work on one file without its orientation and
// post-printing steps: job_bench PROGRAM_DIR FILE. The program folder holds
// WIN.INI (naming the printer), quodex.INI and the driver module. Used by
// bench/run.sh for the steps of a job on their own.
#include <cstdio>

#include "platform/exit.h"
#include "platform/progdir.h"
#include "quodex/job/input_scan.h"
#include "quodex/job/page_output.h"
#include "quodex/settings/helpers.h"
#include "quodex/settings/settings.h"
#include "quodex/settings/settings_io.h"

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: job_bench PROGRAM_DIR FILE\n");
    return 2;
  }
  platform::OverrideProgramDirectory(argv[1], "quodex");
  InitGlobals();
  LoadSettings();
  const std::int32_t longest = GetLongestLine(argv[2]);
  const std::int16_t measured = static_cast<std::int16_t>(longest > 32767 ? 32767 : longest);
  const std::int16_t index = ChooseLayout(measured);
  const std::int16_t result = PrintFile(argv[2], index);
  platform::RunProgramEndWork();
  return result == VB_TRUE ? 0 : 1;
}
