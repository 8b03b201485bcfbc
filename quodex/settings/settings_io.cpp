/*
 * Loads the settings variables from the profile file at IniPath and saves them back, one key at a
 * time. Each read or write runs inside Guarded, so a failing key does not stop the ones after it.
 * Loading passes the text through the converters of settings.cpp or the FromText functions here;
 * saving uses their counterparts, so what is written can be read back. IniPath must be set before
 * either runs. SaveSettings gathers failures in a SaveOutcome, whereas LoadSettings reports none.
 */
#include "quodex/settings/settings_io.h"

#include <cerrno>
#include <functional>
#include <string>

#include "platform/profile.h"
#include "quodex/settings/settings.h"

namespace {

constexpr int BUFFER_LENGTH = 200;

// One guarded step: whatever goes wrong inside it is dropped.
void Guarded(const std::function<void()>& step) {
  try {
    step();
  } catch (...) {
  }
}

// The buffer starts as blanks, and the returned count cuts the unused rest away. Values are
// therefore limited by BUFFER_LENGTH.
std::string ReadKey(const std::string& section, const char* key, const std::string& def) {
  std::string buffer(BUFFER_LENGTH, ' ');
  int n = GetPrivateProfileString(section, key, def, buffer.data(), BUFFER_LENGTH - 1, IniPath);
  return buffer.substr(0, static_cast<size_t>(n));
}

// The default stands in for a missing key, not for a bad value: "abc" converts to 0, and "70000"
// does not fit, so the field keeps what it held before the load.
void ReadIntegerKey(const std::string& section, const char* key, const std::string& def,
                    std::int16_t& field) {
  Guarded([&] { ReadInteger(ReadKey(section, key, def), field); });
}

void ReadMarginKey(const std::string& section, const char* key, float& field) {
  Guarded([&] { ReadSingle(ReadKey(section, key, "0.5"), field); });
}

// The whole text has to match apart from letter case; "2" or "on" counts as no.
bool IsYes(const std::string& text) {
  const std::string up = UpperCase(text);
  return up == "1" || up == "YES" || up == "TRUE";
}

// One write of a save, counted in `outcome`.
void WriteKey(SaveOutcome& outcome, const std::string& section, const char* key, const std::string& value) {
  ++outcome.writes;
  // Cleared so that an error left by an earlier call is not taken for this write's.
  errno = 0;
  bool written = false;
  // A write that throws leaves `written` false and so counts as failed, like one that returns
  // false.
  Guarded([&] { written = WritePrivateProfileString(section, key, value, IniPath); });
  if (written) return;
  // Only the first failure stores its errno; later ones just raise the count.
  if (outcome.failed++ == 0) outcome.error = errno;
}

// A key that older installations do not have: written only when its value
// is not the default or the key is in the file already, so that a save
// leaves such a file as it would have left it before the key existed.
void WriteOptionalKey(SaveOutcome& outcome, const std::string& section, const char* key,
                      const std::string& value, const std::string& def) {
  bool found = false;
  Guarded([&] {
    // The file is consulted only when the value is the default. If it holds "ASA" and the setting
    // is now "None", the key is found and must be overwritten, or the next load would bring "ASA"
    // back.
    if (value == def) platform::ReadProfileValue(section, key, IniPath, &found);
  });
  if (value != def || found) WriteKey(outcome, section, key, value);
}

const char* CarriageControlText(std::int16_t value) { return value == CARRIAGE_ASA ? "ASA" : "None"; }

// The number itself cannot be written for UTF-8: CODE_PAGE_UTF8 is 8, and CodePageFromText does
// not accept "8". A value outside the list is saved as "437".
const char* CodePageText(std::int16_t value) {
  switch (value) {
    case CODE_PAGE_850: return "850";
    case CODE_PAGE_1252: return "1252";
    case CODE_PAGE_UTF8: return "UTF-8";
    default: return "437";
  }
}

}  // namespace

// An empty result lets a caller tell an unknown text from a real "None", which LoadSettings then
// treats alike.
std::optional<std::int16_t> CarriageControlFromText(std::string_view text) {
  const std::string up = UpperCase(text);
  if (up == "ASA") return CARRIAGE_ASA;
  if (up == "NONE") return CARRIAGE_NONE;
  return std::nullopt;
}

std::optional<std::int16_t> CodePageFromText(std::string_view text) {
  const std::string up = UpperCase(text);
  if (up == "437") return CODE_PAGE_437;
  if (up == "850") return CODE_PAGE_850;
  if (up == "1252") return CODE_PAGE_1252;
  if (up == "UTF-8") return CODE_PAGE_UTF8;
  return std::nullopt;
}

