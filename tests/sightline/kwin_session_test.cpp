// The KWin test session on a real headless KWin: KWin on its own bus as the session user, scripts
// and what they print, the windows of weston-terminal and Chromium (native Wayland clients) and
// xterm (an Xwayland client) with their pids and frames, window commands, a killed KWin, a start
// that fails, and that the session leaves nothing behind.
#include <algorithm>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <unistd.h>

#include "support/child_process.hpp"
#include "support/desktop_leftovers.hpp"
#include "support/kwin_session.hpp"
#include "support/wait_for.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testsupport::ChildProcess;
using testsupport::KWinSession;
using testsupport::KWinWindow;
using testsupport::waitFor;

constexpr const char* kMeetTitle = "Meet - abc-defg-hij";
constexpr const char* kXtermTitle = "kwin session xterm";
constexpr const char* kWestonTerminalId = "org.freedesktop.weston.wayland-terminal";

// A /proc/<pid>/status field ("Uid:") as its text.
std::string statusField(pid_t pid, const std::string& field) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with(field)) return line.substr(field.size());
  }
  return {};
}

// Whether a process runs: exists and is no zombie (an orphaned Xwayland stays one until whatever
// adopted it reaps it).
bool processRuns(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(stat, line);
  const std::size_t close = line.rfind(')');
  return close != std::string::npos && close + 2 < line.size() && line[close + 2] != 'Z';
}

