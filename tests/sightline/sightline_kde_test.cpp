// sightline as a host runs it on KDE Plasma's KWin on Wayland: a private headless KWin whose user
// ran `sightline --setup`, with real clients — Chromium as a native Wayland client showing a page
// titled like a Meet call, a native terminal and an XWayland xterm.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sys/stat.h>
#include <unistd.h>

#include "hostkit/frame_ring_layout.hpp"
#include "support/child_process.hpp"
#include "support/kwin_session.hpp"
#include "support/ring_file.hpp"
#include "support/wayland_call_checks.hpp"
#include "support/x11_pixels.hpp"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testsupport::ChildProcess;
using testsupport::kMeetPage;
using testsupport::KWinSession;
using testsupport::KWinWindow;
using testsupport::newestFrame;
using testsupport::pageTopRow;
using testsupport::RingFile;
using testsupport::waitForPageFrame;
using testsupport::waitUntilGone;
namespace fs = std::filesystem;

constexpr const char* kGrantFile = "/home/.local/share/applications/sightline-window-capture.desktop";

std::string sightlineProgram() { return testsupport::builtProgram("sightline/sightline"); }

json frameOf(const KWinWindow& window) {
  return {{"x", window.frame.x}, {"y", window.frame.y}, {"width", window.frame.width},
          {"height", window.frame.height}};
}

class SightlineOnKde : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    KWinSession::Options options;
    options.programs = {sightlineProgram()};
    session_ = new KWinSession(options);
    const auto setup = session_->runAsUser({sightlineProgram(), "--setup"});
    EXPECT_EQ(setup.status, 0) << setup.errors;
  }
  static void TearDownTestSuite() {
    delete session_;
    session_ = nullptr;
  }

  void SetUp() override { ASSERT_NE(session_, nullptr) << "KWin did not start"; }
  void TearDown() override { clients_.clear(); }

  KWinSession& session() { return *session_; }

  ChildProcess& startClient(const std::vector<std::string>& argv) {
    clients_.push_back(session().start(argv));
    return *clients_.back();
  }

  // Chromium as a native Wayland client on the page; it ends with the test.
  ChildProcess& startChromium(const std::string& page) {
    clients_.push_back(session().startChromiumOnPage(page));
    return *clients_.back();
  }

  // KWin's own idea of the first window whose caption starts with `prefix`, once it lists it.
  std::optional<KWinWindow> waitForWindow(const std::string& prefix) {
    return session().waitForWindow(
        [&](const KWinWindow& window) { return window.caption.rfind(prefix, 0) == 0; }, 30s);
  }

  // sightline as the host starts it, in the session as its user.
  std::unique_ptr<testsupport::RunningSightline> runSightline(const std::string& program) {
    const auto command = session().asUser({program});
    return std::make_unique<testsupport::RunningSightline>(command.program, command.arguments);
  }

  // A copy of sightline at a path that needs quoting in a desktop file, which no desktop file
  // names yet.
  std::string ungrantedCopy() {
    const fs::path folder = fs::path(session().folder()) / "a \"quoted\" $folder";
    fs::create_directories(folder);
    const fs::path copy = folder / "sightline";
    fs::copy_file(sightlineProgram(), copy, fs::copy_options::overwrite_existing);
    EXPECT_EQ(::chown(folder.c_str(), session().uid(), static_cast<gid_t>(-1)), 0);
    EXPECT_EQ(::chown(copy.c_str(), session().uid(), static_cast<gid_t>(-1)), 0);
    return copy.string();
  }

  static KWinSession* session_;
  std::vector<std::unique_ptr<ChildProcess>> clients_;
};

KWinSession* SightlineOnKde::session_ = nullptr;

TEST_F(SightlineOnKde, SetupAgainChangesNothing) {
  const std::string grant = session().folder() + kGrantFile;
  struct stat before {};
  ASSERT_EQ(::stat(grant.c_str(), &before), 0) << grant;
  const auto result = session().runAsUser({sightlineProgram(), "--setup"});
  EXPECT_EQ(result.status, 0) << result.errors;
  EXPECT_NE(result.output.find("KWin already lets"), std::string::npos) << result.output;
  EXPECT_NE(result.output.find("nothing needs to restart"), std::string::npos) << result.output;
  EXPECT_EQ(result.errors, "");
  struct stat after {};
  ASSERT_EQ(::stat(grant.c_str(), &after), 0);
  EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
  EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
}

