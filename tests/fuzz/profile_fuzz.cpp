// The profile reader and writer on arbitrary files.
//
// Input: "section|key|value|otherSection|otherKey" NUL file-bytes. The names
// are cut down to characters a name can hold. The harness reads the other
// key, writes the value, and holds the profile to its promises: the value
// reads back (blanks around it dropped), the other key reads as before unless
// it is the key written, and writing the same value again leaves the file
// as it was (line ends aside: a file that holds a CR LF is written with CR LF
// throughout).
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/profile.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

std::string Name(std::string_view raw, const char* fallback) {
  std::string name;
  for (char c : raw) {
    const unsigned char u = static_cast<unsigned char>(c);
    if ((u >= '0' && u <= '9') || (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || c == '_' || c == '.' ||
        c == '-' || (c == ' ' && !name.empty()))
      name += c;
  }
  while (!name.empty() && name.back() == ' ') name.pop_back();
  return name.empty() ? fallback : name;
}

std::string Value(std::string_view raw) {
  std::string value;
  for (char c : raw)
    if (static_cast<unsigned char>(c) >= 0x20 && static_cast<unsigned char>(c) < 0x7F) value += c;
  return value;
}

std::string Trimmed(std::string s) {
  std::size_t b = 0, e = s.size();
  while (b < e && (s[b] == ' ' || s[b] == '\t')) ++b;
  while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t')) --e;
  return s.substr(b, e - b);
}

// The text with every CR LF as LF.
std::string Unified(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i)
    if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')) out += text[i];
  return out;
}

bool SameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 32);
    if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 32);
    if (x != y) return false;
  }
  return true;
}

// The value of a key, or "\x01missing" when absent.
std::string Read(const std::string& section, const std::string& key, const std::string& file) {
  std::vector<char> buffer(8192);
  const int n = GetPrivateProfileString(section, key, "\x01missing", buffer.data(),
                                        static_cast<int>(buffer.size()), file);
  if (n < 0 || n >= static_cast<int>(buffer.size())) fuzzsupport::Fail("read answered a bad length");
  if (buffer[static_cast<std::size_t>(n)] != '\0') fuzzsupport::Fail("read left the text unterminated");
  return std::string(buffer.data(), static_cast<std::size_t>(n));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t nul = input.find('\0');
  const std::string_view head = input.substr(0, nul);
  const std::string_view body = nul == std::string_view::npos ? std::string_view() : input.substr(nul + 1);

  std::vector<std::string_view> fields;
  std::size_t pos = 0;
  while (fields.size() < 4) {
    const std::size_t bar = head.find('|', pos);
    if (bar == std::string_view::npos) break;
    fields.push_back(head.substr(pos, bar - pos));
    pos = bar + 1;
  }
  fields.push_back(head.substr(std::min(pos, head.size())));
  fields.resize(5);
  const std::string section = Name(fields[0], "Section");
  const std::string key = Name(fields[1], "Key");
  const std::string value = Value(fields[2]);
  const std::string otherSection = Name(fields[3], "Other");
  const std::string otherKey = Name(fields[4], "Name");

  const std::string file = fuzzsupport::Folder().Path("profile.ini");
  fuzzsupport::WriteFile(file, reinterpret_cast<const unsigned char*>(body.data()), body.size());

  const std::string otherBefore = Read(otherSection, otherKey, file);
  if (!WritePrivateProfileString(section, key, value, file))
    fuzzsupport::Fail("write refused a writable file");
  const std::string back = Read(section, key, file);
  if (back != Trimmed(value))
    fuzzsupport::Fail("the value written does not read back", "wrote [" + value + "] read [" + back + "]");
  const bool sameKey = SameName(section, otherSection) && SameName(key, otherKey);
  if (!sameKey && Read(otherSection, otherKey, file) != otherBefore)
    fuzzsupport::Fail("a write changed another key", otherSection + "/" + otherKey);

  const std::string once = Unified(fuzzsupport::ReadFile(file));
  if (!WritePrivateProfileString(section, key, value, file)) fuzzsupport::Fail("second write refused");
  if (Unified(fuzzsupport::ReadFile(file)) != once)
    fuzzsupport::Fail("writing the same value again changed the file");
  return 0;
}
