// What this user may do with a file or a folder, for the checks a job
// depends on. Each answer is found by trying as a job would and undoing the
// try at once: a file or folder made and removed again, a file opened and
// closed. Nothing is left behind and no file's contents change.
#pragma once

#include <string>

namespace platform {

// What stands at a path (links followed). Missing also when a part of the
// path is not a folder.
enum class PathKind { Missing, Folder, File, Other, Unreachable };

// The kind of `path`; `error` gets the system's text when it is Unreachable
// (a folder on the way that may not be searched, say).
PathKind KindOf(const std::string& path, std::string* error = nullptr);
// The kind of `path` itself: a link is Other.
PathKind OwnKindOf(const std::string& path, std::string* error = nullptr);

// Each of these is "" when the try succeeds, else the system's text of why
// not ("Permission denied").
//
// Opens the file for reading, then closes it.
std::string TryReading(const std::string& file);
// Opens the existing file for reading and writing (never through a link,
// never cut), then closes it.
std::string TryWriting(const std::string& file);
// Makes a hidden file in the folder and removes it: what a job needs to
// make a file there, replace one or rename one into it.
std::string TryMakingFileIn(const std::string& folder);
// Makes a hidden folder in the folder and removes it.
std::string TryMakingFolderIn(const std::string& folder);

// Whether nobody may write the file (no write bit at all).
bool NobodyMayWrite(const std::string& file);

// The kind of network file system that holds `path` ("NFS", "CIFS", "SMB2",
// "FUSE" ...), on which a lock one machine holds is not seen by another or
// is not kept; "" for a local one (and when it cannot be told).
std::string NetworkFileSystemOf(const std::string& path);

// The name of the user the program runs as ("uid N" when it has none).
std::string UserName();

}  // namespace platform