TEST_F(SightlineOnKde, ListsNativeWaylandAndXWaylandWindows) {
  startChromium(kMeetPage);
  startClient({"xterm", "-T", "xterm on Xwayland", "-geometry", "100x30"});
  startClient({"weston-terminal"});
  ASSERT_TRUE(waitForWindow("Meet - abc-defg-hij"));
  ASSERT_TRUE(waitForWindow("xterm on Xwayland"));
  ASSERT_TRUE(waitForWindow("Wayland Terminal"));

  const auto listed = session().runAsUser({sightlineProgram(), "--list"});
  EXPECT_EQ(listed.status, 0);
  EXPECT_EQ(listed.output, "") << "nothing may go to standard output in list mode";
  EXPECT_NE(listed.errors.find("title=Meet - abc-defg-hij"), std::string::npos) << listed.errors;
  EXPECT_NE(listed.errors.find("title=xterm on Xwayland"), std::string::npos) << listed.errors;
  EXPECT_NE(listed.errors.find("title=Wayland Terminal"), std::string::npos) << listed.errors;
  EXPECT_EQ(listed.errors.find("sightline --setup"), std::string::npos) << listed.errors;
}

TEST_F(SightlineOnKde, FollowsCapturesReadsAndEndsAChromiumMeetCall) {
  startChromium(kMeetPage);
  const auto chromium = waitForWindow("Meet - abc-defg-hij");
  ASSERT_TRUE(chromium);
  auto sightline = runSightline(sightlineProgram());

  const json detected = sightline->next("call-detected");
  ASSERT_FALSE(detected.is_null()) << sightline->stderrText();
  EXPECT_EQ(detected["app"], "meet");
  const uint32_t windowId = detected["windowId"].get<uint32_t>();
  EXPECT_TRUE(testsupport::nearFrame(detected["bounds"], frameOf(*waitForWindow("Meet - "))))
      << detected.dump();

  // Moved by KWin: the next geometry events follow it, same window, no new call.
  session().moveWindow(chromium->internalId, 40, 30);
  const json moved = sightline->nextWhere([&](const json& event) {
    return event["event"] == "geometry" && event["bounds"]["x"] == 40 && event["bounds"]["y"] == 30;
  });
  ASSERT_FALSE(moved.is_null());
  EXPECT_EQ(moved["windowId"], windowId);
  const json frame = frameOf(*waitForWindow("Meet - abc-defg-hij"));
  EXPECT_TRUE(testsupport::nearFrame(moved["bounds"], frame)) << moved.dump() << frame.dump();

  sightline->send({{"cmd", "start-capture"}, {"windowId", windowId}});
  const json started = sightline->next("capture-started");
  ASSERT_FALSE(started.is_null()) << sightline->stderrText();
  const std::string ringPath = started["shm"];
  EXPECT_EQ(ringPath, hostkit::frame_ring::pathForProcess(sightline->pid()));
  const int64_t width = started["width"];
  const int64_t height = started["height"];
  RingFile ring(ringPath);
  ASSERT_TRUE(ring.isOpen());
  const auto first = waitForPageFrame(ring, 0);
  ASSERT_TRUE(first) << "no frame shows the page";
  EXPECT_EQ(first->width, width);
  // The frame is the window as KWin frames it, without a drawn shadow: the page reaches the
  // left and right edges.
  const int64_t top = *pageTopRow(*first);
  EXPECT_TRUE(testsupport::near(first->at(1, top + 5), testsupport::kPageRed, 8))
      << first->at(1, top + 5);
  EXPECT_TRUE(testsupport::near(first->at(width - 2, top + 5), testsupport::kPageBlue, 8))
      << first->at(width - 2, top + 5);

  // Covered by another window: frames keep coming, and they show the page, not the cover.
  startClient({"xterm", "-T", "the cover", "-geometry", "200x60"});
  const auto cover = waitForWindow("the cover");
  ASSERT_TRUE(cover);
  session().moveWindow(cover->internalId, 0, 0);
  session().raiseWindow(cover->internalId);
  std::this_thread::sleep_for(500ms);
  const auto covered = waitForPageFrame(ring, newestFrame(ring)->number + 2);
  ASSERT_TRUE(covered) << "no new frame of the page while it is covered";
  EXPECT_EQ(*pageTopRow(*covered), top);

  // OCR of the line of text, in window points: the page's own offsets below its top row.
  const double scale = frame["height"].get<double>() / static_cast<double>(height);
  const double textTop = top * scale + testsupport::kPageTextTop - 10;
  const double textHeight = testsupport::kPageTextBottom - testsupport::kPageTextTop + 20;
  sightline->send({{"cmd", "ocr"},
                   {"reqId", "budget"},
                   {"crop", {{"x", 0}, {"y", textTop}, {"w", frame["width"]}, {"h", textHeight}}}});
  const json read = sightline->next("ocr-result");
  ASSERT_FALSE(read.is_null());
  EXPECT_NE(read["text"].get<std::string>().find("Quarterly budget review"), std::string::npos)
      << read.dump();

  sightline->send({{"cmd", "stop-capture"}});
  EXPECT_TRUE(waitUntilGone(ringPath));

  // Captured again, then the window closes: the call ends and the ring file goes.
  sightline->send({{"cmd", "start-capture"}, {"windowId", windowId}});
  ASSERT_FALSE(sightline->next("capture-started").is_null());
  session().closeWindow(chromium->internalId);
  const json ended = sightline->next("call-ended");
  ASSERT_FALSE(ended.is_null());
  EXPECT_EQ(ended["windowId"], windowId);
  EXPECT_TRUE(waitUntilGone(ringPath));
  EXPECT_EQ(sightline->stderrText(), "");
}

