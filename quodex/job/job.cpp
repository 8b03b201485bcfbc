#include "quodex/job/job.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "platform/errors.h"
#include "platform/exit.h"
#include "platform/files.h"
#include "platform/filesys.h"
#include "platform/modules.h"
#include "platform/msgbox.h"
#include "platform/print/printdev.h"
#include "platform/progdir.h"
#include "platform/system_log.h"
#include "platform/window_layer.h"
#include "quodex/check/check.h"
#include "quodex/job/exit_status.h"
#include "quodex/job/input_scan.h"
#include "quodex/job/page_output.h"
#include "quodex/job/post_print.h"
#include "quodex/printer/orientation_switch.h"
#include "quodex/printer/printer.h"
#include "quodex/settings/helpers.h"
#include "quodex/settings/settings.h"
#include "quodex/settings/settings_io.h"

#ifndef QUODEX_VERSION
#define QUODEX_VERSION "unknown"
#endif

namespace {

constexpr std::int32_t WIDE_FILE = 200;

// How long a person's answer is waited for while the job holds the printer
// (the Debug question, the font report): every other job waits meanwhile.
constexpr int ANSWER_SECONDS = 60;

constexpr const char* USAGE =
    "Usage: quodex FILE\n"
    "       quodex\n"
    "       quodex --check | --help | --version\n"
    "\n"
    "Prints FILE on the default printer in the page layout that its longest\n"
    "line chooses, then leaves, renames or deletes it as set up. Without FILE\n"
    "the setup dialog opens. Only the first word counts; an option is one\n"
    "only when it is exactly that word.\n"
    "\n"
    "  --check    check everything a job depends on, as this user, changing\n"
    "             nothing: one line per check, \"ok\" or \"FAIL\"\n"
    "  --help     show this text\n"
    "  --version  show the version\n"
    "\n"
    "Exit status:\n";

// The usage text, its exit statuses made from their one table.
std::string UsageText() {
  std::string text = USAGE;
  for (const ExitStatusRow& row : EXIT_STATUSES) {
    char code[8];
    std::snprintf(code, sizeof code, "%4d  ", row.code);
    text += code;
    text += row.reason;
    text += '\n';
  }
  return text;
}

// What the job's line in the system log tells.
struct JobRecord {
  bool active = false;  // a print job ran (not the setup dialog or an option)
  std::string file;
  std::optional<std::int32_t> longest;
  std::optional<int> layout;  // 1 to 3
  std::string printer;
  bool switched = false;
  const char* action = "none";  // none, renamed, deleted, kept or failed
  std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
};

JobRecord& Job() {
  static JobRecord job;
  return job;
}

int& ExitStatus() {
  static int status = EXIT_PRINTED;
  return status;
}

// A text value of the log line: in double quotes, with quotes, backslashes
// and control characters escaped, so that one job stays one line.
std::string Quoted(const std::string& text) {
  std::string out = "\"";
  for (const char c : text) {
    const auto u = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (u < 32 || u == 127) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", u);
      out += hex;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

void WriteJobLine() {
  const JobRecord& job = Job();
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - job.start).count();
  char time[32];
  std::snprintf(time, sizeof time, "%.3f", seconds);
  std::string line = "job file=" + Quoted(job.file);
  line += " longest=" + (job.longest ? std::to_string(*job.longest) : std::string("-"));
  line += " layout=" + (job.layout ? std::to_string(*job.layout) : std::string("-"));
  line += " printer=" + (job.printer.empty() ? std::string("-") : Quoted(job.printer));
  line += std::string(" switched=") + (job.switched ? "yes" : "no");
  line += " pages=" + std::to_string(platform::Printer().PagesDelivered());
  line += std::string(" action=") + job.action;
  line += " exit=" + std::to_string(ExitStatus());
  line += " seconds=" + std::string(time);
  platform::SystemLog(LOG_INFO, line);
}

// A line for the system log that names what a report leaves out.
void Detail(const std::string& text) { platform::SystemLog(LOG_ERR, text); }

std::string OnPrinter() {
  return "printer " + (Job().printer.empty() ? std::string("(none)") : "\"" + Job().printer + "\"");
}

void StopReport(const std::string& text) { MsgBox(text, MB_OK | MB_ICONSTOP, APP_TITLE); }

// The orientation report; `detail` names what failed, the printer and its
// driver, and the check that tells more.
void OrientationReport(const std::string& detail) {
  StopReport("The Windows device driver for your printer " + NL +
             "did not return its orientation successfully." + NL + NL +
             "Please check that your printer is correctly" + NL +
             "installed and that you can print from other Windows applications." + NL + NL +
             "Processing terminated");
  Detail("orientation: " + detail + "; quodex --check tells more");
  ExitStatus() = EXIT_ORIENTATION;
}

void GeneralErrorReport(int number, const std::string& text) {
  try {
    StopReport("An error has occurred during Quodex processing." + NL +
               "Please make a note of the following then call your Help Desk." + NL + NL +
               "Error Number : " + std::to_string(number) + NL + "Error Text   : " + QUOTE + text + QUOTE);
  } catch (...) {
  }
  Detail("error " + std::to_string(number) + " \"" + text + "\" in the job for file \"" + Job().file + "\"" +
         (Job().printer.empty() ? std::string() : " on " + OnPrinter()));
}

bool IsBlankLine(const std::string& line) { return line.find_first_not_of(' ') == std::string::npos; }

// A person who ran a printed job by hand learns where the document went.
void TellWhereItWent() {
  if (ExitStatus() != EXIT_PRINTED && ExitStatus() != EXIT_POST_PRINT_FAILED) return;
  const platform::PrintDevice& printer = platform::Printer();
  const std::size_t pages = printer.PagesDelivered();
  std::string line = "quodex: " + Quoted(Job().file) + ": ";
  if (pages == 0 || printer.LastDelivery().empty())
    line += "no page printed (nothing on it but blanks)";
  else
    line += std::to_string(pages) + (pages == 1 ? " page to " : " pages to ") + printer.LastDelivery();
  platform::TellOnTerminal(line);
}

// The mark a spooling server asks for (the quodex backend's): the line
// "delivered <where>", appended the moment the document has gone to the
// printer, before the post-printing action and the exit, so that a run cut
// off after it (killed, or stopped by a later fault) is not printed a second
// time. It goes to the job's record the server names in
// QUODEX_DELIVERY_RECORD, which takes the line as one of its own, else to
// the file QUODEX_DELIVERY_MARK names (a release of the backend that names
// no record asks for that file). Its being there is what counts, and only
// until the backend has noted the outcome itself: it is written in place
// and not flushed to disk.
void MarkDelivered() {
  const char* mark = std::getenv("QUODEX_DELIVERY_RECORD");
  if (mark == nullptr || *mark == '\0') mark = std::getenv("QUODEX_DELIVERY_MARK");
  if (mark == nullptr || *mark == '\0') return;
  // One line, whatever the place is called.
  std::string where = platform::Printer().LastDelivery();
  std::replace_if(
      where.begin(), where.end(), [](char c) { return c == '\n' || c == '\r'; }, '?');
  if (!platform::AppendMark(mark, "delivered " + where + "\n", 0600))
    Detail("delivery: the mark " + Quoted(mark) + " cannot be written (" + std::strerror(errno) +
           "); a run cut off from here on prints the file again");
}

// A spooling server that has records to write before the file may print
// holds the job at its gate (QUODEX_DELIVERY_GATE, the quodex backend's)
// until they are on disk: before the printer is taken, so that no other
// job waits meanwhile.
void WaitForSpooler() { platform::WaitForGate("QUODEX_DELIVERY_GATE"); }

const char* ActionDone() {
  if (PostPrintAction == ACTION_RENAME) return "renamed";
  if (PostPrintAction == ACTION_DELETE) return "deleted";
  return "none";
}

}  // namespace

void GetFirstWord(const std::string& text, std::string& word) {
  std::size_t i = 0;
  while (i < text.size() && static_cast<unsigned char>(text[i]) <= 32) ++i;
  std::size_t j = i;
  while (j < text.size() && static_cast<unsigned char>(text[j]) > 32) ++j;
  word = text.substr(i, j - i);
}

bool ShowSetupDialog(std::int16_t layout) {
  SetupSaved = VB_FALSE;
  const QuodexUi* ui = platform::WindowLayer();
  if (ui == nullptr) {
    platform::ReportNoSetupWindow(APP_TITLE, platform::WindowLayerFailure());
    return false;
  }
  return ui->showSetupDialog(layout) != 0;
}

int JobExitStatus() { return ExitStatus(); }

void EndProgram() {
  try {
    platform::CloseAllFiles();
  } catch (...) {
  }
  try {
    SetBusyPointer(0);
  } catch (...) {
  }
  // A document still open is ended now, so that its pages come out and are
  // counted in the job's line.
  platform::RunProgramEndWork();
  try {
    if (Job().active) {
      WriteJobLine();
      TellWhereItWent();
    }
  } catch (...) {
  }
  platform::ExitProgram(ExitStatus());
}

namespace {

// Finds, opens and measures the file and chooses its layout: the layout's
// index, or nothing when the job ends here (reported). The file is opened
// once, into `input`, and both passes read it from there.
std::optional<std::int16_t> MeasureInput(const std::string& name,
                                         std::optional<platform::InputSource>& input) {
  JobRecord& job = Job();
  if (FileExists(name) != VB_TRUE) {
    job.action = "none";
    StopReport("Couldn't find the input file " + NL + NL + QUOTE + name + QUOTE + NL + NL +
               "Processing terminated");
    ExitStatus() = EXIT_NOT_FOUND;
    return std::nullopt;
  }

  std::int32_t measured = 0;
  try {
    input.emplace(name);
    measured = GetLongestLine(*input);
  } catch (...) {
    const RuntimeError e = CaughtError();
    Detail("input: file \"" + name + "\" is not read: error " + std::to_string(e.number()) + " \"" +
           e.text() + "\"");
  }
  job.longest = measured;
  // The job stores the width in 16 bits: a wider file is wider than any
  // layout can name, and takes the layout of the widest.
  const std::int16_t longest = measured > INT16_MAX ? INT16_MAX : static_cast<std::int16_t>(measured);
  if (longest == 0) {
    StopReport("Error reading input file " + NL + NL + QUOTE + name + QUOTE + NL + NL +
               "Processing terminated");
    ExitStatus() = EXIT_READ_ERROR;
    return std::nullopt;
  }
  if (longest > WIDE_FILE) {
    const int answer = MsgBox("The input file contains lines which are up to " + std::to_string(measured) +
                                  " characters long!" + NL + NL + "Do you want to print it anyway?",
                              MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2, APP_TITLE);
    if (answer != IDYES) {
      ExitStatus() = EXIT_WIDE_DECLINED;
      return std::nullopt;
    }
  }

  const std::int16_t index = ChooseLayout(longest);
  job.layout = index + 1;
  return index;
}

// Takes the default printer for the job in the orientation of layout
// `index`. False when it cannot be had (reported).
bool HoldPrinter(OrientationSwitch& printer, std::int16_t index) {
  JobRecord& job = Job();
  job.printer = DefaultPrinterLine();
  if (const std::optional<PrinterFault> fault = printer.Take(job.printer, Layouts[index].Orientation)) {
    OrientationReport(fault->detail);
    // Another job's hold is no fault of this file: it is tried again.
    if (fault->lockTimedOut) ExitStatus() = EXIT_LOCK_TIMEOUT;
    return false;
  }
  job.switched = printer.switched();
  return true;
}

// Prints the file in layout `index`; after a refused font the setup dialog
// opens, and the file is printed again from its start when it was saved.
// PrintFile's last result.
std::int16_t PrintWithFontRetry(const platform::InputSource& input, const std::string& name,
                                std::int16_t index) {
  for (;;) {
    const std::int16_t result = PrintFile(input, name, index);
    if (result != PRINT_FONT_ERROR) return result;
    const LayoutSettings& layout = Layouts[index];
    Detail("font: \"" + TrimTrailingBlanks(layout.FontName) + "\" " + std::to_string(layout.FontSize) +
           " pt" + (layout.Bold == 1 ? " bold" : "") + " of layout " + std::to_string(index + 1) +
           " refused by " + OnPrinter() + " for file \"" + name + "\"");
    // The dialog opens on the layout whose font was refused.
    ShowSetupDialog(index);
    if (SetupSaved != VB_TRUE) return result;
  }
}

// After printing: the post-printing action for a printed file. A file that
// was not printed keeps its name, so that it can be printed again.
void FinishFile(const std::string& name, std::int16_t result) {
  JobRecord& job = Job();
  if (result == VB_FALSE) {
    Detail("printing: file \"" + name + "\" on " + OnPrinter() + " was not printed");
    ExitStatus() = EXIT_PRINT_ERROR;
    return;
  }
  if (result == PRINT_FONT_ERROR) {
    ExitStatus() = EXIT_FONT_REFUSED;
    return;
  }
  if (result == PRINT_DECLINED) {
    ExitStatus() = EXIT_DEBUG_DECLINED;
    return;
  }
  if (ApplyPostPrintAction(name)) {
    job.action = ActionDone();
  } else {
    job.action = "failed";
    ExitStatus() = EXIT_POST_PRINT_FAILED;
  }
}

}  // namespace

void RunJobFlow() {
  Job() = JobRecord{};
  ExitStatus() = EXIT_PRINTED;
  JobRecord& job = Job();
  try {
    SetBusyPointer(1);
    InitGlobals();
    LoadSettings();
    const std::string commandLine = platform::CommandLine();
    if (IsBlankLine(commandLine)) {
      if (!ShowSetupDialog()) ExitStatus() = EXIT_NO_WINDOW;
      return;
    }

    std::string name;
    GetFirstWord(commandLine, name);
    job.active = true;
    job.file = name;
    job.action = "kept";
    std::optional<platform::InputSource> input;
    const std::optional<std::int16_t> index = MeasureInput(name, input);
    if (!index) return;
    WaitForSpooler();

    std::int16_t result = VB_FALSE;
    {
      // A person who leaves a question unanswered holds up every job that
      // waits for the printer: the answer is waited for a while only.
      platform::AnswerWithin answers(ANSWER_SECONDS);
      // Held until the pages are out; on every way out of this block, a
      // run-time error included, the orientation is put back: a switched
      // printer must not leave every application on the machine printing
      // in the wrong orientation.
      OrientationSwitch printer;
      if (!HoldPrinter(printer, *index)) return;
      result = PrintWithFontRetry(*input, name, *index);
      if (result == VB_TRUE) MarkDelivered();
    }
    FinishFile(name, result);
  } catch (...) {
    const RuntimeError e = CaughtError();
    GeneralErrorReport(e.number(), e.text());
    ExitStatus() = EXIT_GENERAL_ERROR;
  }
}

void RunJob() {
  std::string first;
  GetFirstWord(platform::CommandLine(), first);
  if (first == "--help") {
    std::fputs(UsageText().c_str(), stdout);
    EndProgram();
  }
  if (first == "--version") {
    std::fputs("quodex " QUODEX_VERSION "\n", stdout);
    EndProgram();
  }
  // A first word that looks like an option and names no file is an option
  // the program does not know.
  if (first.starts_with("-") && first != "--check" && FileExists(first) != VB_TRUE) {
    std::fprintf(stderr, "quodex: unknown option %s (and no such file); use --help for the usage\n",
                 Quoted(first).c_str());
    ExitStatus() = EXIT_USAGE;
    EndProgram();
  }
  if (first == "--check") {
    ExitStatus() = EXIT_CHECK_FAILED;
    try {
      if (platform::ProgramDirectoryFound()) {
        InitGlobals();
        LoadSettings();
      }
      if (RunChecks()) ExitStatus() = EXIT_PRINTED;
    } catch (...) {
      const RuntimeError e = CaughtError();
      std::printf("FAIL checks: stopped by error %d \"%s\"; report this\n", e.number(), e.text().c_str());
    }
    EndProgram();
  }
  // Nothing beside the program can be read without its folder, and the
  // current folder is no stand-in for it.
  platform::RequireProgramDirectory(EXIT_NO_PROGRAM_FOLDER);
  RunJobFlow();
  EndProgram();
}
