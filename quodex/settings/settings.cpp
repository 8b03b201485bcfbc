/*
 * Holds the settings in program-wide variables and converts them from and to profile text.
 * ReadInteger and ReadSingle both parse through ReadNumber, check the range before narrowing the
 * value, and touch their result only on success. FormatMargin and TrimTrailingBlanks work the
 * other way, for saving.
 */
#include "quodex/settings/settings.h"

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "platform/rounding.h"

std::array<LayoutSettings, 3> Layouts;
std::int16_t PostPrintAction = 0;
std::string RenamedFileName;
std::int16_t DebugMode = 0;
std::int16_t CarriageControl = CARRIAGE_NONE;
std::int16_t CodePage = CODE_PAGE_437;
std::string IniPath;
std::int16_t SetupSaved = VB_FALSE;
std::int16_t FileProcAccepted = VB_FALSE;
std::int16_t MarginsAccepted = VB_FALSE;

void ResetSettingsModel() {
  // Fresh layouts get their blank names from the member initialisers. IniPath is not reset, so a
  // load can follow.
  Layouts = {};
  PostPrintAction = 0;
  RenamedFileName.clear();
  DebugMode = 0;
  CarriageControl = CARRIAGE_NONE;
  CodePage = CODE_PAGE_437;
  SetupSaved = FileProcAccepted = MarginsAccepted = VB_FALSE;
}

std::string FixedFontName(std::string_view text) {
  std::string name(text.substr(0, FONT_NAME_LENGTH));
  name.resize(FONT_NAME_LENGTH, ' ');
  return name;
}

std::string TrimTrailingBlanks(std::string_view text) {
  size_t end = text.find_last_not_of(' ');
  return end == std::string_view::npos ? std::string() : std::string(text.substr(0, end + 1));
}

std::string UpperCase(std::string_view text) {
  std::string up(text);
  for (char& c : up)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  return up;
}

double ReadNumber(std::string_view text) {
  // Collect the number's characters, skipping blanks, then convert.
  std::string num;
  size_t i = 0;
  auto skip = [&] {
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  };
  auto digits = [&] {
    size_t n = 0;
    // Blanks are skipped between digits too, so "1 2.5" reads as 12.5.
    for (skip(); i < text.size() && text[i] >= '0' && text[i] <= '9'; skip()) {
      num += text[i++];
      ++n;
    }
    return n;
  };
  skip();
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) num += text[i++];
  size_t mantissa = digits();
  if (i < text.size() && text[i] == '.') {
    num += text[i++];
    mantissa += digits();
  }
  if (mantissa == 0) return 0.0;
  // A "d" exponent is passed on as "e", the form strtod knows: "3d2" gives 300. An exponent
  // without digits is dropped, so "5e" reads as 5.
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E' || text[i] == 'd' || text[i] == 'D')) {
    std::string exp = "e";
    size_t save = i++;
    skip();
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) exp += text[i++];
    size_t before = exp.size();
    skip();
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
      exp += text[i++];
      skip();
    }
    if (exp.size() > before)
      num += exp;
    else
      i = save;
  }
  return std::strtod(num.c_str(), nullptr);
}

bool ReadInteger(std::string_view text, std::int16_t& result) {
  const double v = ReadNumber(text);
  if (!std::isfinite(v)) return false;
  const double r = platform::RoundHalfEven(v);
  // The check follows the rounding: 32767.4 becomes 32767 and fits, while 32767.5 becomes 32768
  // and is refused.
  if (r < -32768.0 || r > 32767.0) return false;
  result = static_cast<std::int16_t>(r);
  return true;
}

bool ReadSingle(std::string_view text, float& result) {
  const double v = ReadNumber(text);
  // Tested before the cast, because converting a double beyond the float range is undefined.
  if (!std::isfinite(v) || std::fabs(v) > FLT_MAX) return false;
  result = static_cast<float>(v);
  return true;
}

std::string FormatMargin(float value) {
  // A margin of 0.25 becomes 2.5, then 3, and is written as "0.3".
  double tenths = platform::RoundHalfAway(static_cast<double>(value) * 10.0);  // half away from zero
  if (tenths == 0) tenths = 0;                                                 // no "-0.0"
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.1f", tenths / 10.0);
  return buf;
}
