// KWinWindowList on a real headless KWin, through a driver program that runs it as the session's
// user: weston-terminal (native Wayland) and xterm (Xwayland) with their process ids, numbers that
// stay, frames that follow moves, minimised and closed windows, no D-Bus traffic between changes
// (watched with dbus-monitor), calls of other connections refused, a KWin that is killed and
// started again, and the script unloaded and its file gone at the end.
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/child_process.hpp"
#include "support/kwin_session.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using testsupport::ChildProcess;
using testsupport::KWinSession;

constexpr const char* kXtermTitle = "window list xterm";
constexpr const char* kWestonTerminalId = "org.freedesktop.weston.wayland-terminal";

std::string driverProgram() { return testsupport::builtProgram("tests/kwin_window_list_driver"); }

// The driver's window of a listing or content answer that meets the predicate.
std::optional<json> findWindow(const json& answer, const std::function<bool(const json&)>& is) {
  if (!answer.value("ok", false)) return std::nullopt;
  for (const json& window : answer["windows"]) {
    if (is(window)) return window;
  }
  return std::nullopt;
}

class KWinWindowListTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::access("/usr/bin/kwin_wayland", X_OK) != 0) GTEST_SKIP() << "KWin is not installed";
    KWinSession::Options options;
    options.programs = {driverProgram()};
    session_ = std::make_unique<KWinSession>(options);
    driver_ = session_->start({driverProgram()});
    unique_ = ask("unique").at("unique").get<std::string>();
  }

  void TearDown() override {
    driver_.reset();
    session_.reset();
  }

  json ask(const std::string& command) {
    driver_->write(command + "\n");
    const auto line = driver_->readLine(30s);
    if (!line) {
      ADD_FAILURE() << "the driver did not answer " << command << ": " << driver_->stderrText();
      return json::object();
    }
    return json::parse(*line);
  }

  // Asks `command` until the answer meets the condition; the last answer either way.
  json askUntil(const std::string& command, const std::function<bool(const json&)>& done,
                std::chrono::milliseconds timeout = 10s) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    json answer = ask(command);
    while (!done(answer) && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(50ms);
      answer = ask(command);
    }
    return answer;
  }

  // Starts a client and waits until KWin manages its window.
  testsupport::KWinWindow startWindow(const std::vector<std::string>& argv,
                                      std::unique_ptr<ChildProcess>& client) {
    client = session_->start(argv);
    const pid_t pid = client->pid();
    const auto window =
        session_->waitForWindow([pid](const testsupport::KWinWindow& w) { return w.pid == pid; });
    if (!window) throw std::runtime_error(argv[0] + " showed no window");
    return *window;
  }

  // The plugin name KWin knows the driver's script by.
  std::string pluginName() const {
    return "sightline-window-list-" + std::to_string(driver_->pid()) + "-1";
  }

  bool scriptLoaded() const {
    const auto result = session_->runAsUser(
        {"dbus-send", "--session", "--print-reply", "--dest=org.kde.KWin", "/Scripting",
         "org.kde.kwin.Scripting.isScriptLoaded", "string:" + pluginName()});
    return result.output.find("boolean true") != std::string::npos;
  }

  std::unique_ptr<KWinSession> session_;
  std::unique_ptr<ChildProcess> driver_;
  std::string unique_;
};

