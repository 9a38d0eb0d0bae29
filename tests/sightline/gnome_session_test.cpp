// sightline's GNOME Shell extension on a real headless GNOME Shell: the windows of Chromium (a
// native Wayland client) and xterm (an Xwayland client) as GetWindows lists them, WindowsChanged
// when they change, and the test session itself: its restarts, and that it leaves nothing behind.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <unistd.h>

#include "support/child_process.hpp"
#include "support/desktop_leftovers.hpp"
#include "support/gnome_session.hpp"
#include "support/wait_for.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using testsupport::ChildProcess;
using testsupport::GnomeSession;
using testsupport::waitFor;
using testsupport::heldByLiveProcess;
using testsupport::processesOfSession;
using testsupport::tmpEntriesOf;
using testsupport::xwaylandLocksOf;

constexpr const char* kMeetTitle = "Meet - abc-defg-hij";
constexpr const char* kXtermTitle = "sightline xterm";
constexpr const char* kWindowList = "/org/sightline/WindowList";
constexpr const char* kWindowMover = "/org/sightline/tests/WindowMover";

bool shown(const json& window) { return window.value("onScreen", false); }

class GnomeSessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto version = testsupport::installedGnomeShellVersion();
    if (!version) GTEST_SKIP() << "gnome-shell is not installed";
    shellVersion_ = *version;
  }

  GnomeSession::Options options() const {
    GnomeSession::Options options;
    options.extraExtensions = {
        testsupport::extensionFormFor(SIGHTLINE_EXTENSION_DIR, shellVersion_),
        testsupport::windowMoverExtension(shellVersion_)};
    options.waitForObject = {{"org.gnome.Shell", kWindowList}};
    return options;
  }

  // GetWindows, as text and parsed; fails the test when the call fails.
  json getWindows(const GnomeSession& session, std::string* text = nullptr) const {
    const auto result = session.runAsUser({"gdbus", "call", "--session", "--dest",
                                           "org.gnome.Shell", "--object-path", kWindowList,
                                           "--method", "org.sightline.WindowList1.GetWindows"});
    EXPECT_EQ(result.status, 0) << result.errors;
    const auto reply = testsupport::gdbusStringReply(result.output);
    EXPECT_TRUE(reply) << "not a string reply: " << result.output;
    if (text && reply) *text = *reply;
    const json listing = json::parse(reply.value_or(""), nullptr, false);
    EXPECT_TRUE(listing.is_object()) << "not JSON: " << reply.value_or("");
    return listing;
  }

  // The listed window of a process, or null.
  json windowOf(const GnomeSession& session, pid_t pid) const {
    const json listing = getWindows(session);
    for (const json& window : listing.value("windows", json::array())) {
      if (window.value("pid", 0) == pid) return window;
    }
    return nullptr;
  }

  // The window of a process once it meets the condition (by default: once it is on screen, as a
  // new window is once its first frame is drawn), or null.
  json waitForWindowOf(const GnomeSession& session, pid_t pid,
                       const std::function<bool(const json&)>& condition = shown) const {
    json window;
    waitFor(
        [&] {
          window = windowOf(session, pid);
          return !window.is_null() && condition(window);
        },
        60s);
    return window;
  }

  void mover(const GnomeSession& session, const std::string& method,
             const std::vector<std::string>& arguments) const {
    std::vector<std::string> argv = {"gdbus", "call", "--session", "--dest", "org.gnome.Shell",
                                     "--object-path", kWindowMover,
                                     "--method", "org.sightline.tests.WindowMover1." + method};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    const auto result = session.runAsUser(argv);
    ASSERT_EQ(result.status, 0) << method << ": " << result.errors;
  }


  std::unique_ptr<ChildProcess> startXterm(const GnomeSession& session) const {
    return session.start({"xterm", "-T", kXtermTitle});
  }

  int shellVersion_ = 0;
};

