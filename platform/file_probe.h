// What this user may do with a file or a folder, for the checks a job
// depends on: asked of the system, changing nothing.
#pragma once

#include <string>

namespace platform {

// What stands at a path (links followed).
enum class PathKind { Missing, Folder, File, Other, Unreachable };

// The kind of `path`; `error` gets the system's text when it is Unreachable
// (a folder on the way that may not be searched, say).
PathKind KindOf(const std::string& path, std::string* error = nullptr);
// The kind of `path` itself: a link is Other.
PathKind OwnKindOf(const std::string& path, std::string* error = nullptr);

// Whether this user may read the file, write it, or make and remove entries
// in the folder.
bool CanRead(const std::string& file);
bool CanWrite(const std::string& file);
bool CanWriteIn(const std::string& folder);
// Whether nobody may write the file (no write bit at all).
bool NobodyMayWrite(const std::string& file);

// The name of the user the program runs as ("uid N" when it has none).
std::string UserName();

}  // namespace platform