// Whether a text is a UUID in braces as KWin writes them: "{8f1c0a2e-...}", lower-case hex.
bool isBracedUuid(const std::string& text) {
  if (text.size() != 38 || text.front() != '{' || text.back() != '}') return false;
  for (std::size_t i = 1; i < 37; ++i) {
    const bool dash = i == 9 || i == 14 || i == 19 || i == 24;
    const char c = text[i];
    if (dash ? c != '-' : !(std::isdigit(c) || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

std::string variable(const std::vector<std::string>& environment, const std::string& name) {
  for (const std::string& entry : environment) {
    if (entry.starts_with(name + "=")) return entry.substr(name.size() + 1);
  }
  return {};
}

std::string describe(const std::vector<KWinWindow>& windows) {
  std::string text;
  for (const KWinWindow& w : windows) {
    text += "  " + w.internalId + " pid " + std::to_string(w.pid) + " '" + w.caption +
            "' class '" + w.resourceClass + "' " + std::to_string(w.frame.width) + "x" +
            std::to_string(w.frame.height) + "+" + std::to_string(w.frame.x) + "+" +
            std::to_string(w.frame.y) + " stacking " + std::to_string(w.stackingOrder) +
            (w.minimized ? " minimized" : "") + "\n";
  }
  return text;
}

class KWinSessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::access("/usr/bin/kwin_wayland", X_OK) != 0) GTEST_SKIP() << "KWin is not installed";
  }

  static std::optional<KWinWindow> windowOf(const KWinSession& session, pid_t pid) {
    return session.waitForWindow([pid](const KWinWindow& w) { return w.pid == pid; });
  }

  // The window once it meets the condition, or none.
  static std::optional<KWinWindow> windowOnceItIs(
      const KWinSession& session, const std::string& internalId,
      const std::function<bool(const KWinWindow&)>& is) {
    return session.waitForWindow(
        [&](const KWinWindow& w) { return w.internalId == internalId && is(w); }, 20s);
  }

  static std::unique_ptr<ChildProcess> startXterm(const KWinSession& session) {
    return session.start({"xterm", "-T", kXtermTitle});
  }

};

TEST_F(KWinSessionTest, KWinAnswersOnItsOwnBusAsTheSessionUser) {
  KWinSession session;
  const pid_t kwin = session.kwinPid();
  ASSERT_GT(kwin, 0);
  // The real user, and a copy of the binary in the session's folder (the packaged one has a file
  // capability that a container's bounding set refuses).
  std::istringstream ids(statusField(kwin, "Uid:"));
  uid_t real = 0, effective = 0, saved = 0;
  ASSERT_TRUE(ids >> real >> effective >> saved) << statusField(kwin, "Uid:");
  EXPECT_EQ(real, session.uid());
  EXPECT_EQ(effective, session.uid());
  EXPECT_EQ(saved, session.uid());
  if (::geteuid() == 0) {
    EXPECT_EQ(session.uid(), 65534u);
  }
  EXPECT_EQ(fs::read_symlink("/proc/" + std::to_string(kwin) + "/exe").string(),
            session.folder() + "/bin/kwin_wayland");

  const std::vector<std::string> env = session.environment();
  EXPECT_EQ(variable(env, "DBUS_SESSION_BUS_ADDRESS"),
            "unix:path=" + session.folder() + "/run/bus");
  EXPECT_EQ(variable(env, "XDG_RUNTIME_DIR"), session.folder() + "/run");
  EXPECT_EQ(variable(env, "HOME"), session.folder() + "/home");
  EXPECT_EQ(variable(env, "XDG_CURRENT_DESKTOP"), "KDE");
  EXPECT_EQ(variable(env, "XDG_SESSION_TYPE"), "wayland");
  EXPECT_EQ(variable(env, "WAYLAND_DISPLAY"), "wayland-0");
  EXPECT_TRUE(fs::exists(session.folder() + "/run/wayland-0"));
  // The display of the Xwayland that KWin started, whose lock file names KWin.
  const std::string display = variable(env, "DISPLAY");
  ASSERT_TRUE(display.size() > 1 && display[0] == ':' &&
              std::all_of(display.begin() + 1, display.end(), ::isdigit))
      << display;
  EXPECT_EQ(testsupport::xwaylandLocksOf(kwin),
            std::vector<std::string>{"/tmp/.X" + display.substr(1) + "-lock"});
  EXPECT_GT(session.xwaylandPid(), 0);

  // KWin itself on the session bus: its own account of how it runs.
  const auto info = session.runAsUser({"dbus-send", "--session", "--print-reply",
                                       "--dest=org.kde.KWin", "/KWin",
                                       "org.kde.KWin.supportInformation"});
  ASSERT_EQ(info.status, 0) << info.errors;
  for (const char* line : {"KWin version: ", "Operation Mode: Xwayland", "Geometry: 0,0,1280x800",
                           "Compositing is active"}) {
    EXPECT_NE(info.output.find(line), std::string::npos) << line << " in\n" << info.output;
  }

  // PipeWire in the same runtime directory, for KWin's screen casts.
  EXPECT_GT(session.pipeWirePid(), 0);
  EXPECT_GT(session.wirePlumberPid(), 0);
  EXPECT_TRUE(fs::exists(session.folder() + "/run/pipewire-0"));
}

TEST_F(KWinSessionTest, RunScriptReturnsWhatThePrintCallsSaid) {
  KWinSession session;
  const struct {
    std::string script;
    std::string printed;
  } cases[] = {
      {R"(print("one"); print("two", 2, true);)", "one\ntwo 2 true"},
      // Newlines, quotes, backslashes and characters beyond ASCII come back as they were.
      {R"(print("line\nfeed", "\"quoted\" \\ caf\u00e9 \u2603");)",
       "line\nfeed \"quoted\" \\ caf\u00e9 \u2603"},
      {"", ""},
      {R"(print("before"); return; print("after");)", "before"},
      {R"(print(typeof workspace, 6 * 7);)", "object 42"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(session.runScript(c.script), c.printed) << c.script;
  }

  const struct {
    std::string script;
    std::string error;
  } failures[] = {
      {R"(print("ignored"); throw new Error("it broke");)", "it broke"},
      {R"(print("never"); this is not javascript)", "SyntaxError"},
      {R"(workspace.noSuchFunction();)", "TypeError"},
  };
  for (const auto& f : failures) {
    try {
      session.runScript(f.script);
      ADD_FAILURE() << "no error from " << f.script;
    } catch (const std::runtime_error& error) {
      EXPECT_NE(std::string(error.what()).find(f.error), std::string::npos)
          << f.script << ": " << error.what();
    }
  }

  // Each of the eight scripts is unloaded after its run, also those that failed.
  for (int i = 1; i <= 8; ++i) {
    const auto answer = session.runAsUser({"dbus-send", "--session", "--print-reply",
                                           "--dest=org.kde.KWin", "/Scripting",
                                           "org.kde.kwin.Scripting.isScriptLoaded",
                                           "string:kwin-session-script-" + std::to_string(i)});
    ASSERT_EQ(answer.status, 0) << answer.errors;
    EXPECT_NE(answer.output.find("boolean false"), std::string::npos) << i << ": " << answer.output;
  }
}

