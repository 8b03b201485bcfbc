// How a job reads and writes the files it needs, asked as this user.
#pragma once

#include <string>

#include "platform/filesys.h"

namespace check {

// How a job writes a file: a profile is replaced by a file written beside
// the target of its links; the lock file is written in place, never through
// a link.
enum class Writing { Replaced, InPlace };

// The file a job writes for `file`: the end of its links when it is replaced.
std::string WrittenFile(const std::string& file, Writing writing);

// Whether this user can write `file` as a job writes it: the file itself
// when it is there, and its folder when the file is replaced or missing
// (then made there). "" when it can, else why not.
std::string WhyNotWritable(const std::string& file, Writing writing);

// Why this user cannot make a file in `folder` as a job makes one (a
// missing folder, a file in its place, no right to write there); "" when it
// can.
std::string WhyNoFileIn(const std::string& folder);

// An ok line when this user can read `file` (or it is not there, and
// `whenMissing` says what then), else a FAIL line.
void CheckReadable(const std::string& what, const std::string& file, const std::string& whenMissing);
// An ok line when this user can write `file` as a job writes it, else a FAIL
// line saying why and `why` the job needs it.
void CheckWritable(const std::string& what, const std::string& file, const std::string& why, Writing writing);

using platform::FolderOf;

}  // namespace check
