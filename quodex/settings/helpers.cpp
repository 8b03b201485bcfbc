/*
 * Builds the texts and file paths used across the program and asks before edits are lost.
 * InitGlobals has to run before settings are loaded or saved, since both use its IniPath.
 * ConfirmDiscardChanges also depends on it, through NL.
 */
#include "quodex/settings/helpers.h"

#include "platform/dirsearch.h"
#include "platform/msgbox.h"
#include "platform/progdir.h"
#include "quodex/settings/settings.h"

std::string NL;
std::string QUOTE;
std::string FORMFEED;
std::string HelpFilePath;

void InitGlobals() {
  NL = std::string(1, '\n') + '\r';
  QUOTE = "\"";
  FORMFEED = "\f";
  std::string dir = platform::ProgramDirectory();
  if (dir.empty() || dir.back() != '/') dir += '/';
  IniPath = dir + platform::ProgramBaseName() + ".INI";
  HelpFilePath = dir + platform::ProgramBaseName() + ".HLP";
}

std::string DirectoryOf(const std::string& path) {
  const std::size_t p = platform::LastSeparator(path);
  std::string dir = p == std::string::npos ? path : path.substr(0, p + 1);
  if (!dir.empty() && dir.back() != '/' && dir.back() != '\\') dir += '/';
  return dir;
}

void SetBusyPointer(std::int16_t busy) {
  if (busy == 0 || busy == 1) SetScreenPointer(busy);
}

std::int16_t ConfirmDiscardChanges(std::int16_t changed) {
  // Saved first because SetBusyPointer(0) replaces it; the caller's pointer comes back whatever
  // the answer.
  const int pointer = ScreenPointer();
  SetBusyPointer(0);
  std::int16_t keepOpen = VB_FALSE;
  if (changed != 0) {
    const std::string text =
        "Settings have changed. Do you really want to" + NL + "    exit without saving your changes?";
    // No is the preselected button, and any result other than IDYES keeps the edits.
    if (MsgBox(text, MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2, APP_TITLE) != IDYES) keepOpen = VB_TRUE;
  }
  SetScreenPointer(pointer);
  return keepOpen;
}
