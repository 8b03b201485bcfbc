// The CUPS driver's edit of the user's lpoptions: only the queue's
// "orientation-requested", nothing else.
//
// libcups's own writer (cupsSetDests) rewrites the whole file from what it
// read: it drops comments, reorders the lines, and records the default
// destination of that moment, so that a later `lpadmin -d` no longer reaches
// the user. Here the file is edited as text instead: every other line stays
// byte for byte, the queue's line keeps its other options, and the file is
// replaced atomically (platform::ReplaceFile: a temporary file beside it,
// then rename; one left by a killed writer is removed by the next).
//
// Switching away from the orientation in effect leaves a note in the file,
// a comment line libcups skips:
//   #quodex-switched <queue> <1|2> [<the queue's line as it was>]
// with the orientation the queue had and its line before the switch
// (nothing when it had none). Storing that orientation again puts the line
// back exactly, so a reverse orientation (5, 6) or an orientation that came
// from the printer's own default is restored as it was, and the note goes.
// A file that this leaves empty is removed.
#pragma once

#include <cstdint>
#include <string>

namespace cupsdrv {

// The lpoptions file that holds this user's options, the one libcups reads
// last and writes (also for root): HOME/.cups/lpoptions (the home folder from
// the password file when HOME is not set), else the system's
// (CUPS_SERVERROOT/lpoptions, by default /etc/cups/lpoptions).
std::string UsersLpoptions();

// The lock file of the queue's orientation: "quodex-<queue>.lock" (the
// queue's name in small letters, made a safe file name) beside the
// lpoptions file `lpoptions`, whose folder is made (0700, as libcups makes
// ~/.cups) when missing. Empty when the folder cannot be made.
std::string QueueLockFile(const std::string& lpoptions, const std::string& queue);

// Makes `wanted` (DMORIENT_PORTRAIT or DMORIENT_LANDSCAPE) the queue's
// orientation in the lpoptions file `path`, `current` being the orientation
// in effect now. Nothing is written when the two are alike and no switch is
// noted. Jobs on two queues of one user may store at once: the edit (read,
// change, replace) holds a lock of its own, "quodex-lpoptions.lock" beside
// the file. False when the file cannot be read or written (a read-only file
// is not written).
bool StoreQueueOrientation(const std::string& path, const std::string& queue, std::int16_t current,
                           std::int16_t wanted);

}  // namespace cupsdrv