void LoadSettings() {
  // Every key from one version of the file, which is looked at once.
  const platform::ProfileSnapshot oneLook;
  for (int i = 0; i < static_cast<int>(Layouts.size()); ++i) {
    LayoutSettings& layout = Layouts[i];
    const std::string section = "Font" + std::to_string(i + 1);
    // Indexed by layout, like `maxima`, so both need another entry if Layouts grows.
    static const char* const sizes[] = {"8", "7", "6"};
    static const char* const maxima[] = {"100", "150", "0"};
    const std::string orientation = std::to_string(i == 0 ? DMORIENT_PORTRAIT : DMORIENT_LANDSCAPE);

    Guarded([&] { layout.FontName = FixedFontName(ReadKey(section, "Name", "Courier New")); });
    ReadIntegerKey(section, "Size", sizes[i], layout.FontSize);
    ReadIntegerKey(section, "Bold", "0", layout.Bold);
    ReadIntegerKey(section, "Orientation", orientation, layout.Orientation);
    ReadIntegerKey(section, "Maximum Line Size", maxima[i], layout.MaxLineSize);
    ReadMarginKey(section, "Left Margin", layout.LeftMargin);
    ReadMarginKey(section, "Top Margin", layout.TopMargin);
    ReadMarginKey(section, "Bottom Margin", layout.BottomMargin);
    Guarded([&] {
      // Set before the read, so a read that throws leaves 0 here, where the other layout fields
      // would keep their old value.
      layout.DiscardBlanks = 0;
      if (IsYes(ReadKey(section, "Discard Blanks at Top", "NO"))) layout.DiscardBlanks = 1;
    });
  }
  Guarded([] {
    const std::string action = UpperCase(ReadKey("File Processing", "Post-Printing Action", "RENAME"));
    // A missing key means rename, but an unknown text means no action. That is how the saved "No
    // action" reads back: it matches neither word.
    PostPrintAction = action == "RENAME" ? ACTION_RENAME : action == "DELETE" ? ACTION_DELETE : ACTION_NONE;
  });
  Guarded([] { RenamedFileName = ReadKey("File Processing", "Renamed File Name", DEFAULT_RENAMED_FILE); });
  // The mainframe's line format; a value not listed reads as the default, so
  // a job never fails on it.
  Guarded([] {
    CarriageControl = CarriageControlFromText(ReadKey("File Processing", "Carriage Control", "None"))
                          .value_or(CARRIAGE_NONE);
  });
  Guarded([] {
    CodePage = CodePageFromText(ReadKey("File Processing", "Code Page", "437")).value_or(CODE_PAGE_437);
  });
  // SaveSettings does not write this key, so a save leaves the file's value alone.
  Guarded([] { DebugMode = IsYes(ReadKey("Development", "Debug", "0")) ? 1 : 0; });
}

SaveOutcome SaveSettings() {
  SaveOutcome outcome;
  for (int i = 0; i < static_cast<int>(Layouts.size()); ++i) {
    const LayoutSettings& layout = Layouts[i];
    const std::string section = "Font" + std::to_string(i + 1);
    // The padding stays out of the file; FixedFontName adds it again on loading.
    WriteKey(outcome, section, "Name", TrimTrailingBlanks(layout.FontName));
    WriteKey(outcome, section, "Size", std::to_string(layout.FontSize));
    WriteKey(outcome, section, "Bold", std::to_string(layout.Bold));
    WriteKey(outcome, section, "Orientation", std::to_string(layout.Orientation));
    WriteKey(outcome, section, "Maximum Line Size", std::to_string(layout.MaxLineSize));
    // Margins are stored in tenths, so 0.25 in memory is 0.3 after the next load.
    WriteKey(outcome, section, "Left Margin", FormatMargin(layout.LeftMargin));
    WriteKey(outcome, section, "Top Margin", FormatMargin(layout.TopMargin));
    WriteKey(outcome, section, "Bottom Margin", FormatMargin(layout.BottomMargin));
    WriteKey(outcome, section, "Discard Blanks at Top", layout.DiscardBlanks == 1 ? "TRUE" : "FALSE");
  }
  WriteKey(outcome, "File Processing", "Post-Printing Action",
           PostPrintAction == ACTION_RENAME   ? "Rename"
           : PostPrintAction == ACTION_DELETE ? "Delete"
                                              : "No action");
  // With another action the name is not written, and one already in the file stays there for
  // later.
  if (PostPrintAction == ACTION_RENAME)
    WriteKey(outcome, "File Processing", "Renamed File Name", RenamedFileName);
  WriteOptionalKey(outcome, "File Processing", "Carriage Control", CarriageControlText(CarriageControl),
                   "None");
  WriteOptionalKey(outcome, "File Processing", "Code Page", CodePageText(CodePage), "437");
  return outcome;
}
