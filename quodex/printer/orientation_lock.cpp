/*
 * Converts a switch record to and from its line of lock-file text, and works out which lock file a
 * printer uses and how long to wait for it. OrientationSwitch::Take asks PrinterLockPath for the
 * path, then opens an OrientationLock there with the wait from OrientationLockWait.
 * SwitchRecordText and ParseSwitchRecord must change together, because a later job parses what a
 * killed one wrote. Text that does not parse counts as no record, so no orientation is put back
 * from it.
 */
#include "quodex/printer/orientation_lock.h"

#include <charconv>
#include <cstdlib>

#include "platform/default_printer.h"
#include "platform/driver.h"
#include "platform/filesys.h"
#include "platform/printer_driver.h"
#include "platform/profile.h"
#include "platform/progdir.h"
#include "quodex/settings/settings.h"

namespace {

constexpr std::string_view RECORD_HEAD = "switched original=";
constexpr std::string_view DEVICE_KEY = " device=";
constexpr long DEFAULT_WAIT_SECONDS = 60;
constexpr long MOST_WAIT_SECONDS = 3600;

}  // namespace

std::optional<SwitchRecord> ParseSwitchRecord(std::string_view text) {
  if (text.substr(0, RECORD_HEAD.size()) != RECORD_HEAD) return std::nullopt;
  const auto end = text.find('\n');
  if (end == std::string_view::npos) return std::nullopt;  // torn: never fully written
  text = text.substr(0, end);
  // The first match ends the number, so a later " device=" stays part of the device line. The head
  // does not contain the key, so the subtraction below cannot go negative. "switched original=2
  // device=A,B,C" gives number "2" and device "A,B,C".
  const auto key = text.find(DEVICE_KEY);
  if (key == std::string_view::npos) return std::nullopt;
  const std::string_view number = text.substr(RECORD_HEAD.size(), key - RECORD_HEAD.size());
  if (number != "1" && number != "2") return std::nullopt;
  SwitchRecord record;
  record.original = static_cast<std::int16_t>(number[0] - '0');
  record.device = std::string(text.substr(key + DEVICE_KEY.size()));
  if (record.device.empty()) return std::nullopt;
  return record;
}

std::string SwitchRecordText(const SwitchRecord& record) {
  // The newline comes last because the parser takes its absence as a torn write.
  return std::string(RECORD_HEAD) + std::to_string(record.original) + std::string(DEVICE_KEY) +
         record.device + "\n";
}

std::string OrientationLockPath(const std::string& iniPath) {
  // The folder the settings are written in, also when the profile's link
  // leads to a file that is not there yet.
  const std::string folder =
      platform::ResolvedPath(platform::FolderOf(platform::ProfileWriteTarget(iniPath).value_or(iniPath)));
  // For the root folder the "/" is dropped first, or the path would start with "//".
  return (folder == "/" ? std::string() : folder) + "/" + platform::ProgramBaseName() + ".lock";
}

std::optional<std::string> PrinterLockPath(const std::string& deviceLine, std::string& failure) {
  // A line that names no driver, a refused name, a missing or foreign driver
  // file: the orientation calls that follow tell what is wrong; the lock is
  // the program's meanwhile.
  std::string device, driver, port;
  if (!platform::SplitDeviceLine(deviceLine, device, driver, port)) return OrientationLockPath(IniPath);
  const platform::Module module = platform::LoadDriver(driver);
  const auto entry = module.entry<DEVICELOCKFILEPROC>(QDX_ENTRY_DEVICELOCKFILE);
  if (entry == nullptr) return OrientationLockPath(IniPath);
  char path[4096] = {};
  // On an error, whatever text the driver left in the buffer is added to the failure; the zeroed
  // buffer reads as empty if it left none.
  if (const std::int32_t rc = entry(device.c_str(), port.c_str(), nullptr, path, sizeof path); rc != 0) {
    failure = "printer \"" + device + "\" driver \"" + platform::DriverFileName(driver) +
              "\": its lock file cannot be had (error " + std::to_string(rc) + (path[0] ? ": " : "") + path +
              ")";
    return std::nullopt;
  }
  return std::string(path);
}

std::optional<SwitchRecord> ReadSwitchRecord(const std::string& path) {
  const std::optional<std::string> text = platform::ReadLockFile(path);
  return text ? ParseSwitchRecord(*text) : std::nullopt;
}

std::chrono::milliseconds OrientationLockWait() {
  long seconds = DEFAULT_WAIT_SECONDS;
  if (const char* v = std::getenv("QUODEX_LOCK_WAIT"); v && *v) {
    long n = 0;
    const char* end = v + std::char_traits<char>::length(v);
    // The whole value must be a number in range: "90" gives 90 seconds, while "90s", "-1" and
    // "3601" keep the default 60.
    if (auto [p, ec] = std::from_chars(v, end, n);
        ec == std::errc() && p == end && n >= 0 && n <= MOST_WAIT_SECONDS)
      seconds = n;
  }
  return std::chrono::seconds(seconds);
}

std::optional<SwitchRecord> OrientationLock::Record() const {
  const std::optional<std::string> text = lock_.Read();
  return text ? ParseSwitchRecord(*text) : std::nullopt;
}
