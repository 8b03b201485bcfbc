// The Debian packages as `cmake --build build --target package` makes them,
// built by cpack into a folder of their own.
#pragma once

#include <string>

#include "tests/support/support.h"

namespace deploytest {

struct Packages {
  Packages();
  testsupport::TempDir out;
  std::string base, setup;  // quodex_<version>_<arch>.deb, quodex-setup_...
  std::string log;          // cpack's output
  int status = -1;          // cpack's exit status
};

}  // namespace deploytest