TEST_F(KWinWindowListTest, ListsNativeAndXWaylandWindowsWithTheirProcesses) {
  std::unique_ptr<ChildProcess> weston;
  std::unique_ptr<ChildProcess> xterm;
  const auto westonWindow = startWindow({"weston-terminal"}, weston);
  const auto xtermWindow = startWindow({"xterm", "-T", kXtermTitle}, xterm);

  const json answers = ask("answers");
  ASSERT_TRUE(answers.value("answers", false)) << answers.dump();
  std::cout << "first listing after " << answers["ms"] << " ms\n";
  const json listing = askUntil("listing", [](const json& answer) {
    return answer.value("ok", false) && answer["windows"].size() >= 2;
  });
  ASSERT_TRUE(listing.value("ok", false)) << listing.dump();

  const auto westonEntry = findWindow(listing, [&](const json& w) {
    return w["internalId"] == westonWindow.internalId;
  });
  ASSERT_TRUE(westonEntry) << listing.dump();
  EXPECT_EQ((*westonEntry)["pid"], weston->pid());
  EXPECT_EQ((*westonEntry)["desktopFileName"], kWestonTerminalId);
  EXPECT_EQ((*westonEntry)["frame"]["width"], westonWindow.frame.width);
  EXPECT_TRUE((*westonEntry)["onScreen"]);

  const auto xtermEntry = findWindow(listing, [&](const json& w) {
    return w["internalId"] == xtermWindow.internalId;
  });
  ASSERT_TRUE(xtermEntry) << listing.dump();
  EXPECT_EQ((*xtermEntry)["pid"], xterm->pid());
  EXPECT_EQ((*xtermEntry)["caption"], kXtermTitle);
  EXPECT_EQ((*xtermEntry)["frame"]["x"], xtermWindow.frame.x);
  EXPECT_EQ((*xtermEntry)["frame"]["y"], xtermWindow.frame.y);

  // Front to back as KWin stacks them.
  std::vector<std::string> expectedOrder;
  auto byStacking = session_->windows();
  std::sort(byStacking.begin(), byStacking.end(),
            [](const auto& a, const auto& b) { return a.stackingOrder > b.stackingOrder; });
  for (const auto& w : byStacking) expectedOrder.push_back(w.internalId);
  std::vector<std::string> order;
  for (const json& w : listing["windows"]) order.push_back(w["internalId"]);
  EXPECT_EQ(order, expectedOrder);

  // The port's view: the app id, and the one 1280x800 output.
  const json content = ask("content");
  ASSERT_TRUE(content.value("ok", false)) << content.dump();
  const auto westonInfo =
      findWindow(content, [](const json& w) { return w["title"] == "Wayland Terminal"; });
  ASSERT_TRUE(westonInfo) << content.dump();
  EXPECT_EQ((*westonInfo)["appId"], kWestonTerminalId);
  const auto xtermInfo =
      findWindow(content, [](const json& w) { return w["title"] == kXtermTitle; });
  ASSERT_TRUE(xtermInfo) << content.dump();
  EXPECT_EQ((*xtermInfo)["appId"], "xterm");
  EXPECT_NE((*xtermInfo)["number"], (*westonInfo)["number"]);
  ASSERT_EQ(content["displays"].size(), 1u);
  EXPECT_EQ(content["displays"][0]["id"], 1);
  EXPECT_EQ(content["displays"][0]["frame"]["width"], 1280);
}

TEST_F(KWinWindowListTest, NumbersStayWhileFramesFollowMovesMinimisingAndClosing) {
  std::unique_ptr<ChildProcess> xterm;
  const auto window = startWindow({"xterm", "-T", kXtermTitle}, xterm);
  ASSERT_TRUE(ask("answers").value("answers", false));

  const json first = askUntil("content", [](const json& answer) {
    return findWindow(answer, [](const json& w) { return w["title"] == kXtermTitle; }).has_value();
  });
  const auto listed = findWindow(first, [](const json& w) { return w["title"] == kXtermTitle; });
  ASSERT_TRUE(listed) << first.dump();
  const std::string number = std::to_string((*listed)["number"].get<uint32_t>());
  const json place = ask("place " + number);
  ASSERT_TRUE(place.value("ok", false)) << place.dump();
  EXPECT_EQ(place["internalId"], window.internalId);

  session_->moveWindow(window.internalId, 100, 150);
  const json moved = askUntil("place " + number, [](const json& answer) {
    return answer.value("ok", false) && answer["frame"]["x"] == 100 && answer["frame"]["y"] == 150;
  });
  EXPECT_EQ(moved["frame"]["x"], 100) << moved.dump();
  EXPECT_EQ(moved["frame"]["y"], 150) << moved.dump();

  const auto xtermOnScreen = [&](const json& answer) {
    return findWindow(answer, [&](const json& w) { return w["number"] == (*listed)["number"]; });
  };
  session_->minimizeWindow(window.internalId);
  const json minimised = askUntil("content", [&](const json& answer) {
    const auto w = xtermOnScreen(answer);
    return w && !(*w)["onScreen"].get<bool>();
  });
  const auto whileMinimised = xtermOnScreen(minimised);
  ASSERT_TRUE(whileMinimised) << minimised.dump();  // still listed, by the same number
  EXPECT_FALSE((*whileMinimised)["onScreen"]);

  session_->unminimizeWindow(window.internalId);
  const json restored = askUntil("content", [&](const json& answer) {
    const auto w = xtermOnScreen(answer);
    return w && (*w)["onScreen"].get<bool>();
  });
  ASSERT_TRUE(xtermOnScreen(restored)) << restored.dump();
  EXPECT_TRUE((*xtermOnScreen(restored))["onScreen"]);

  session_->closeWindow(window.internalId);
  const json closed = askUntil("content", [&](const json& answer) {
    return answer.value("ok", false) && !xtermOnScreen(answer);
  });
  EXPECT_FALSE(xtermOnScreen(closed)) << closed.dump();
  EXPECT_FALSE(ask("place " + number).value("ok", true));
}

// The messages on the bus that the driver sends or receives, as dbus-monitor prints their first
// lines.
std::vector<std::string> messagesOf(const std::vector<std::string>& lines,
                                    const std::string& unique) {
  std::vector<std::string> messages;
  for (const std::string& line : lines) {
    const bool header = line.starts_with("method call") || line.starts_with("method return") ||
                        line.starts_with("signal") || line.starts_with("error");
    if (header && (line.find("sender=" + unique + " ") != std::string::npos ||
                   line.find("destination=" + unique + " ") != std::string::npos)) {
      messages.push_back(line);
    }
  }
  return messages;
}