// A window that does not change gets no frame from KWin but the first: a still image of it must
// not wait for a second.
TEST_F(SightlineOnKde, ReadsTheTextOfAWindowThatDoesNotChange) {
  startChromium(testsupport::stillMeetPage());
  auto sightline = runSightline(sightlineProgram());
  const json detected = sightline->next("call-detected");
  ASSERT_FALSE(detected.is_null()) << sightline->stderrText();
  std::this_thread::sleep_for(1s);  // drawn, and then still
  const json& bounds = detected["bounds"];
  for (const char* id : {"first", "second"}) {
    const json crop = {{"x", 0}, {"y", 0}, {"w", bounds["w"]}, {"h", bounds["h"]}};
    sightline->send({{"cmd", "ocr"}, {"reqId", id}, {"crop", crop}});
    const json read = sightline->next("ocr-result");
    ASSERT_FALSE(read.is_null());
    EXPECT_EQ(read["reqId"], id);
    EXPECT_NE(read["text"].get<std::string>().find("Quarterly budget review"), std::string::npos)
        << read.dump();
  }
}

// KWin grants its screencasts by the program's path: a sightline elsewhere sees every window but
// captures none, says what to run, and captures once that ran, without a restart.
TEST_F(SightlineOnKde, WithoutTheGrantListsSaysWhatToRunAndCapturesOnceItRan) {
  const std::string copy = ungrantedCopy();
  startChromium(kMeetPage);
  ASSERT_TRUE(waitForWindow("Meet - abc-defg-hij"));
  const auto listed = session().runAsUser({copy, "--list"});
  EXPECT_NE(listed.errors.find("title=Meet - abc-defg-hij"), std::string::npos) << listed.errors;
  EXPECT_NE(listed.errors.find("run `sightline --setup`"), std::string::npos) << listed.errors;

  auto sightline = runSightline(copy);
  const json detected = sightline->next("call-detected");
  ASSERT_FALSE(detected.is_null()) << sightline->stderrText();
  sightline->send({{"cmd", "start-capture"}, {"windowId", detected["windowId"]}});
  const json refused = sightline->next("error");
  ASSERT_FALSE(refused.is_null());
  EXPECT_NE(refused["msg"].get<std::string>().find("sightline --setup"), std::string::npos)
      << refused.dump();
  // OCR answers, as every failed still image does, with an empty result.
  sightline->send(
      {{"cmd", "ocr"}, {"reqId", "before"}, {"crop", {{"x", 0}, {"y", 0}, {"w", 50}, {"h", 50}}}});
  const json unread = sightline->next("ocr-result");
  ASSERT_FALSE(unread.is_null());
  EXPECT_EQ(unread["text"], "") << unread.dump();

  const auto setup = session().runAsUser({copy, "--setup"});
  ASSERT_EQ(setup.status, 0) << setup.errors;
  // KWin refuses an Exec line with shell characters, so the grant names a link to the copy.
  EXPECT_NE(setup.output.find("KWin now lets " + copy), std::string::npos) << setup.output;
  EXPECT_NE(setup.output.find("through the link"), std::string::npos) << setup.output;
  json started;
  for (int attempt = 0; attempt < 10 && started.is_null(); ++attempt) {
    std::this_thread::sleep_for(1s);  // KWin reads new desktop files within about a second
    sightline->send({{"cmd", "start-capture"}, {"windowId", detected["windowId"]}});
    const json answer = sightline->nextWhere([](const json& event) {
      return event["event"] == "capture-started" || event["event"] == "error";
    });
    if (answer["event"] == "capture-started") started = answer;
  }
  ASSERT_FALSE(started.is_null()) << "the grant never reached the running sightline";
  const std::string ringPath = started["shm"];
  {
    RingFile ring(ringPath);
    EXPECT_TRUE(waitForPageFrame(ring, 0));
  }
  // Its standard input closed, as the host ends it, sightline takes its ring file with it.
  sightline.reset();
  EXPECT_FALSE(fs::exists(ringPath));
}

