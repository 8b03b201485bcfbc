#include "quodex/job/job.h"

#include <cstdio>

#include "platform/errors.h"
#include "platform/exit.h"
#include "platform/files.h"
#include "platform/msgbox.h"
#include "platform/progdir.h"
#include "platform/window_layer.h"
#include "quodex/job/input_scan.h"
#include "quodex/job/page_output.h"
#include "quodex/job/post_print.h"
#include "quodex/printer/printer.h"
#include "quodex/settings/helpers.h"
#include "quodex/settings/settings.h"
#include "quodex/settings/settings_io.h"

namespace {

constexpr std::int32_t kWideFile = 200;

void StopReport(const std::string& text) { MsgBox(text, MB_OK | MB_ICONSTOP, APP_TITLE); }

void GeneralErrorReport(int number, const std::string& text) {
  try {
    StopReport("An error has occurred during Quodex processing." + NL +
               "Please make a note of the following then call your Help Desk." + NL + NL +
               "Error Number : " + std::to_string(number) + NL + "Error Text   : " + QUOTE + text + QUOTE);
  } catch (...) {
  }
}

bool IsBlankLine(const std::string& line) { return line.find_first_not_of(' ') == std::string::npos; }

}  // namespace

void GetFirstWord(const std::string& text, std::string& word) {
  std::size_t i = 0;
  while (i < text.size() && static_cast<unsigned char>(text[i]) <= 32) ++i;
  std::size_t j = i;
  while (j < text.size() && static_cast<unsigned char>(text[j]) > 32) ++j;
  word = text.substr(i, j - i);
}

void ShowSetupDialog() {
  SetupSaved = VB_FALSE;
  const QuodexUi* ui = platform::WindowLayer();
  if (ui == nullptr) {
    platform::ReportSetupNeedsDisplay(APP_TITLE);
    return;
  }
  ui->showSetupDialog();
}

void EndProgram() {
  try {
    platform::CloseAllFiles();
  } catch (...) {
  }
  try {
    SetBusyPointer(0);
  } catch (...) {
  }
  platform::ExitProgram();
}

void RunJobFlow() {
  // Set once the printer's orientation has been changed for this job, so that
  // every way out of the job puts it back.
  bool orientationChanged = false;
  std::int16_t printerOrientation = 0;
  try {
    SetBusyPointer(1);
    InitGlobals();
    LoadSettings();
    const std::string commandLine = platform::CommandLine();
    if (IsBlankLine(commandLine)) {
      ShowSetupDialog();
      return;
    }

    std::string name;
    GetFirstWord(commandLine, name);
    if (FileExists(name) != VB_TRUE) {
      StopReport("Couldn't find the input file " + NL + NL + QUOTE + name + QUOTE + NL + NL +
                 "Processing terminated");
      return;
    }

    const std::int32_t measured = GetLongestLine(name);
    if (measured < -32768 || measured > 32767) RaiseError(ERR_OVERFLOW);
    const std::int16_t longest = static_cast<std::int16_t>(measured);
    if (longest == 0) {
      StopReport("Error reading input file " + NL + NL + QUOTE + name + QUOTE + NL + NL + "Processing terminated");
      return;
    }
    if (longest > kWideFile) {
      const int answer = MsgBox("The input file contains lines which are up to " + std::to_string(longest) +
                                    " characters long!" + NL + NL + "Do you want to print it anyway?",
                                MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2, APP_TITLE);
      if (answer != IDYES) return;
    }

    const std::int16_t index = ChooseLayout(longest);
    const std::int16_t wanted = Layouts[index].Orientation;

    printerOrientation = GetPrinterOrientation();
    if (printerOrientation != DMORIENT_LANDSCAPE && printerOrientation != DMORIENT_PORTRAIT) {
      StopReport("The Windows device driver for your printer " + NL +
                 "did not return its orientation successfully." + NL + NL +
                 "Please check that your printer is correctly" + NL +
                 "installed and that you can print from other Windows applications." + NL + NL +
                 "Processing terminated");
      return;
    }
    if (wanted != printerOrientation) {
      orientationChanged = true;
      SetPrinterOrientation(wanted);
    }

    for (;;) {
      const std::int16_t result = PrintFile(name, index);
      if (result != PRINT_FONT_ERROR) break;
      ShowSetupDialog();
      if (SetupSaved != VB_TRUE) break;
    }

    if (orientationChanged) {
      orientationChanged = false;
      SetPrinterOrientation(printerOrientation);
    }
    ApplyPostPrintAction(name);
  } catch (...) {
    const RuntimeError e = CaughtError();
    GeneralErrorReport(e.number(), e.text());
  }
  // A run-time error after the orientation was switched must not leave every
  // application on the machine printing in the wrong orientation.
  if (orientationChanged) {
    try {
      SetPrinterOrientation(printerOrientation);
    } catch (...) {
    }
  }
}

void RunJob() {
  RunJobFlow();
  EndProgram();
}