TEST_F(KWinSessionTest, ListsAWaylandAndAnXwaylandClientWithTheirPidsAndFrames) {
  KWinSession session;
  const auto weston = session.start({"weston-terminal"});
  const auto xterm = startXterm(session);
  const auto native = windowOf(session, weston->pid());
  const auto x11 = windowOf(session, xterm->pid());
  ASSERT_TRUE(native) << "weston-terminal is not listed:\n"
                      << weston->stderrText() << describe(session.windows());
  ASSERT_TRUE(x11) << "xterm is not listed:\n"
                   << xterm->stderrText() << describe(session.windows());

  EXPECT_EQ(native->resourceClass, kWestonTerminalId);
  EXPECT_EQ(native->desktopFileName, kWestonTerminalId);
  EXPECT_EQ(native->x11WindowId, 0u);
  EXPECT_EQ(x11->caption, kXtermTitle);
  EXPECT_EQ(x11->resourceClass, "xterm");
  for (const KWinWindow& window : {*native, *x11}) {
    SCOPED_TRACE(describe({window}));
    EXPECT_TRUE(isBracedUuid(window.internalId));
    EXPECT_GT(window.frame.width, 0);
    EXPECT_GT(window.frame.height, 0);
    // Placed on the 1280x800 screen.
    EXPECT_GE(window.frame.x, 0);
    EXPECT_GE(window.frame.y, 0);
    EXPECT_LE(window.frame.x + window.frame.width, 1280);
    EXPECT_LE(window.frame.y + window.frame.height, 800);
    EXPECT_FALSE(window.minimized);
  }
  EXPECT_NE(native->internalId, x11->internalId);

  // xterm's X window as Xwayland's own clients see it, on the session's DISPLAY.
  ASSERT_NE(x11->x11WindowId, 0u);
  const auto xwininfo = session.runAsUser({"xwininfo", "-name", kXtermTitle, "-int"});
  ASSERT_EQ(xwininfo.status, 0) << xwininfo.errors;
  EXPECT_NE(xwininfo.output.find("Window id: " + std::to_string(x11->x11WindowId)),
            std::string::npos)
      << xwininfo.output;

  // Whichever was raised last is on top.
  for (const KWinWindow* raised : {&*native, &*x11, &*native}) {
    const KWinWindow* other = raised == &*native ? &*x11 : &*native;
    session.raiseWindow(raised->internalId);
    EXPECT_TRUE(waitFor(
        [&] {
          const auto windows = session.windows();
          const auto find = [&](const std::string& id) {
            return std::find_if(windows.begin(), windows.end(),
                                [&](const KWinWindow& w) { return w.internalId == id; });
          };
          const auto top = find(raised->internalId);
          const auto below = find(other->internalId);
          return top != windows.end() && below != windows.end() &&
                 top->stackingOrder > below->stackingOrder;
        },
        10s))
        << "not on top after raiseWindow: " << raised->caption << "\n"
        << describe(session.windows());
  }

  session.minimizeWindow(x11->internalId);
  const auto minimized = [](const KWinWindow& w) { return w.minimized; };
  EXPECT_TRUE(windowOnceItIs(session, x11->internalId, minimized))
      << describe(session.windows());
  session.unminimizeWindow(x11->internalId);
  EXPECT_TRUE(windowOnceItIs(session, x11->internalId, std::not_fn(minimized)))
      << describe(session.windows());
}

