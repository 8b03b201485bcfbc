// The reader of the orientation lock's record on arbitrary file contents.
//
// Whatever a lock file holds (a torn write, a foreign file, bytes from a
// disk that went wrong), the reader answers a record or nothing, never
// crashes, and holds to its promises: a record names orientation 1 or 2 and
// a device line without a line feed; written out again it reads back the
// same; and what it read is exactly the text up to the first line feed.
#include <cstdint>
#include <string>
#include <string_view>

#include "quodex/printer/orientation_lock.h"
#include "tests/fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::optional<SwitchRecord> record = ParseSwitchRecord(text);
  if (!record) return 0;
  if (record->original != 1 && record->original != 2)
    fuzzsupport::Fail("a record with an orientation other than 1 or 2", std::to_string(record->original));
  if (record->device.empty() || record->device.find('\n') != std::string::npos)
    fuzzsupport::Fail("a record whose device line is empty or spans lines", record->device);
  const std::string written = SwitchRecordText(*record);
  if (written != text.substr(0, text.find('\n') + 1))
    fuzzsupport::Fail("the record is not the file's first line", written);
  const std::optional<SwitchRecord> again = ParseSwitchRecord(written);
  if (!again || again->original != record->original || again->device != record->device)
    fuzzsupport::Fail("a record written out does not read back", written);
  return 0;
}
