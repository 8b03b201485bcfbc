// The lines of quodex --check on standard output, one per check:
//   "ok   <what was checked>"
//   "FAIL <what was checked>: <what to do>"
#pragma once

#include <string>

namespace check {

void Ok(const std::string& what);
void Fail(const std::string& what, const std::string& todo);
// The FAIL lines written since the last ResetFailures().
int Failures();
void ResetFailures();

// `text` between double quotes.
std::string Q(const std::string& text);

}  // namespace check
