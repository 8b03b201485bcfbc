// Boxes where no window shows: a question on the terminal, and the time
// limit on a person's answer.
#include <gtest/gtest.h>
#include <pty.h>
#include <unistd.h>

#include <chrono>

#include "platform/msgbox.h"

namespace {

// The test's standard input on a fresh terminal for the length of a test;
// what is written to `typed` is typed there.
class TerminalInput {
 public:
  TerminalInput() {
    saved_ = dup(STDIN_FILENO);
    if (openpty(&typed, &slave_, nullptr, nullptr, nullptr) == 0) dup2(slave_, STDIN_FILENO);
  }
  ~TerminalInput() {
    dup2(saved_, STDIN_FILENO);
    close(saved_);
    close(slave_);
    close(typed);
  }
  void Type(const std::string& text) const {
    ASSERT_EQ(write(typed, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  }
  int typed = -1;

 private:
  int saved_ = -1, slave_ = -1;
};

constexpr int QUESTION = MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2;

}  // namespace

TEST(AnswerWithin, NestedLimitsKeepTheShorterAndEndWithTheirScope) {
  EXPECT_EQ(platform::AnswerTimeLimit(), 0);
  {
    platform::AnswerWithin outer(60);
    EXPECT_EQ(platform::AnswerTimeLimit(), 60);
    {
      platform::AnswerWithin inner(5);
      EXPECT_EQ(platform::AnswerTimeLimit(), 5);
      platform::AnswerWithin longer(90);
      EXPECT_EQ(platform::AnswerTimeLimit(), 5);
    }
    EXPECT_EQ(platform::AnswerTimeLimit(), 60);
  }
  EXPECT_EQ(platform::AnswerTimeLimit(), 0);
}

// A reply typed on the terminal answers the question, one line each; under
// a time limit, a question nobody answers takes its default button once the
// time is up.
TEST(AnswerWithin, AnUnansweredTerminalQuestionTakesItsDefaultWhenTheTimeIsUp) {
  TerminalInput terminal;
  ASSERT_GE(terminal.typed, 0);
  platform::AnswerWithin limit(1);
  terminal.Type("y\nno thanks\n\n");
  EXPECT_EQ(platform::BoxWithoutDisplay("Print it?", QUESTION, "Debug"), IDYES);
  EXPECT_EQ(platform::BoxWithoutDisplay("Print it?", QUESTION, "Debug"), IDNO);
  EXPECT_EQ(platform::BoxWithoutDisplay("Print it?", QUESTION, "Debug"), IDNO) << "Enter: the default";
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(platform::BoxWithoutDisplay("Print it?", QUESTION, "Debug"), IDNO);
  EXPECT_EQ(platform::BoxWithoutDisplay("Go on?", MB_YESNO | MB_ICONQUESTION, "Debug"), IDYES);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1900));
}