// A session for one test alone, for tests that end KWin or PipeWire.
class SightlineWhenKWinGoesAway : public SightlineOnKde {
 protected:
  static void SetUpTestSuite() {}
  void SetUp() override {
    SightlineOnKde::SetUpTestSuite();
    SightlineOnKde::SetUp();
  }
  void TearDown() override {
    SightlineOnKde::TearDown();
    SightlineOnKde::TearDownTestSuite();
  }

  // Starts a Meet call window and a capture of it; returns the ring's path.
  std::string captureACall(testsupport::RunningSightline& sightline) {
    startChromium(kMeetPage);
    return sightline.captureDetectedCall();
  }
};

TEST_F(SightlineWhenKWinGoesAway, PipeWireEndingStopsTheCapture) {
  auto sightline = runSightline(sightlineProgram());
  const std::string ringPath = captureACall(*sightline);
  ASSERT_FALSE(ringPath.empty());
  session().killPipeWire();
  EXPECT_FALSE(sightline->captureStop().is_null());
  sightline->send({{"cmd", "stop-capture"}});
  EXPECT_TRUE(waitUntilGone(ringPath));
}

TEST_F(SightlineWhenKWinGoesAway, AKWinThatEndsEndsTheCallAndANewKWinIsSeen) {
  auto sightline = runSightline(sightlineProgram());
  const std::string ringPath = captureACall(*sightline);
  ASSERT_FALSE(ringPath.empty());
  session().killKWin();
  // KWin's end takes its windows with it: the capture stops and, once a KWin lists windows
  // again, the call ends.
  EXPECT_FALSE(sightline->captureStop().is_null());
  session().restartKWin();
  EXPECT_FALSE(sightline->next("call-ended").is_null());
  EXPECT_TRUE(waitUntilGone(ringPath));
  // A window of the new KWin is detected, and captured, by the same sightline.
  clients_.clear();
  startChromium(kMeetPage);
  const json detected = sightline->next("call-detected");
  ASSERT_FALSE(detected.is_null()) << sightline->stderrText();
  sightline->send({{"cmd", "start-capture"}, {"windowId", detected["windowId"]}});
  EXPECT_FALSE(sightline->next("capture-started").is_null()) << sightline->stderrText();
}

}  // namespace
