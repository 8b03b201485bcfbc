#include "platform/default_printer.h"

#include <algorithm>
#include <cctype>

#include "platform/cups_server.h"
#include "platform/profile.h"

namespace platform {
namespace {

// An invalid substring request (a negative length or start), as the comma
// arithmetic of the split can make one.
struct InvalidSubstring {};

// The first `length` characters of `s`.
std::string_view Left(std::string_view s, long length) {
  if (length < 0) throw InvalidSubstring{};
  return s.substr(0, static_cast<std::size_t>(std::min<long>(length, static_cast<long>(s.size()))));
}

// The characters from the 1-based position `start` to the end.
std::string_view Mid(std::string_view s, long start) {
  if (start < 1) throw InvalidSubstring{};
  if (start > static_cast<long>(s.size())) return {};
  return s.substr(static_cast<std::size_t>(start - 1));
}

// `length` characters from the 1-based position `start`.
std::string_view Mid(std::string_view s, long start, long length) {
  if (length < 0) throw InvalidSubstring{};
  return Mid(s, start).substr(0, static_cast<std::size_t>(length));
}

// The 1-based position of the first comma in `s`, 0 if none.
long FirstComma(std::string_view s) {
  const auto p = s.find(',');
  return p == std::string_view::npos ? 0 : static_cast<long>(p) + 1;
}

constexpr const char* PDF_PRINTER_DEVICE = "PDF Printer,PDFPRINT,PDF:";

}  // namespace

bool SplitDeviceLine(std::string_view line, std::string& device, std::string& driver, std::string& port) {
  try {
    const long p1 = FirstComma(line);
    const long p2 = FirstComma(Mid(line, p1 + 1)) + p1 + 1;
    device = Left(line, p1 - 1);
    driver = Mid(line, p1 + 1, p2 - p1 - 2);
    port = Mid(line, p2);
    return true;
  } catch (const InvalidSubstring&) {
    return false;
  }
}

std::string SystemDefaultDevice() {
  const std::optional<std::string> queue = cups::DefaultDestination();
  return queue ? *queue + ",CUPS,CUPS:" : PDF_PRINTER_DEVICE;
}

std::optional<std::string> DefaultDeviceLine() {
  ProfileLookup found = LookupProfileValue("windows", "device", WinIniPath());
  if (found.unreadable) return std::nullopt;
  std::string line = found.value ? std::move(*found.value) : SystemDefaultDevice();
  if (line.size() > DEVICE_LINE_MAX) line.resize(DEVICE_LINE_MAX);
  return line;
}

bool DefaultPrinter(std::string& device, std::string& driver, std::string& port) {
  const std::optional<std::string> line = DefaultDeviceLine();
  if (!line || line->empty()) return false;
  return SplitDeviceLine(*line, device, driver, port);
}

std::string DriverFileName(const std::string& driver) {
  std::string tail = driver.size() >= 4 ? driver.substr(driver.size() - 4) : driver;
  for (char& c : tail) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return tail == ".DRV" ? driver : driver + ".DRV";
}

}  // namespace platform
