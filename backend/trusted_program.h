// Whether the backend may run a program as the print service: only a program
// that root owns and no one else may write, reached through folders (every
// one up to /) and links that only root may change.
#pragma once

#include <string>

namespace backend {

// Empty when `path` is such a program; otherwise what is wrong with it.
//
// Each element of the path is looked at with lstat, links followed one at a
// time (their targets checked the same way): every folder belongs to root
// and neither its group nor others may write it, except a folder with the
// sticky bit (as /tmp), in which only an entry's owner may rename or remove
// it, so an element of root's in it stays as it is; every link belongs to
// root; the program is a regular file of root's that neither its group nor
// others may write.
std::string WhyProgramIsNotTrusted(const std::string& path);

}  // namespace backend
