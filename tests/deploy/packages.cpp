/*
 * Runs cpack on the finished build, then composes both package paths from version and architecture
 * without looking on disk, so only status tells whether packing worked.
 */
#include "tests/deploy/packages.h"

#include "tests/support/print_helpers.h"

namespace deploytest {

using printtest::Quote;
using printtest::Shell;

Packages::Packages() {
  log = Shell("cd " + Quote(out.path()) + " && cpack -G DEB --config " +
                  Quote(std::string(QUODEX_BUILD_DIR) + "/CPackConfig.cmake") + " -B " + Quote(out.path()),
              &status, true);
  const std::string arch = Shell("dpkg --print-architecture");
  // Drops the line end that would otherwise land in the file names: "amd64\n" becomes "amd64";
  // with no newline, npos keeps the whole text.
  const std::string a = arch.substr(0, arch.find('\n'));
  base = out / ("quodex_" QUODEX_VERSION "_" + a + ".deb");
  setup = out / ("quodex-setup_" QUODEX_VERSION "_" + a + ".deb");
}

}  // namespace deploytest
