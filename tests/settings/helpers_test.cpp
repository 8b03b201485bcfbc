/*
 * Checks the small settings helpers one by one: cutting a path to its folder, filling the global
 * strings and paths, switching the busy pointer, asking before changes are dropped, and turning a
 * caught exception into a run-time error. The helpers keep their results in globals, so a test
 * calls InitGlobals before it looks at NL or the paths. Tests that move the pointer or install a
 * message box handler put both back at their end.
 */
#include <gtest/gtest.h>

#include "platform/errors.h"
#include "platform/msgbox.h"
#include "platform/progdir.h"
#include "quodex/settings/helpers.h"
#include "quodex/settings/settings.h"

namespace {

// The last separator of either kind ends the folder part, so "a/b\\c" is cut after the backslash.
// A path without one comes back whole with "/" added, and an empty path stays empty.
TEST(Helpers, DirectoryOf) {
  const struct {
    const char* path;
    const char* dir;
  } cases[] = {{"D:\\SPOOL\\JOB1", "D:\\SPOOL\\"},
               {"D:", "D:/"},
               {"JOB1.TXT", "JOB1.TXT/"},
               {"\\", "\\"},
               {"", ""},
               {"/var/spool/job1", "/var/spool/"},
               {"/job", "/"},
               {"a/b\\c", "a/b\\"},
               {"a\\b/c", "a\\b/"}};
  for (const auto& c : cases) EXPECT_EQ(DirectoryOf(c.path), c.dir) << c.path;
}

TEST(Helpers, InitGlobalsBuildsThePathsBesideTheProgram) {
  platform::OverrideProgramDirectory("/opt/quodex", "quodex");
  InitGlobals();
  EXPECT_EQ(NL, std::string("\n\r"));
  EXPECT_EQ(QUOTE, "\"");
  EXPECT_EQ(FORMFEED, "\f");
  EXPECT_EQ(IniPath, "/opt/quodex/quodex.INI");
  EXPECT_EQ(HelpFilePath, "/opt/quodex/quodex.HLP");
  platform::OverrideProgramDirectory("/", "quodex");
  InitGlobals();
  EXPECT_EQ(IniPath, "/quodex.INI") << "one separator in a root folder";
}

TEST(Helpers, BusyPointerTakesOnlyZeroAndOne) {
  SetBusyPointer(1);
  EXPECT_EQ(ScreenPointer(), 1);
  SetBusyPointer(2);
  EXPECT_EQ(ScreenPointer(), 1);
  SetBusyPointer(0);
  EXPECT_EQ(ScreenPointer(), 0);
}

TEST(Helpers, ConfirmDiscardChanges) {
  InitGlobals();
  struct Box {
    std::string text, title;
    int style = 0, pointer = -1;
  };
  std::vector<Box> boxes;
  int answer = IDNO;
  // The handler notes the pointer while the box is up, because it is changed before the question
  // and restored after it.
  platform::SetMessageBoxHandler([&](const std::string& text, int style, const std::string& title) {
    boxes.push_back({text, title, style, ScreenPointer()});
    return answer;
  });

  SetBusyPointer(1);
  EXPECT_EQ(ConfirmDiscardChanges(VB_FALSE), VB_FALSE);
  EXPECT_TRUE(boxes.empty());
  EXPECT_EQ(ScreenPointer(), 1);

  // The result tells whether to stay: true after No, false after Yes or when nothing has changed.
  EXPECT_EQ(ConfirmDiscardChanges(VB_TRUE), VB_TRUE) << "No keeps the dialog open";
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text,
            "Settings have changed. Do you really want to\n\r    exit without saving your changes?");
  EXPECT_EQ(boxes[0].style, MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2);
  EXPECT_EQ(boxes[0].title, APP_TITLE);
  EXPECT_EQ(boxes[0].pointer, 0) << "answered with the normal pointer";
  EXPECT_EQ(ScreenPointer(), 1) << "the hourglass comes back";

  answer = IDYES;
  EXPECT_EQ(ConfirmDiscardChanges(5), VB_FALSE) << "any non-zero value counts as changed";
  EXPECT_EQ(boxes.size(), 2u);
  platform::SetMessageBoxHandler({});
  SetBusyPointer(0);
}

TEST(Helpers, BoxesWithoutADisplayTakeTheirDefaultButton) {
  EXPECT_EQ(platform::DefaultAnswer(MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2), IDNO);
  EXPECT_EQ(platform::DefaultAnswer(MB_YESNO | MB_ICONQUESTION), IDYES);
  EXPECT_EQ(platform::DefaultAnswer(MB_OK | MB_ICONSTOP), IDOK);
  EXPECT_EQ(platform::MessageLines("a\n\r\n\rb"), (std::vector<std::string>{"a", "", "b"}));
}

TEST(Errors, CaughtExceptionsBecomeRunTimeErrors) {
  // CaughtError takes no argument and works on the exception being handled, so it is called inside
  // the catch block.
  auto caught = [](auto thrower) {
    try {
      thrower();
    } catch (...) {
      return CaughtError();
    }
    return RuntimeError(0, "nothing thrown");
  };
  const RuntimeError own = caught([] { RaiseError(ERR_FILE_NOT_FOUND); });
  EXPECT_EQ(own.number(), 53);
  EXPECT_EQ(own.text(), "File not found");
  EXPECT_EQ(caught([] { throw std::bad_alloc(); }).number(), ERR_OUT_OF_MEMORY);
  const RuntimeError other = caught([] { throw std::runtime_error("odd"); });
  EXPECT_EQ(other.number(), ERR_INVALID_CALL);
  EXPECT_EQ(other.text(), "odd");
}

}  // namespace
