/*
 * Shows a message and returns the button chosen, by the first way at hand: an installed handler,
 * the window layer, or standard error with a copy to the system log. On the last way a question
 * waits for a typed reply when standard input is a terminal, and otherwise takes the default its
 * style names. The handler, the reply time limit and the pointer state are single values for the
 * whole process, held in function statics.
 */
#include "platform/msgbox.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>

#include "platform/system_log.h"
#include "platform/window_layer.h"

namespace platform {
namespace {

MessageBoxHandler& Handler() {
  static MessageBoxHandler handler;
  return handler;
}

int& Pointer() {
  static int pointer = 0;
  return pointer;
}

int& TimeLimit() {
  static int seconds = 0;
  return seconds;
}

// Waits until standard input has something to read, within the time limit;
// false when the time ran out first.
bool ReplyArrives() {
  const int limit = TimeLimit();
  if (limit <= 0) return true;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(limit);
  for (;;) {
    // Worked out afresh on each round, so that a signal that interrupts poll does not start the
    // full wait again.
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd in{STDIN_FILENO, POLLIN, 0};
    const int n = ::poll(&in, 1, static_cast<int>(left.count()));
    if (n > 0) return true;
    // Zero means the time ran out. An error other than EINTR counts as a reply: if the read that
    // follows fails too, it gives EOF and so the default answer.
    if (n == 0 || errno != EINTR) return n != 0;
  }
}

// The first character of the next reply line (read byte by byte, so that
// nothing of a later line is taken), or EOF.
int ReplyLetter() {
  int first = EOF;
  for (;;) {
    char c = 0;
    const ssize_t n = ::read(STDIN_FILENO, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0 || c == '\n') return first;
    // The rest of the line is read and dropped, so "yes" gives 'y' and leaves nothing behind for
    // the next question.
    if (first == EOF) first = static_cast<unsigned char>(c);
  }
}

int AskOnTerminal(int style) {
  const int answer = DefaultAnswer(style);
  std::fputs(answer == IDYES ? "[Y/n] " : "[y/N] ", stderr);
  std::fflush(stderr);
  if (!ReplyArrives()) {
    std::fprintf(stderr, "\n(no answer in %d seconds: answered %s)\n", TimeLimit(),
                 answer == IDYES ? "Yes" : "No");
    return answer;
  }
  // The first letter of the reply line decides.
  const int first = ReplyLetter();
  if (first == 'y' || first == 'Y') return IDYES;
  if (first == 'n' || first == 'N') return IDNO;
  // An empty line, end of input or another letter takes the default.
  return answer;
}

}  // namespace

MessageBoxHandler SetMessageBoxHandler(MessageBoxHandler handler) {
  MessageBoxHandler old = std::move(Handler());
  Handler() = std::move(handler);
  return old;
}

AnswerWithin::AnswerWithin(int seconds) : previous_(TimeLimit()) {
  // A nested limit can tighten the one around it but not loosen it: within 30 seconds, asking for
  // 10 gives 10 and asking for 60 leaves 30. The destructor puts the earlier value back, so these
  // objects must end in the reverse of the order they began.
  if (seconds > 0 && (previous_ <= 0 || seconds < previous_)) TimeLimit() = seconds;
}

AnswerWithin::~AnswerWithin() { TimeLimit() = previous_; }

int AnswerTimeLimit() { return TimeLimit(); }

void TellOnTerminal(const std::string& line) {
  if (!isatty(STDERR_FILENO)) return;
  std::fputs((line + "\n").c_str(), stderr);
  std::fflush(stderr);
}

int DefaultAnswer(int style) {
  // The low four bits name the set of buttons; masking keeps the icon and default-button flags out
  // of the comparison. MB_YESNO with MB_DEFBUTTON2 gives IDNO, without it IDYES.
  switch (style & 0x0F) {
    case MB_YESNO: return (style & MB_DEFBUTTON2) ? IDNO : IDYES;
    case MB_OKCANCEL: return (style & MB_DEFBUTTON2) ? IDCANCEL : IDOK;
    default: return IDOK;
  }
}

std::vector<std::string> MessageLines(const std::string& text) {
  std::vector<std::string> lines;
  std::string line;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '\n' || c == '\r') {
      lines.push_back(line);
      line.clear();
      // A "\n\r" pair is one line break: "a\n\rb" gives "a" and "b", with no empty line between.
      if (c == '\n' && i + 1 < text.size() && text[i + 1] == '\r') ++i;
    } else {
      line += c;
    }
  }
  // Pushed even when empty, so the result has at least one line, also for an empty text.
  lines.push_back(line);
  return lines;
}

void WriteBoxToStderr(const std::string& text, const std::string& title) {
  std::string out = title + "\n";
  for (const auto& l : MessageLines(text)) out += l + "\n";
  std::fputs(out.c_str(), stderr);
  std::fflush(stderr);
}

void WriteBoxToSystemLog(const std::string& text, int style, const std::string& title, int answer) {
  const int priority = (style & 0xF0) == MB_ICONSTOP          ? LOG_ERR
                       : (style & 0xF0) == MB_ICONEXCLAMATION ? LOG_WARNING
                                                              : LOG_NOTICE;
  std::string logged = title;
  // The log entry is a single line: the title, then the lines that are not empty, joined by " | ".
  for (const auto& l : MessageLines(text))
    if (!l.empty()) logged += " | " + l;
  if ((style & 0x0F) == MB_YESNO) logged += answer == IDYES ? " | answered Yes" : " | answered No";
  SystemLog(priority, logged);
}

}  // namespace platform

int platform::BoxWithoutDisplay(const std::string& text, int style, const std::string& title) {
  const bool question = (style & 0x0F) != MB_OK;
  int answer = DefaultAnswer(style);
  WriteBoxToStderr(text, title);
  if (question) {
    if (isatty(STDIN_FILENO)) {
      answer = AskOnTerminal(style);
    } else {
      std::fputs(answer == IDYES ? "(answered Yes)\n" : "(answered No)\n", stderr);
    }
  }
  WriteBoxToSystemLog(text, style, title, answer);
  return answer;
}

int MsgBox(const std::string& text, int style, const std::string& title) {
  if (auto& handler = platform::Handler()) return handler(text, style, title);
  if (const QuodexUi* ui = platform::WindowLayer()) return ui->messageBox(text.c_str(), style, title.c_str());
  return platform::BoxWithoutDisplay(text, style, title);
}

void SetScreenPointer(int busy) {
  // Kept before the window layer is asked for, so ScreenPointer answers with the last value set
  // even when there is no layer to show it.
  platform::Pointer() = busy;
  if (const QuodexUi* ui = platform::LoadedWindowLayer()) ui->setPointer(busy);
}

int ScreenPointer() { return platform::Pointer(); }

void Beep() {
  if (const QuodexUi* ui = platform::LoadedWindowLayer()) {
    ui->beep();
  } else {
    std::fputc('\a', stderr);
    std::fflush(stderr);
  }
}
