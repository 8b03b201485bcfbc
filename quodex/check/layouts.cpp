// The layouts and the other settings a job reads.
#include <vector>

#include "platform/print/pdf_font.h"
#include "platform/print/printdev.h"
#include "platform/profile.h"
#include "quodex/check/checks.h"
#include "quodex/check/report.h"
#include "quodex/job/input_scan.h"
#include "quodex/settings/settings_io.h"

namespace check {
namespace {

// The top of std::int16_t, which is the type ChooseLayout takes. The counter in CheckLineWidths is
// 32 bits wide so that it can step past this value and end the loop.
constexpr std::int16_t LONGEST_LINE = 32767;
constexpr const char* FILE_PROCESSING = "File Processing";

// One [File Processing] key whose value a job reads as one of a few known
// ones, and as the default when it is none of them.
void CheckKnownValue(const char* key, std::optional<std::int16_t> (*known)(std::string_view),
                     const std::string& values, const std::string& def) {
  bool found = false;
  const std::string value = platform::ReadProfileValue(FILE_PROCESSING, key, IniPath, &found);
  const std::string where = " ([" + std::string(FILE_PROCESSING) + "] " + key + " in " + IniPath + ")";
  // A key that is there with an empty value is reported like a missing one, as the default.
  if (!found || value.empty()) {
    Ok(std::string(key) + " " + def + ", the default" + where);
  } else if (known(value)) {
    Ok(std::string(key) + " " + value + where);
  } else {
    Fail(std::string(key) + " " + Q(value) + where,
         "not one of " + values + ", so every job reads it as " + def +
             ": write one of them there, or choose one in the setup dialog "
             "(File Processing)");
  }
}

}  // namespace

void CheckFonts() {
  for (std::size_t i = 0; i < Layouts.size(); ++i) {
    const LayoutSettings& layout = Layouts[i];
    const std::string face = TrimTrailingBlanks(layout.FontName);
    // Only the value 1 asks for bold; any other number is checked and reported as normal.
    const bool bold = layout.Bold == 1;
    const std::string what = "layout " + std::to_string(i + 1) + " font " + Q(face) + " " +
                             std::to_string(layout.FontSize) + " pt " + (bold ? "bold" : "normal");
    const std::string todo =
        "; choose another font for layout " + std::to_string(i + 1) + " in the setup dialog";
    // Zero and negative sizes fail, while the maximum itself passes. The font is not looked up
    // after a bad size, so each layout gets one line.
    if (!(layout.FontSize > 0 && layout.FontSize <= platform::MAX_FONT_SIZE)) {
      Fail(what, "the print device takes sizes above 0 up to " +
                     std::to_string(static_cast<int>(platform::MAX_FONT_SIZE)) + " points" + todo);
      continue;
    }
    const platform::pdf::FontFace* resolved = platform::pdf::ResolveFont(face, bold);
    if (resolved == nullptr) {
      Fail(what,
           "not accepted by the print device: no installed face of that name or its substitute (fc-list "
           "lists them)" +
               todo);
      continue;
    }
    Ok(what + ": " + resolved->file);
  }
}

void CheckOrientations() {
  for (std::size_t i = 0; i < Layouts.size(); ++i) {
    const std::int16_t orientation = Layouts[i].Orientation;
    // A valid orientation writes no ok line, so this check stays silent when all layouts are in
    // order.
    if (orientation == DMORIENT_PORTRAIT || orientation == DMORIENT_LANDSCAPE) continue;
    const std::string layout = std::to_string(i + 1);
    // Layouts count from 0 and the settings from 1: index 1 is reported as layout 2, with its key
    // in [Font2].
    Fail("layout " + layout + " orientation " + std::to_string(orientation) + " ([Font" + layout +
             "] Orientation in " + IniPath + ")",
         "neither 1 (portrait) nor 2 (landscape), which no printer takes: choose one for layout " + layout +
             " in the setup dialog");
  }
}

void CheckFileProcessing() {
  // The last two arguments are only text for the report. The parser decides what is accepted, so a
  // value added there must be added to this list too.
  CheckKnownValue("Carriage Control", CarriageControlFromText, "None, ASA", "None");
  CheckKnownValue("Code Page", CodePageFromText, "437, 850, 1252, UTF-8", "437");
}

// The line widths each layout takes, as ChooseLayout chooses: every layout
// must take some width from 1 to the longest line a job measures.
void CheckLineWidths() {
  struct Range {
    // Widths start at 1, so a `from` of 0 marks a layout that no width has chosen.
    std::int32_t from = 0, to = 0;
  };
  std::vector<Range> ranges(Layouts.size());
  // Every width is tried through ChooseLayout instead of working the ranges out from the Maximum
  // Line Size values, so the report follows the rule itself if that changes.
  for (std::int32_t width = 1; width <= LONGEST_LINE; ++width) {
    const auto chosen = static_cast<std::size_t>(ChooseLayout(static_cast<std::int16_t>(width)));
    // The cast turns a negative result into a huge index, so this one test skips every result that
    // is not a layout.
    if (chosen >= ranges.size()) continue;
    // Widths rise, so the first hit fixes `from` and each later hit moves `to`. If layout 1 is
    // chosen for 1 to 80 and layout 2 for the rest, the text reads "layout 1: 1 to 80, layout 2:
    // 81 and wider".
    if (ranges[chosen].from == 0) ranges[chosen].from = width;
    ranges[chosen].to = width;
  }
  std::string taken, never;
  for (std::size_t i = 0; i < ranges.size(); ++i) {
    const Range& r = ranges[i];
    const std::string name = "layout " + std::to_string(i + 1);
    if (r.from == 0) {
      never += (never.empty() ? "" : ", ") + name + " (Maximum Line Size " +
               std::to_string(Layouts[i].MaxLineSize) + ")";
      continue;
    }
    taken += (taken.empty() ? "" : ", ") + name + ": " + std::to_string(r.from) +
             (r.to == LONGEST_LINE ? " and wider" : " to " + std::to_string(r.to));
  }
  if (never.empty()) {
    Ok("line widths: " + taken);
  } else {
    Fail("line widths: " + never + " can never be chosen",
         "give the layouts rising Maximum Line Size values, 0 (no limit) only for the last one, in the setup "
         "dialog (now: " +
             taken + ")");
  }
}

void CheckDebugSwitch() {
  // Any value other than 0 counts as on.
  if (DebugMode == 0) {
    Ok("Debug question off");
  } else {
    Fail("Debug question on ([Development] Debug in " + IniPath + ")",
         "a job without a terminal answers it No and prints nothing; no dialog has a Debug control: set "
         "Debug=0 in the [Development] section of " +
             IniPath);
  }
}

}  // namespace check