TEST_F(KWinWindowListTest, CallsBetweenChangesCauseNoBusTraffic) {
  std::unique_ptr<ChildProcess> xterm;
  const auto window = startWindow({"xterm", "-T", kXtermTitle}, xterm);
  ASSERT_TRUE(ask("answers").value("answers", false));
  const json before = askUntil("content", [](const json& answer) {
    return findWindow(answer, [](const json& w) { return w["title"] == kXtermTitle; }).has_value();
  });
  ASSERT_TRUE(before.value("ok", false));

  auto monitor = session_->start({"dbus-monitor", "--session"});
  ASSERT_TRUE(monitor->readLine(10s)) << monitor->stderrText();  // it watches from here on
  monitor->readLinesFor(500ms);

  for (int i = 0; i < 20; ++i) {
    EXPECT_EQ(ask("content"), before);
    ask("place 1");
  }
  const auto quiet = messagesOf(monitor->readLinesFor(1s), unique_);
  EXPECT_TRUE(quiet.empty()) << quiet.front();

  // A change arrives as a call to the driver, which itself calls nobody.
  session_->moveWindow(window.internalId, 40, 60);
  askUntil("content", [](const json& answer) {
    const auto w = findWindow(answer, [](const json& w) { return w["title"] == kXtermTitle; });
    return w && (*w)["frame"]["x"] == 40;
  });
  const auto changed = messagesOf(monitor->readLinesFor(1s), unique_);
  const auto updates = std::count_if(changed.begin(), changed.end(), [&](const std::string& m) {
    return m.starts_with("method call") && m.find("member=Update") != std::string::npos;
  });
  EXPECT_GE(updates, 1);
  for (const std::string& message : changed) {
    EXPECT_FALSE(message.starts_with("method call") &&
                 message.find("sender=" + unique_ + " ") != std::string::npos)
        << message;
  }
}

TEST_F(KWinWindowListTest, RefusesListingsFromOtherConnections) {
  std::unique_ptr<ChildProcess> xterm;
  startWindow({"xterm", "-T", kXtermTitle}, xterm);
  ASSERT_TRUE(ask("answers").value("answers", false));
  const json before = askUntil("content", [](const json& answer) {
    return findWindow(answer, [](const json& w) { return w["title"] == kXtermTitle; }).has_value();
  });

  // A forged empty listing of the script's generation, from dbus-send's own connection.
  const auto forged = session_->runAsUser(
      {"dbus-send", "--session", "--print-reply", "--dest=" + unique_,
       "/org/sightline/KWinWindowList/1", "org.sightline.KWinWindowList1.Update", "string:1",
       R"(string:{"version":1,"outputs":[],"windows":[]})"});
  EXPECT_NE(forged.status, 0);
  EXPECT_NE(forged.errors.find("AccessDenied"), std::string::npos) << forged.errors;
  EXPECT_EQ(ask("content"), before);
}

TEST_F(KWinWindowListTest, LoadsTheScriptAgainIntoARestartedKWin) {
  std::unique_ptr<ChildProcess> weston;
  startWindow({"weston-terminal"}, weston);
  ASSERT_TRUE(ask("answers").value("answers", false));
  ASSERT_TRUE(scriptLoaded());

  session_->killKWin();
  const json gone = askUntil("content", [](const json& answer) {
    return !answer.value("ok", true);
  });
  EXPECT_FALSE(gone.value("ok", true)) << gone.dump();
  EXPECT_EQ(gone.value("error", ""), "KWin is not running");

  session_->restartKWin();
  std::unique_ptr<ChildProcess> xterm;
  startWindow({"xterm", "-T", kXtermTitle}, xterm);
  const json listed = askUntil("content", [](const json& answer) {
    return findWindow(answer, [](const json& w) { return w["title"] == kXtermTitle; }).has_value();
  });
  EXPECT_TRUE(findWindow(listed, [](const json& w) { return w["title"] == kXtermTitle; }))
      << listed.dump();
  EXPECT_TRUE(scriptLoaded());
}

TEST_F(KWinWindowListTest, UnloadsItsScriptAndLeavesNoFileBehind) {
  ASSERT_TRUE(ask("answers").value("answers", false));
  EXPECT_TRUE(scriptLoaded());
  const fs::path runtime = session_->folder() + "/run";
  for (const auto& entry : fs::directory_iterator(runtime)) {
    EXPECT_FALSE(entry.path().filename().string().starts_with("sightline-kwin-")) << entry.path();
  }
  driver_->closeStdin();
  const auto ended = driver_->readLine(10s);
  ASSERT_TRUE(ended) << driver_->stderrText();
  EXPECT_EQ(json::parse(*ended), (json{{"ended", true}}));
  EXPECT_FALSE(scriptLoaded());
  EXPECT_EQ(driver_->waitForExit(10s), 0);
}

}  // namespace
