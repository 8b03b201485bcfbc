/*
 * Prints the ok and FAIL lines to standard output and counts the FAIL ones in a single
 * function-local static, which Failures reads and ResetFailures sets to zero.
 */
#include "quodex/check/report.h"

#include <cstdio>

namespace check {
namespace {

int& FailureCount() {
  static int failures = 0;
  return failures;
}

}  // namespace

void Ok(const std::string& what) { std::printf("ok   %s\n", what.c_str()); }

void Fail(const std::string& what, const std::string& todo) {
  ++FailureCount();
  std::printf("FAIL %s: %s\n", what.c_str(), todo.c_str());
}

int Failures() { return FailureCount(); }
void ResetFailures() { FailureCount() = 0; }

std::string Q(const std::string& text) { return "\"" + text + "\""; }

}  // namespace check