TEST_F(KWinSessionTest, MovesANativeWindowAndClosesIt) {
  KWinSession session;
  const auto weston = session.start({"weston-terminal"});
  const auto window = windowOf(session, weston->pid());
  ASSERT_TRUE(window) << weston->stderrText();

  session.moveWindow(window->internalId, 200, 150);
  const auto moved = windowOnceItIs(session, window->internalId, [](const KWinWindow& w) {
    return w.frame.x == 200 && w.frame.y == 150;
  });
  EXPECT_TRUE(moved) << describe(session.windows());
  if (moved) {
    EXPECT_EQ(moved->frame.width, window->frame.width);
    EXPECT_EQ(moved->frame.height, window->frame.height);
  }

  session.closeWindow(window->internalId);
  EXPECT_TRUE(weston->waitForExit(20s).has_value()) << "weston-terminal did not close";
  EXPECT_TRUE(waitFor(
      [&] {
        const auto windows = session.windows();
        return std::none_of(windows.begin(), windows.end(), [&](const KWinWindow& w) {
          return w.internalId == window->internalId;
        });
      },
      10s))
      << describe(session.windows());

  // A command for a window KWin does not have fails and says which.
  try {
    session.moveWindow(window->internalId, 10, 10);
    ADD_FAILURE() << "moved a closed window";
  } catch (const std::runtime_error& error) {
    EXPECT_NE(std::string(error.what()).find("no window " + window->internalId), std::string::npos)
        << error.what();
  }
}

TEST_F(KWinSessionTest, ShowsChromiumOnWaylandWithItsCaptionAndResizesIt) {
  KWinSession session;
  const auto chromium = session.startChromium(kMeetTitle);
  const auto browser = session.waitForWindow([&](const KWinWindow& w) {
    return w.pid == chromium->pid() && w.caption.starts_with(kMeetTitle);
  });
  ASSERT_TRUE(browser) << "no Chromium window titled " << kMeetTitle << ":\n"
                       << describe(session.windows()) << chromium->stderrText();
  EXPECT_EQ(browser->x11WindowId, 0u) << "Chromium runs under Xwayland";
  EXPECT_EQ(browser->resourceClass, "chromium");

  // Chromium takes any size it is given (terminals round to their character cells).
  session.resizeWindow(browser->internalId, 700, 500);
  EXPECT_TRUE(windowOnceItIs(session, browser->internalId, [](const KWinWindow& w) {
    return w.frame.width == 700 && w.frame.height == 500;
  })) << describe(session.windows());
}

TEST_F(KWinSessionTest, KilledKWinIsNoticedAndARestartedOneListsWindowsAgain) {
  KWinSession session;
  const pid_t firstKWin = session.kwinPid();
  const pid_t firstXwayland = session.xwaylandPid();
  const auto weston = session.start({"weston-terminal"});
  ASSERT_TRUE(windowOf(session, weston->pid())) << weston->stderrText();

  session.killKWin();
  EXPECT_EQ(session.kwinPid(), -1);
  EXPECT_FALSE(processRuns(firstKWin)) << "the killed KWin still runs";
  EXPECT_FALSE(processRuns(firstXwayland)) << "Xwayland outlived KWin";
  EXPECT_EQ(testsupport::xwaylandLocksOf(firstKWin), std::vector<std::string>{});
  EXPECT_TRUE(weston->waitForExit(10s).has_value()) << "weston-terminal outlived its compositor";
  EXPECT_NE(session.daemonLogs().find("kwin_wayland ended with status 137"), std::string::npos)
      << session.daemonLogs();
  EXPECT_FALSE(testsupport::processesOfSession(session.folder()).empty())
      << "the buses and PipeWire run on";
  try {
    session.runScript("print(1);", 10s);
    ADD_FAILURE() << "a script ran without KWin";
  } catch (const std::runtime_error& error) {
    EXPECT_NE(std::string(error.what()).find("KWin did not load a script"), std::string::npos)
        << error.what();
  }

  session.restartKWin();
  EXPECT_GT(session.kwinPid(), 0);
  EXPECT_NE(session.kwinPid(), firstKWin);
  EXPECT_GT(session.xwaylandPid(), 0);
  EXPECT_NE(session.xwaylandPid(), firstXwayland);
  const auto xterm = startXterm(session);
  EXPECT_TRUE(windowOf(session, xterm->pid()))
      << "xterm on the new Xwayland is not listed:\n" << xterm->stderrText();

  const pid_t pipewire = session.pipeWirePid();
  ASSERT_GT(pipewire, 0);
  session.killPipeWire();
  EXPECT_EQ(session.pipeWirePid(), -1);
  EXPECT_FALSE(processRuns(pipewire)) << "the killed PipeWire still runs";
}

