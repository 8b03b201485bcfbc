// Profile (INI) functions with the Windows contract.
//
// Section and key names match without regard to letter case. A read gives the
// default only when the key is missing (an empty value is a value), cut to
// size - 1 characters, and answers the number of characters copied. A write
// replaces a value in its place, adds a missing key at the end of its section
// and a missing section at the end of the file, and creates a missing file;
// everything else in the file is kept as it was. Each write replaces the file
// atomically, so a crash never leaves a torn profile. A write that would
// give the file exactly the bytes it holds leaves it untouched and answers as
// the replace would (false where that would be refused: a read-only file, a
// folder that takes no new file). A write that fails answers false and
// leaves errno saying why (EACCES for a file nobody or not we may write).
//
// The file beneath:
// - A section name runs from "[" to the line's last "]". A UTF-8 byte-order
//   mark at the start is skipped on reading and kept on writing.
// - A write through a symbolic link replaces the link's target (created when
//   it is not there yet) and keeps the link; the new file keeps the old one's
//   mode, and its owner and group as far as the writer may give them.
// - A read-only file (no write permission for anyone, or not for us) is not
//   written, although the replace would only need its folder.
// - The temporary file is "<file>.<pid>.XXXXXX" beside the target. The first
//   write to a file in a process removes the temporary files of that pattern
//   whose writer no longer runs, and nothing else.
// - Each file is parsed once and kept while its device, inode, size and
//   modification time (ns) stay the same; every read checks them, so a change
//   by another process between two reads is seen.
#pragma once

#include <optional>
#include <string>
#include <string_view>

int GetPrivateProfileString(std::string_view section, std::string_view key, std::string_view defaultText,
                            char* buffer, int size, const std::string& file);
bool WritePrivateProfileString(std::string_view section, std::string_view key, std::string_view value,
                               const std::string& file);

namespace platform {

// While one lives, each profile file is looked at once: the reads after the
// first take what the file held then, so that a burst of reads (the
// settings loaded at start) sees one version of the file and costs one
// look at it instead of one a key. Writes still start from the file as it
// is. Snapshots nest; the outermost one ends it.
class ProfileSnapshot {
 public:
  ProfileSnapshot();
  ~ProfileSnapshot();
  ProfileSnapshot(const ProfileSnapshot&) = delete;
  ProfileSnapshot& operator=(const ProfileSnapshot&) = delete;
};

// WIN.INI, the platform's own profile, lies in the program folder. Its
// name as a driver's device-mode request names it, and its full path:
// beside the program, or in `folder` (a driver module's own, which is the
// program folder too).
constexpr const char* WIN_INI = "WIN.INI";
std::string WinIniPath();
std::string WinIniPath(const std::string& folder);

// Where the PDF printer puts its documents: "Output Folder" in its section
// `section` ("<device>,<port>") of `profile`; "~" and a relative path start
// at the home folder; default ~/PDF.
std::string PdfOutputFolder(std::string_view section, const std::string& profile);

// One value of a profile file: nothing when the file, its section or the
// key is missing; `unreadable` when the file exists but cannot be read.
struct ProfileLookup {
  std::optional<std::string> value;
  bool unreadable = false;
};
ProfileLookup LookupProfileValue(std::string_view section, std::string_view key, const std::string& file);

// One value as a std::string, uncut ("" when missing); `found` says whether
// the key was present.
std::string ReadProfileValue(std::string_view section, std::string_view key, const std::string& file,
                             bool* found = nullptr);

// The file a write of the profile `path` goes to: `path` itself, or the file
// at the end of its links (which need not exist yet). Nothing for a loop of
// links.
std::optional<std::string> ProfileWriteTarget(const std::string& path);

}  // namespace platform