// A member of a listed window, or null when it is missing.
json field(const json& window, const std::string& path) {
  const json::json_pointer pointer("/" + path);
  return window.contains(pointer) ? window[pointer] : json();
}

void expectRectangle(const json& rect, const std::string& what) {
  for (const char* member : {"x", "y", "width", "height"}) {
    EXPECT_TRUE(rect.contains(member) && rect[member].is_number_integer()) << what << ": " << rect;
  }
  EXPECT_GT(rect.value("width", 0), 0) << what;
  EXPECT_GT(rect.value("height", 0), 0) << what;
}

// The buffer holds the frame (and whatever shadow the client or the shell draws around it).
void expectBufferHoldsFrame(const json& window) {
  const json frame = field(window, "frame");
  const json buffer = field(window, "buffer");
  expectRectangle(frame, "frame");
  expectRectangle(buffer, "buffer");
  EXPECT_LE(buffer.value("x", 0), frame.value("x", 0)) << window;
  EXPECT_LE(buffer.value("y", 0), frame.value("y", 0)) << window;
  EXPECT_GE(buffer.value("x", 0) + buffer.value("width", 0),
            frame.value("x", 0) + frame.value("width", 0))
      << window;
  EXPECT_GE(buffer.value("y", 0) + buffer.value("height", 0),
            frame.value("y", 0) + frame.value("height", 0))
      << window;
}

std::uint64_t idOf(const json& window) { return window.value("id", std::uint64_t{0}); }


