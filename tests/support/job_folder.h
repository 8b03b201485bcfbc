// A program folder of a test's own on the built-in PDF printer, the system
// log as the program writes it, and the program run as another user or on a
// terminal.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "tests/support/support.h"

namespace jobtest {

// The built program in a folder of its own, the PDF printer as its default
// printer writing into `out`, no post-printing action unless the settings
// say so.
struct JobFolder {
  JobFolder();

  // quodex.INI: `settings` as the whole file.
  void Settings(const std::string& settings) const;
  // WIN.INI with the PDF printer, its section holding `more` lines after the
  // output folder.
  void PdfPrinter(const std::string& outputFolder, const std::string& more = "") const;
  // A print file in `files`: `lines` lines of `width` characters.
  std::string Input(const std::string& name, int lines, int width) const;
  // The PDF printer's orientation in effect: its state file's, else
  // WIN.INI's ("" when neither holds one).
  std::string Orientation() const;
  // A PDF printer's own file in the state folder below `home`, as its
  // driver names it ("pdf-<device>,<port>-<hash><tail>", `tail` ".state" or
  // ".lock"); "" while there is none.
  std::string PrinterFile(const std::string& device, const std::string& tail) const;
  std::string Lock() const { return PrinterFile("PDF Printer,PDF:", ".lock"); }

  std::string Program() const { return prog / "quodex"; }

  testsupport::TempDir prog, out, files, home;
};

// A unix datagram socket standing for the system log: the program writes to
// it when QUODEX_LOG_SOCKET names it.
class LogListener {
 public:
  LogListener();
  ~LogListener();
  LogListener(const LogListener&) = delete;
  LogListener& operator=(const LogListener&) = delete;

  std::string Env() const { return "QUODEX_LOG_SOCKET=" + path_; }
  // The messages received so far (without "<priority>timestamp
  // quodex[pid]: "), with their priority.
  struct Line {
    int priority;
    std::string text;
  };
  std::vector<Line> Take();
  // Forgets the lines received so far.
  void Forget() {
    Take();
    lines_.clear();
  }
  // The texts of the lines that start with `prefix`.
  std::vector<std::string> Starting(const std::string& prefix);

 private:
  testsupport::TempDir dir_;
  std::string path_;
  int fd_ = -1;
  std::vector<Line> lines_;
};

// Makes `dir` and everything below it belong to `uid`.
void GiveTo(const std::string& dir, uid_t uid);
// Lets every user reach `dir` (searchable and readable, not writable).
void OpenToAll(const std::string& dir);

// Runs the program as `uid` (with its own group, no other groups) through
// setpriv; as testsupport::Run otherwise.
testsupport::RunResult RunAs(uid_t uid, const std::string& program, const std::vector<std::string>& args,
                             const std::vector<std::string>& env);

// Runs the program as a person does at a terminal: standard input, output
// and error on a pseudo-terminal, `typed` typed there first (each reply a
// line). `err` holds all the program wrote there, without carriage returns;
// the terminal does not echo what was typed (its echo would land among the
// program's lines wherever the terminal happened to take the typing in).
// `out` stays empty.
testsupport::RunResult RunOnTerminal(const std::string& program, const std::vector<std::string>& args,
                                     const std::vector<std::string>& env, const std::string& typed = "");

// The user that tests use to run the program without root's rights.
constexpr uid_t NOBODY = 65534;

// Names, modes and contents of everything below `dir`, one line each, to
// compare before and after.
std::string Listing(const std::string& dir);

}  // namespace jobtest
