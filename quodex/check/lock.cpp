// The orientation lock every job takes.
#include "quodex/check/checks.h"
#include "quodex/check/writing.h"
#include "quodex/printer/orientation_lock.h"

namespace check {

void CheckLock() {
  CheckWritable("orientation lock file", OrientationLockPath(IniPath),
                "every job takes the printer's orientation through it", Writing::InPlace);
}

}  // namespace check