// Replies as GLib prints them (g_variant_print of a "(s)" value): titles with quotes, escapes,
// and the bidirectional marks Chromium wraps right-to-left titles in, which GLib escapes.
TEST(GdbusStringReply, ReadsBackWhatGLibPrinted) {
  const struct {
    std::string printed;
    std::optional<std::string> text;
  } cases[] = {
      {R"(('{"title":"Meet"}',))" "\n", R"({"title":"Meet"})"},
      {R"(("it's",))", "it's"},
      {R"(("both ' and \"",))", R"(both ' and ")"},
      {R"(('back\\slash',))", R"(back\slash)"},
      {R"(('line\nfeed',))", "line\nfeed"},
      {R"(('\u200e\u202b)" "\u0645\u0631\u062d\u0628\u0627" R"(\u202c\u200e',))",
       "\u200e\u202b\u0645\u0631\u062d\u0628\u0627\u202c\u200e"},
      {"('caf\u00e9 \U0001F600',)", "caf\u00e9 \U0001F600"},
      {R"(('',))", ""},
      {"", std::nullopt},
      {"(uint32 3,)", std::nullopt},
      {R"(('unterminated,))", std::nullopt},
      {R"(('\u20',))", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(testsupport::gdbusStringReply(c.printed), c.text) << c.printed;
  }
}

TEST_F(GnomeSessionTest, ListsAWaylandAndAnXwaylandWindowWithTheirFieldsFrontToBack) {
  GnomeSession session(options());
  const auto chromium = session.startChromium(kMeetTitle);
  const auto xterm = startXterm(session);

  const json browser = waitForWindowOf(session, chromium->pid(), [](const json& w) {
    return shown(w) && w.value("title", "").starts_with(kMeetTitle);
  });
  const json terminal = waitForWindowOf(session, xterm->pid());
  ASSERT_FALSE(browser.is_null()) << "Chromium's window is not listed:\n" << chromium->stderrText();
  ASSERT_FALSE(terminal.is_null()) << "xterm's window is not listed:\n" << xterm->stderrText();

  std::string text;
  const json listing = getWindows(session, &text);
  EXPECT_TRUE(text.starts_with(R"({"version":1,"monitors":[{"index":0,"x":0,"y":0,"width":1280,)"
                               R"("height":800}],"windows":[)"))
      << text;

  EXPECT_EQ(field(browser, "wmClass"), "chromium");
  EXPECT_EQ(field(browser, "clientType"), "wayland");
  EXPECT_TRUE(field(terminal, "title") == kXtermTitle) << terminal;
  EXPECT_EQ(field(terminal, "wmClass"), "XTerm");
  EXPECT_EQ(field(terminal, "clientType"), "x11");
  for (const json& window : {browser, terminal}) {
    SCOPED_TRACE(window.dump());
    // Ids are JSON integers that a double holds exactly, as ScreenCast's RecordWindow takes them.
    ASSERT_TRUE(field(window, "id").is_number_unsigned());
    EXPECT_GT(idOf(window), 0u);
    EXPECT_LT(idOf(window), std::uint64_t{1} << 53);
    EXPECT_TRUE(field(window, "gtkApplicationId").is_null());
    EXPECT_TRUE(field(window, "sandboxedAppId").is_null());
    EXPECT_TRUE(field(window, "appName").is_null() || field(window, "appName").is_string());
    EXPECT_EQ(field(window, "onScreen"), true);
    EXPECT_EQ(field(window, "monitor"), 0);
    expectBufferHoldsFrame(window);
  }
  EXPECT_NE(idOf(browser), idOf(terminal));

  // Front to back: whichever was raised last comes first.
  for (const json* raised : {&browser, &terminal, &browser}) {
    mover(session, "Raise", {std::to_string(idOf(*raised))});
    EXPECT_TRUE(waitFor(
        [&] {
          const json windows = getWindows(session)["windows"];
          return !windows.empty() && idOf(windows[0]) == idOf(*raised);
        },
        10s))
        << "not in front after Raise: " << *raised << "\n" << getWindows(session).dump();
  }
}

TEST_F(GnomeSessionTest, SaysWindowsChangedWhenAWindowMovesMinimisesAndCloses) {
  GnomeSession session(options());
  const auto chromium = session.startChromium(kMeetTitle);
  const json browser = waitForWindowOf(session, chromium->pid());
  ASSERT_FALSE(browser.is_null()) << chromium->stderrText();

  const auto monitor = session.start({"gdbus", "monitor", "--session", "--dest", "org.gnome.Shell",
                                      "--object-path", kWindowList});
  // gdbus says whose signals it follows once it has subscribed.
  ASSERT_TRUE(waitFor(
      [&] {
        const auto line = monitor->readLine(100ms);
        return line && line->find("is owned by") != std::string::npos;
      },
      10s))
      << monitor->stderrText();
  const auto expectWindowsChanged = [&](const std::string& after) {
    const bool said = waitFor(
        [&] {
          const auto line = monitor->readLine(100ms);
          return line && line->find("org.sightline.WindowList1.WindowsChanged") != std::string::npos;
        },
        5s);
    EXPECT_TRUE(said) << "no WindowsChanged after " << after;
    monitor->readLinesFor(300ms);  // the rest of a burst
  };
  monitor->readLinesFor(500ms);

  const std::string id = std::to_string(idOf(browser));
  mover(session, "Move", {id, "200", "150"});
  expectWindowsChanged("Move");
  json moved = waitForWindowOf(session, chromium->pid(), [](const json& w) {
    return field(w, "frame/x") == 200 && field(w, "frame/y") == 150;
  });
  EXPECT_EQ(field(moved, "frame/x"), 200) << moved;
  EXPECT_EQ(field(moved, "frame/y"), 150) << moved;
  expectBufferHoldsFrame(moved);

  mover(session, "Resize", {id, "700", "500"});
  expectWindowsChanged("Resize");
  EXPECT_FALSE(waitForWindowOf(session, chromium->pid(), [](const json& w) {
                 return field(w, "frame/width") == 700 && field(w, "frame/height") == 500;
               }).is_null())
      << getWindows(session).dump();

  mover(session, "Minimize", {id});
  expectWindowsChanged("Minimize");
  EXPECT_EQ(field(windowOf(session, chromium->pid()), "onScreen"), false);

  mover(session, "Unminimize", {id});
  expectWindowsChanged("Unminimize");
  EXPECT_FALSE(waitForWindowOf(session, chromium->pid()).is_null()) << "not on screen again";

  mover(session, "Close", {id});
  expectWindowsChanged("Close");
  EXPECT_TRUE(waitFor([&] { return windowOf(session, chromium->pid()).is_null(); }, 10s))
      << getWindows(session).dump();
}

// An extension that left a handler connected after disable would run it on the next window
// change, against an object that is gone: the shell logs that as a JS error.
TEST_F(GnomeSessionTest, DisabledExtensionLeavesTheBusAndFollowsNoWindow) {
  GnomeSession session(options());
  const auto xterm = startXterm(session);
  const json terminal = waitForWindowOf(session, xterm->pid());
  ASSERT_FALSE(terminal.is_null()) << xterm->stderrText();
  const std::string id = std::to_string(idOf(terminal));
  const std::string uuid = "sightline-window-list@sightline";
  const auto exported = [&] {
    const auto result = session.runAsUser({"gdbus", "introspect", "--session", "--dest",
                                           "org.gnome.Shell", "--object-path", kWindowList});
    return result.output.find("org.sightline.WindowList1") != std::string::npos;
  };

  // Once with a change pending, so that disable also has a timeout to remove.
  mover(session, "Move", {id, "20", "20"});
  ASSERT_EQ(session.runAsUser({"gnome-extensions", "disable", uuid}).status, 0);
  EXPECT_TRUE(waitFor([&] { return !exported(); }, 10s)) << "still exported after disable";
  mover(session, "Move", {id, "40", "40"});
  mover(session, "Minimize", {id});
  mover(session, "Unminimize", {id});
  std::this_thread::sleep_for(500ms);

  ASSERT_EQ(session.runAsUser({"gnome-extensions", "enable", uuid}).status, 0);
  ASSERT_TRUE(waitFor(exported, 10s)) << "not exported again after enable";
  const auto monitor = session.start({"gdbus", "monitor", "--session", "--dest", "org.gnome.Shell",
                                      "--object-path", kWindowList});
  ASSERT_TRUE(waitFor(
      [&] {
        const auto line = monitor->readLine(100ms);
        return line && line->find("is owned by") != std::string::npos;
      },
      10s));
  mover(session, "Move", {id, "60", "60"});
  int said = 0;
  for (const std::string& line : monitor->readLinesFor(1500ms)) {
    if (line.find("WindowsChanged") != std::string::npos) ++said;
  }
  EXPECT_EQ(said, 1) << "one move, coalesced into one WindowsChanged";
  EXPECT_EQ(field(windowOf(session, xterm->pid()), "frame/x"), 60);
  const std::string log = session.log("gnome-shell");
  EXPECT_EQ(log.find("JS ERROR"), std::string::npos) << log;
}

TEST_F(GnomeSessionTest, RestartedShellListsWindowsAgainOnTheSameBuses) {
  GnomeSession session(options());
  const pid_t firstShell = session.shellPid();
  const pid_t firstXwayland = session.xwaylandPid();
  ASSERT_GT(firstShell, 0);
  ASSERT_GT(firstXwayland, 0);

  session.killShell();
  EXPECT_EQ(session.shellPid(), -1);
  EXPECT_NE(::kill(firstShell, 0), 0) << "the killed shell still runs";
  EXPECT_TRUE(waitFor([&] { return ::kill(firstXwayland, 0) != 0; }, 10s))
      << "Xwayland outlived its shell";
  EXPECT_EQ(xwaylandLocksOf(firstShell), std::vector<std::string>{});

  session.restartShell();
  EXPECT_GT(session.shellPid(), 0);
  EXPECT_NE(session.shellPid(), firstShell);
  const auto xterm = startXterm(session);
  EXPECT_FALSE(waitForWindowOf(session, xterm->pid()).is_null())
      << "xterm on the new Xwayland is not listed:\n" << xterm->stderrText();

  const pid_t pipewire = session.pipeWirePid();
  ASSERT_GT(pipewire, 0);
  session.killPipeWire();
  EXPECT_EQ(session.pipeWirePid(), -1);
  EXPECT_NE(::kill(pipewire, 0), 0) << "the killed PipeWire still runs";
}

TEST_F(GnomeSessionTest, EndingTheSessionEndsItsClientsAndLeavesNothingInTmp) {
  // Measured before any session of this test: what the session user owns in /tmp.
  const uid_t sessionUid = ::geteuid() == 0 ? 65534 : ::geteuid();
  const std::set<std::string> before = tmpEntriesOf(sessionUid);

  std::unique_ptr<ChildProcess> chromium;
  std::unique_ptr<ChildProcess> xterm;
  std::unique_ptr<ChildProcess> sleeper;  // needs no display: only the session's end ends it
  std::string folder;
  pid_t shell = -1;
  {
    GnomeSession session(options());
    folder = session.folder();
    shell = session.shellPid();
    ASSERT_FALSE(xwaylandLocksOf(shell).empty());
    chromium = session.startChromium(kMeetTitle);
    xterm = startXterm(session);
    sleeper = session.start({"sleep", "600"});
    ASSERT_FALSE(waitForWindowOf(session, chromium->pid()).is_null());
    ASSERT_FALSE(waitForWindowOf(session, xterm->pid()).is_null());
    ASSERT_FALSE(processesOfSession(folder).empty());
  }
  // The clients outlive the session object here, and still end with it.
  EXPECT_TRUE(chromium->waitForExit(10s).has_value()) << "Chromium outlived the session";
  EXPECT_TRUE(xterm->waitForExit(10s).has_value()) << "xterm outlived the session";
  EXPECT_TRUE(sleeper->waitForExit(10s).has_value()) << "a client outlived the session";
  EXPECT_EQ(processesOfSession(folder), std::vector<pid_t>{});
  EXPECT_FALSE(fs::exists(folder));
  EXPECT_NE(::kill(shell, 0), 0);
  EXPECT_EQ(xwaylandLocksOf(shell), std::vector<std::string>{});
  if (sessionUid != ::geteuid()) {
    // A user of its own: nothing of it may stay in /tmp. (A session of the test's own user
    // shares /tmp with whatever else that user runs, so there the lock files must do.)
    std::vector<std::string> left;
    for (const std::string& path : tmpEntriesOf(sessionUid)) {
      if (!before.contains(path) && !heldByLiveProcess(path)) left.push_back(path);
    }
    EXPECT_EQ(left, std::vector<std::string>{});
  }
}

TEST_F(GnomeSessionTest, FailedStartNamesTheStepAndLeavesNothingBehind) {
  GnomeSession::Options failing = options();
  failing.beforeShell = {{"sh", "-c", "echo setup went wrong >&2; exit 3"}};
  const auto sessionFolders = [] {
    return testsupport::tmpFoldersStartingWith("sightline-gnome-");
  };
  const std::set<std::string> before = sessionFolders();
  try {
    GnomeSession session(failing);
    FAIL() << "a session whose set-up fails started";
  } catch (const std::runtime_error& error) {
    const std::string message = error.what();
    EXPECT_NE(message.find("status 3"), std::string::npos) << message;
    EXPECT_NE(message.find("setup went wrong"), std::string::npos) << message;
  }
  EXPECT_EQ(sessionFolders(), before);

  // A shell that dies at its start (Mutter cannot make a monitor of a negative size) is named,
  // with its log.
  GnomeSession::Options noMonitor = options();
  noMonitor.width = -1;
  noMonitor.height = -1;
  try {
    GnomeSession session(noMonitor);
    FAIL() << "a shell with a monitor of a negative size started";
  } catch (const std::runtime_error& error) {
    const std::string message = error.what();
    EXPECT_NE(message.find("gnome-shell quit"), std::string::npos) << message;
    EXPECT_NE(message.find("Running GNOME Shell"), std::string::npos) << message;
  }
  EXPECT_EQ(sessionFolders(), before);
}

}  // namespace
