// Message boxes, the screen-wide mouse pointer and the beep, behind one seam.
//
// With a display the program's window layer (libquodexui.so, loaded on
// first use) shows real boxes. Without one, the title and each text line go
// to standard error and to the system log (ident "quodex"); a question is
// asked on the terminal when standard input is one ([y/N], the default
// button's answer on Enter) and otherwise takes its default button. Under a
// time limit (AnswerWithin) a box or question left unanswered takes its
// default button when the time is up.
// Tests put a handler of their own in front of both.
#pragma once

#include <functional>
#include <string>
#include <vector>

// Message-box styles and answers (the Windows values).
constexpr int MB_OK = 0x0000;
constexpr int MB_OKCANCEL = 0x0001;
constexpr int MB_YESNO = 0x0004;
constexpr int MB_ICONSTOP = 0x0010;
constexpr int MB_ICONQUESTION = 0x0020;
constexpr int MB_ICONEXCLAMATION = 0x0030;
constexpr int MB_DEFBUTTON2 = 0x0100;
constexpr int IDOK = 1;
constexpr int IDCANCEL = 2;
constexpr int IDYES = 6;
constexpr int IDNO = 7;

// Shows a box and returns the answer (IDOK, IDYES, IDNO ...).
int MsgBox(const std::string& text, int style, const std::string& title);

// Screen-wide pointer: 0 normal, 1 busy.
void SetScreenPointer(int busy);
int ScreenPointer();

// The platform's default beep.
void Beep();

namespace platform {

using MessageBoxHandler = std::function<int(const std::string& text, int style, const std::string& title)>;
// Replaces the box handler (an empty one restores the platform's); returns the old one.
MessageBoxHandler SetMessageBoxHandler(MessageBoxHandler handler);

// The answer a box of `style` gives when nobody can answer: its default button.
int DefaultAnswer(int style);

// A time limit on a person's answer, for as long as the object lives: a box
// or a terminal question left unanswered that long takes its default
// button, as if nobody could answer. A job sets one while it holds the
// printer, for which every other job waits. Nested limits keep the shorter.
class AnswerWithin {
 public:
  explicit AnswerWithin(int seconds);
  ~AnswerWithin();
  AnswerWithin(const AnswerWithin&) = delete;
  AnswerWithin& operator=(const AnswerWithin&) = delete;

 private:
  int previous_;
};

// The time limit in force, in seconds; 0 for none.
int AnswerTimeLimit();

// Writes `line` on standard error when that is a terminal, where a person
// who ran the program by hand reads it; nothing otherwise (a print server
// gives the program no terminal).
void TellOnTerminal(const std::string& line);

// The text split into its lines at the program's line break ("\n\r"; a lone
// "\n" or "\r" breaks a line too).
std::vector<std::string> MessageLines(const std::string& text);

// The box where no window can show, whatever the reason: the title and each
// line on standard error, a question asked on the terminal when standard
// input is one (otherwise its default answer), and one line in the system
// log. Returns the answer.
int BoxWithoutDisplay(const std::string& text, int style, const std::string& title);

// What it writes: the title, then each line, on standard error; and one line in
// the system log.
void WriteBoxToStderr(const std::string& text, const std::string& title);
void WriteBoxToSystemLog(const std::string& text, int style, const std::string& title, int answer);

}  // namespace platform
