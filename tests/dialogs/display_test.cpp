// The window layer on a real X display (run under xvfb-run): the program's
// way of getting its setup dialog, from loading libquodexui.so beside the
// program to the profile written by Save and Qt ended at program end.
#include <gtest/gtest.h>

#include <QApplication>
#include <QPointer>
#include <QTest>
#include <QTimer>
#include <QWidget>
#include <QWindow>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/exit.h"
#include "platform/msgbox.h"
#include "platform/progdir.h"
#include "platform/window_layer.h"
#include "quodex/job/exit_status.h"
#include "quodex/settings/helpers.h"
#include "quodex/settings/settings.h"
#include "quodex/settings/settings_io.h"
#include "tests/support/support.h"

namespace {

struct Seen {
  QString platform;
  bool exposed = false;
  bool active = false;
  bool busyPointer = true;
};
Seen seen;

// Presses Alt+S in the setup dialog once it shows on the screen.
void DriveSetupDialog(int tries) {
  QTimer::singleShot(20, [tries] {
    QWidget* w = QApplication::activeModalWidget();
    if (w == nullptr || w->objectName() != "Quodex" || !w->isVisible()) {
      if (tries > 0) DriveSetupDialog(tries - 1);
      return;  // the test sees that nothing was saved
    }
    seen.platform = QGuiApplication::platformName();
    seen.exposed = QTest::qWaitForWindowExposed(w);
    w->activateWindow();
    seen.active = QTest::qWaitForWindowActive(w);
    seen.busyPointer = QApplication::overrideCursor() != nullptr;
    QTest::keyClick(w, Qt::Key_S, Qt::AltModifier);
    QPointer<QWidget> guard(w);
    QTimer::singleShot(5000, [guard] {
      if (guard && guard->isVisible()) guard->hide();
    });
  });
}

// Runs as soon as the window layer has started Qt.
void OnQtStart() {
  QMetaObject::invokeMethod(
      QCoreApplication::instance(), [] { DriveSetupDialog(250); }, Qt::QueuedConnection);
}
Q_COREAPP_STARTUP_FUNCTION(OnQtStart)

}  // namespace

TEST(RealDisplay, SetupDialogShowsAndSaves) {
  if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no X display; run under xvfb-run";
  unsetenv("QT_QPA_PLATFORM");
  unsetenv("WAYLAND_DISPLAY");
  testsupport::TempDir dir;
  testsupport::CopyProgramDir(dir.path());
  platform::OverrideProgramDirectory(dir.path(), "quodex");
  InitGlobals();
  ResetSettingsModel();
  LoadSettings();

  const QuodexUi* ui = platform::WindowLayer();
  ASSERT_NE(ui, nullptr) << "libquodexui.so did not load";
  ASSERT_EQ(QCoreApplication::instance(), nullptr);
  SetBusyPointer(1);
  SetupSaved = VB_FALSE;
  EXPECT_NE(ui->showSetupDialog(0), 0);

  EXPECT_EQ(seen.platform, "xcb");
  EXPECT_TRUE(seen.exposed);
  EXPECT_TRUE(seen.active);
  EXPECT_FALSE(seen.busyPointer);  // the normal pointer while the dialog waits
  EXPECT_EQ(SetupSaved, VB_TRUE);
  const std::string ini = testsupport::ReadFile(dir / "quodex.INI");
  EXPECT_NE(ini.find("[Font1]"), std::string::npos);
  EXPECT_NE(ini.find("[Font3]"), std::string::npos);
  EXPECT_NE(ini.find("Post-Printing Action=Rename"), std::string::npos);

  // The program's end takes Qt down before the process exits.
  platform::RunProgramEndWork();
  EXPECT_EQ(QCoreApplication::instance(), nullptr);
}

TEST(RealDisplay, TheProgramItselfLoadsItsDialogs) {
  // The executable carries the program's code and exports to the dialogs
  // what they use: started without a file, it loads libquodexui.so with
  // every symbol bound at once and shows its setup dialog (it waits there
  // until it is ended).
  if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no X display; run under xvfb-run";
  testsupport::TempDir dir;
  testsupport::CopyProgramDir(dir.path());
  const std::string program = dir / "quodex";
  std::vector<std::string> env = {"LD_BIND_NOW=1", "HOME=" + dir.path()};
  for (const char* name : {"DISPLAY", "PATH", "XAUTHORITY"})
    if (const char* v = std::getenv(name)) env.push_back(std::string(name) + "=" + v);
  std::vector<std::string> args = {program};
  auto argv = testsupport::PointersOf(args);
  auto envp = testsupport::PointersOf(env);
  pid_t pid = 0;
  ASSERT_EQ(posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), envp.data()), 0);
  const auto mapped = [pid](const char* name) {
    return testsupport::ReadFile("/proc/" + std::to_string(pid) + "/maps").find(name) != std::string::npos;
  };
  int status = 0;
  bool exited = false, shown = false;
  for (int i = 0; i < 200 && !exited && !shown; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    exited = waitpid(pid, &status, WNOHANG) == pid;
    shown = !exited && mapped("libquodexui.so") && mapped("libQt6Widgets");
  }
  if (!exited) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
  }
  EXPECT_FALSE(exited) << "the program ended with status " << status << " instead of showing its dialog";
  EXPECT_TRUE(shown);
}

