/*
 * Keeps one list of end-of-program work and empties it before stdio is flushed and the process
 * exits.
 */
#include "platform/exit.h"

#include <cstdio>
#include <cstdlib>
#include <vector>

namespace platform {
namespace {

std::vector<std::function<void()>>& Work() {
  static std::vector<std::function<void()>> work;
  return work;
}

}  // namespace

void AtProgramEnd(std::function<void()> work) { Work().push_back(std::move(work)); }

void RunProgramEndWork() {
  auto& work = Work();
  while (!work.empty()) {
    auto w = std::move(work.back());
    // Removed before it runs, so work registered by w itself is run next.
    work.pop_back();
    try {
      w();
    } catch (...) {
    }
  }
}

void ExitProgram(int status) {
  RunProgramEndWork();
  std::fflush(nullptr);
  std::exit(status);
}

}  // namespace platform
