// Profile (INI) functions with the Windows contract.
//
// Section and key names match without regard to letter case. A read gives the
// default only when the key is missing (an empty value is a value), cut to
// size - 1 characters, and answers the number of characters copied. A write
// replaces a value in its place, adds a missing key at the end of its section
// and a missing section at the end of the file, and creates a missing file;
// everything else in the file is kept as it was. Each write replaces the file
// atomically, so a crash never leaves a torn profile.
#pragma once

#include <optional>
#include <string>
#include <string_view>

int GetPrivateProfileString(std::string_view section, std::string_view key,
                            std::string_view defaultText, char* buffer, int size,
                            const std::string& file);
bool WritePrivateProfileString(std::string_view section, std::string_view key,
                               std::string_view value, const std::string& file);

namespace platform {

// Full path of WIN.INI.
std::string WinIniPath();

// One value of a profile file: nothing when the file, its section or the
// key is missing; `unreadable` when the file exists but cannot be read.
struct ProfileLookup {
  std::optional<std::string> value;
  bool unreadable = false;
};
ProfileLookup LookupProfileValue(std::string_view section, std::string_view key, const std::string& file);

// One value as a std::string, uncut ("" when missing); `found` says whether
// the key was present.
std::string ReadProfileValue(std::string_view section, std::string_view key,
                             const std::string& file, bool* found = nullptr);

}  // namespace platform