TEST(RealDisplay, StaleDisplayFallsBackToTheTerminalForm) {
  // A DISPLAY naming no server must not end the program: the box goes to
  // standard error and takes its default answer.
  if (QCoreApplication::instance() != nullptr) GTEST_SKIP();
  const std::string saved = std::getenv("DISPLAY") ? std::getenv("DISPLAY") : "";
  setenv("DISPLAY", ":4711", 1);
  unsetenv("QT_QPA_PLATFORM");
  const QuodexUi* ui = platform::WindowLayer();
  ASSERT_NE(ui, nullptr);
  testing::internal::CaptureStderr();
  const int answer = ui->messageBox("Question", MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2, APP_TITLE);
  EXPECT_EQ(ui->showSetupDialog(0), 0);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(answer, IDNO);
  EXPECT_NE(err.find("Question"), std::string::npos);
  EXPECT_NE(
      err.find("the setup dialog cannot be shown: the display \":4711\" named in DISPLAY cannot be opened"),
      std::string::npos)
      << err;
  EXPECT_EQ(QCoreApplication::instance(), nullptr);
  if (saved.empty()) {
    unsetenv("DISPLAY");
  } else {
    setenv("DISPLAY", saved.c_str(), 1);
  }
}

TEST(RealDisplay, OnlyAPlatformAnOperatorSeesCounts) {
  // With an X server that answers: Qt's own choices of where to draw.
  if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no X display; run under xvfb-run";
  const auto withPlatform = [](const char* value) {
    if (value) {
      setenv("QT_QPA_PLATFORM", value, 1);
    } else {
      unsetenv("QT_QPA_PLATFORM");
    }
    const auto* ui = platform::WindowLayer();
    // The probe's connection stays open until the next probe has connected.
    return platform::VisibleQtPlatform(ui ? ui->hasPlatformPlugin : nullptr);
  };
  unsetenv("WAYLAND_DISPLAY");
  EXPECT_EQ(withPlatform(nullptr), "xcb");
  EXPECT_EQ(withPlatform("offscreen"), "");
  EXPECT_EQ(withPlatform("minimal"), "");
  EXPECT_EQ(withPlatform("offscreen;xcb"), "xcb");
  EXPECT_EQ(withPlatform("wayland;xcb"), "xcb");  // no Wayland compositor, nor its plugin
  // A Wayland session named, but no compositor on its socket: the X server.
  setenv("WAYLAND_DISPLAY", "wayland-quodex-none", 1);
  EXPECT_EQ(withPlatform(nullptr), "xcb");
  unsetenv("WAYLAND_DISPLAY");
  unsetenv("QT_QPA_PLATFORM");
  platform::ReleaseDisplayProbe();
}

TEST(RealDisplay, WithoutAWorkingSetupPackageTheProgramSaysSo) {
  // The display answers; the setup package's library is missing, or is no
  // library.
  if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no X display; run under xvfb-run";
  const std::string display = std::string("DISPLAY=") + std::getenv("DISPLAY");
  const std::string title = "Velk Print Formatter - Quodex: the setup dialog cannot be shown: ";
  struct Case {
    const char* what;
    bool present;  // a file of that name, which is no library
    std::string reason;
  };
  testsupport::TempDir dir;
  testsupport::CopyProgramDir(dir.path());
  const std::string library = dir / "libquodexui.so";
  const Case cases[] = {
      {"missing", false,
       "the setup package is not installed: \"" + library + "\" is missing (package quodex-setup)"},
      {"not a library", true, "\"" + library + "\" cannot be loaded: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove(library);
    if (c.present) testsupport::WriteFile(library, "not a library\n");
    const auto r = testsupport::Run(dir / "quodex", {}, {display, "HOME=" + dir.path()});
    EXPECT_EQ(r.status, EXIT_NO_WINDOW);
    EXPECT_EQ(r.err.rfind(title + c.reason, 0), 0u) << r.err;
    if (c.present) {
      EXPECT_NE(r.err.find("(reinstall package quodex-setup).\n"), std::string::npos) << r.err;
    }
  }
}
