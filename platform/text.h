// Small text helpers the platform's parts share.
#pragma once

#include <string_view>

namespace platform {

// Whether `a` and `b` are the same apart from the letter case of A-Z, as
// names of sections, keys and modules are compared.
constexpr bool EqualNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 32);
    if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 32);
    if (x != y) return false;
  }
  return true;
}

}  // namespace platform