TEST_F(KWinSessionTest, EndingTheSessionEndsItsClientsAndLeavesNothingInTmp) {
  // Measured before any session of this test: what the session user owns in /tmp.
  const uid_t sessionUid = ::geteuid() == 0 ? 65534 : ::geteuid();
  const std::set<std::string> before = testsupport::tmpEntriesOf(sessionUid);

  std::unique_ptr<ChildProcess> weston;
  std::unique_ptr<ChildProcess> xterm;
  std::unique_ptr<ChildProcess> sleeper;  // needs no display: only the session's end ends it
  std::string folder;
  pid_t kwin = -1;
  pid_t xwayland = -1;
  {
    KWinSession session;
    folder = session.folder();
    kwin = session.kwinPid();
    xwayland = session.xwaylandPid();
    ASSERT_FALSE(testsupport::xwaylandLocksOf(kwin).empty());
    weston = session.start({"weston-terminal"});
    xterm = startXterm(session);
    sleeper = session.start({"sleep", "600"});
    ASSERT_TRUE(windowOf(session, weston->pid()));
    ASSERT_TRUE(windowOf(session, xterm->pid()));
    ASSERT_FALSE(testsupport::processesOfSession(folder).empty());
  }
  // The clients outlive the session object here, and still end with it.
  EXPECT_TRUE(weston->waitForExit(10s).has_value()) << "weston-terminal outlived the session";
  EXPECT_TRUE(xterm->waitForExit(10s).has_value()) << "xterm outlived the session";
  EXPECT_TRUE(sleeper->waitForExit(10s).has_value()) << "a client outlived the session";
  EXPECT_EQ(testsupport::processesOfSession(folder), std::vector<pid_t>{});
  EXPECT_FALSE(fs::exists(folder));
  EXPECT_FALSE(processRuns(kwin));
  EXPECT_FALSE(processRuns(xwayland));
  EXPECT_EQ(testsupport::xwaylandLocksOf(kwin), std::vector<std::string>{});
  if (sessionUid != ::geteuid()) {
    // A user of its own: nothing of it may stay in /tmp. (A session of the test's own user
    // shares /tmp with whatever else that user runs, so there the lock files must do.)
    std::vector<std::string> left;
    for (const std::string& path : testsupport::tmpEntriesOf(sessionUid)) {
      if (!before.contains(path) && !testsupport::heldByLiveProcess(path)) left.push_back(path);
    }
    EXPECT_EQ(left, std::vector<std::string>{});
  }
}

TEST_F(KWinSessionTest, FailedStartNamesTheStepAndLeavesNothingBehind) {
  const std::set<std::string> before = testsupport::tmpFoldersStartingWith("sightline-kwin-");
  KWinSession::Options noSocket;  // KWin cannot make its socket in a folder that is not there
  noSocket.waylandSocket = "no/such/folder/wayland-0";
  KWinSession::Options noProgram;
  noProgram.programs = {"/no/such/program"};
  const struct {
    KWinSession::Options options;
    std::vector<std::string> said;
  } cases[] = {
      {noSocket, {"kwin_wayland quit", "could not add wayland socket"}},
      {noProgram, {"/no/such/program"}},
  };
  for (const auto& c : cases) {
    try {
      KWinSession session(c.options);
      ADD_FAILURE() << "a session started that cannot";
    } catch (const std::runtime_error& error) {
      for (const std::string& words : c.said) {
        EXPECT_NE(std::string(error.what()).find(words), std::string::npos) << error.what();
      }
    }
    EXPECT_EQ(testsupport::tmpFoldersStartingWith("sightline-kwin-"), before);
  }
}

}  // namespace
