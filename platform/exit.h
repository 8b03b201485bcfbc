// The end of the program: work registered here runs when the program ends
// (the last registered first), before the process exits.
#pragma once

#include <functional>

namespace platform {

void AtProgramEnd(std::function<void()> work);

// Runs the registered work, ignoring any error, and exits with `status`.
[[noreturn]] void ExitProgram(int status = 0);

// Runs the registered work without exiting (tests).
void RunProgramEndWork();

}  // namespace platform
