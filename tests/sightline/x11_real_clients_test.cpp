// sightline against X clients nobody here wrote: the titles that Chromium and xterm set.
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/child_process.hpp"
#include "support/xvfb_server.hpp"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testsupport::ChildProcess;
using testsupport::XvfbServer;

// A temporary directory, removed with everything in it.
class TemporaryDirectory {
 public:
  TemporaryDirectory() {
    char path[] = "/tmp/sightline-clients-XXXXXX";
    if (!::mkdtemp(path)) throw std::runtime_error("mkdtemp failed");
    path_ = path;
  }
  ~TemporaryDirectory() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// A program started as the leader of a process group of its own, so that it ends as a whole
// (Chromium's helper processes with it).
class ProgramGroup {
 public:
  ProgramGroup(const std::vector<std::string>& command, const std::vector<std::string>& environment)
      : process_("/usr/bin/setsid", command, environment) {}
  ~ProgramGroup() {
    ::kill(-process_.pid(), SIGKILL);
    process_.waitForExit(5s);
  }

 private:
  ChildProcess process_;
};

// Chromium wraps the title of a page that holds right-to-left text in bidirectional formatting
// marks (its window title reads U+200E U+202B ... U+202C U+200E); such a Meet tab is a call.
TEST(RealClients, ChromiumTabWithRightToLeftTitleIsDetectedAsMeet) {
  XvfbServer server;
  TemporaryDirectory profile;
  ChildProcess sightline(testsupport::builtProgram("sightline/sightline"), {},
                         server.environment());
  ASSERT_EQ(sightline.readLine(5s), R"({"event":"ready"})");

  // A data: URL of "<title>Meet - שלום abc-defg-hij</title>".
  const std::string page =
      "data:text/html;charset=utf-8,%3Ctitle%3EMeet%20-%20%D7%A9%D7%9C%D7%95%D7%9D%20"
      "abc-defg-hij%3C/title%3E";
  // Its temporary files go into the profile too (a killed Chromium leaves them behind).
  std::vector<std::string> environment = server.environment();
  environment.push_back("TMPDIR=" + profile.path());
  ProgramGroup chromium({"/usr/bin/chromium", "--no-sandbox", "--no-first-run",
                         "--disable-breakpad", "--ozone-platform=x11", "--window-size=1000,700",
                         "--window-position=0,0", "--user-data-dir=" + profile.path(), page},
                        environment);

  json detected;
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (detected.empty() && std::chrono::steady_clock::now() < deadline) {
    const auto line = sightline.readLine(1s);
    if (!line) continue;
    const json event = json::parse(*line);
    if (event["event"] == "call-detected") detected = event;
  }
  ASSERT_FALSE(detected.empty()) << "no call-detected for the Chromium window";
  EXPECT_EQ(detected["app"], "meet");
}

// xterm sets its title as COMPOUND_TEXT only (no _NET_WM_NAME); CJK text is there in JIS X 0208
// designated to the left half.
TEST(RealClients, XtermCompoundTextTitleIsListedInUtf8) {
  XvfbServer server;
  std::vector<std::string> environment = server.environment();
  environment.push_back("LC_ALL=C.UTF-8");
  ProgramGroup xterm({"/usr/bin/xterm", "-T", "会議 テスト", "-geometry", "80x24+0+0", "-e",
                      "sleep", "120"},
                     environment);

  std::string listing;
  for (int attempt = 0; attempt < 50; ++attempt) {
    ChildProcess list(testsupport::builtProgram("sightline/sightline"), {"--list"},
                      server.environment());
    EXPECT_EQ(list.waitForExit(5s), 0);
    listing = list.stderrText();
    if (listing.find("bundle=XTerm") != std::string::npos) break;
    std::this_thread::sleep_for(200ms);
  }
  EXPECT_NE(listing.find("  [XTerm] bundle=XTerm title=会議 テスト size="), std::string::npos)
      << listing;
}

}  // namespace
