// quodex --check: every check a job depends on, made as the invoking user,
// changing nothing. One line per check on standard output:
//   "ok   <what was checked>"
//   "FAIL <what was checked>: <what to do>"
// A check that cannot be made says why and counts as a failure.
#pragma once

// Runs the checks (after InitGlobals and LoadSettings). True when all pass.
bool RunChecks();
