// The directory search behind file-existence and size queries.
//
// Regular files match; directories, devices and other special files do not;
// a name starting with "." counts as hidden and does not match. "*" and "?"
// match as usual in the last path element. Both "/" and "\" separate
// directories.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

struct FoundFile {
  std::string path;
  std::uint64_t size = 0;
};

// The first match in directory order, or nothing.
std::optional<FoundFile> FindFirstFile(const std::string& pattern);

// Position of the last "/" or "\" in `path`, or npos.
std::size_t LastSeparator(const std::string& path);

// A DOS-style name in this system's form: each "\" becomes "/", so that
// "ARCHIVE\LAST.TXT" names LAST.TXT in the folder ARCHIVE.
std::string SystemPath(std::string_view name);

// True when `name` begins with a DOS drive ("C:\", "c:"): no such drive
// exists here.
bool NamesADrive(std::string_view name);

}  // namespace platform
