// The settings model: three page layouts, the post-printing action, the
// rename-to name and the development switch, as program-wide variables, and
// the profile file's value encodings.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/driver.h"  // DMORIENT_PORTRAIT, DMORIENT_LANDSCAPE: a layout's orientation

// 16-bit booleans: true is -1, false is 0.
constexpr std::int16_t VB_TRUE = -1;
constexpr std::int16_t VB_FALSE = 0;

constexpr std::int16_t ACTION_NONE = 0;
constexpr std::int16_t ACTION_RENAME = 1;
constexpr std::int16_t ACTION_DELETE = 2;
inline constexpr const char* DEFAULT_RENAMED_FILE = "SAVE_PRT.DAT";

// How the mainframe marks its lines ([File Processing] "Carriage Control").
constexpr std::int16_t CARRIAGE_NONE = 0;  // "None": every character is text
constexpr std::int16_t CARRIAGE_ASA = 1;   // "ASA": column 1 is the spacing control
// The sender's code page ([File Processing] "Code Page"): 437, 850, 1252, or
// CODE_PAGE_UTF8 for "UTF-8".
constexpr std::int16_t CODE_PAGE_437 = 437;
constexpr std::int16_t CODE_PAGE_850 = 850;
constexpr std::int16_t CODE_PAGE_1252 = 1252;
constexpr std::int16_t CODE_PAGE_UTF8 = 8;

// Width of the fixed FontName field.
constexpr std::size_t FONT_NAME_LENGTH = 100;

struct LayoutSettings {
  std::string FontName = std::string(FONT_NAME_LENGTH, ' ');  // always 100 characters
  std::int16_t FontSize = 0;
  std::int16_t Bold = 0;
  std::int16_t Orientation = 0;
  std::int16_t MaxLineSize = 0;
  float LeftMargin = 0;
  float TopMargin = 0;
  float BottomMargin = 0;
  std::int16_t DiscardBlanks = 0;
};

extern std::array<LayoutSettings, 3> Layouts;
extern std::int16_t PostPrintAction;
extern std::string RenamedFileName;
extern std::int16_t DebugMode;
extern std::int16_t CarriageControl;  // CARRIAGE_NONE or CARRIAGE_ASA
extern std::int16_t CodePage;         // one of the CODE_PAGE_ values
extern std::string IniPath;

// Dialog outcome flags (never stored).
extern std::int16_t SetupSaved;
extern std::int16_t FileProcAccepted;
extern std::int16_t MarginsAccepted;

// Puts every model variable back to its state before loading (numbers 0,
// texts empty, FontName all blanks).
void ResetSettingsModel();

// FontName handling: `text` padded with blanks or cut to 100 characters.
std::string FixedFontName(std::string_view text);
// The text without the blanks at its end.
std::string TrimTrailingBlanks(std::string_view text);

// Number reading: the decimal number at the start of `text` (optional sign,
// digits, optional "." and digits, optional exponent); blanks are skipped;
// anything else ends it; no number reads as 0.
double ReadNumber(std::string_view text);
// Integer reading: the number reading rounded half to even. False when the
// result does not fit 16 bits (the caller then keeps its old value).
bool ReadInteger(std::string_view text, std::int16_t& result);
// Number reading into a 32-bit float; false when it does not fit one.
bool ReadSingle(std::string_view text, float& result);
// Margin encoding: one digit after the point, rounded to the nearest tenth.
std::string FormatMargin(float value);
// Upper case (ASCII letters).
std::string UpperCase(std::string_view text);
