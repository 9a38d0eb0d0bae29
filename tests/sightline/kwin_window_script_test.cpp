// sightline's KWin script: which receivers it may be written for, and what it sends when run in
// Node against a stand-in for KWin's scripting API as KWin 5.27 and as KWin 6 name it
// (fake_kwin.js): the windows it lists, their order and visibility, one listing per burst of
// changes and none without a change, and nothing once its receiver has left the bus.
#include "sightline/platform/kde/kwin_window_script.hpp"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>

#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "sightline/platform/kde/kwin_window_listing.hpp"
#include "support/child_process.hpp"

namespace {

using namespace sightline;
using nlohmann::json;

const KWinScriptReceiver kReceiver{":1.42", "/org/sightline/KWinWindowList/3", 7};

TEST(KWinWindowScript, IsWrittenOnlyForUniqueNamesAndObjectPaths) {
  for (const char* name : {":1.42", ":1.0", ":12.345.6"}) {
    EXPECT_TRUE(isUniqueBusName(name)) << name;
    EXPECT_TRUE(kwinWindowScript({name, "/a/b_1", 1})) << name;
  }
  for (const char* name : {"", ":", "1.42", "org.kde.KWin", ":1.", ":.1", ":1..2", ":a.1",
                           ":1.2\"", ":1.2\");callDBus(\"x", ":1.2\n", ":1.2 "}) {
    EXPECT_FALSE(isUniqueBusName(name)) << name;
    EXPECT_FALSE(kwinWindowScript({name, "/a", 1})) << name;
  }
  for (const char* path : {"", "/", "a/b", "/a/", "/a//b", "/a-b", "/a\"b", "/a b"}) {
    EXPECT_FALSE(kwinWindowScript({":1.42", path, 1})) << path;
  }
}

TEST(KWinWindowScript, NamesItsReceiverAndGeneration) {
  const auto script = kwinWindowScript(kReceiver);
  ASSERT_TRUE(script);
  const std::string firstLine = script->substr(0, script->find('\n'));
  EXPECT_EQ(firstLine,
            R"(var RECEIVER = {"busName":":1.42","generation":"7","interfaceName":)"
            R"("org.sightline.KWinWindowList1","method":"Update",)"
            R"("objectPath":"/org/sightline/KWinWindowList/3"};)");
}

// One listing the script sent, read back.
struct Sent {
  json call;
  KWinListing listing;
};

class ScriptInFakeKWin : public testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    char folder[] = "/tmp/kwin-script-test-XXXXXX";
    ASSERT_TRUE(::mkdtemp(folder));
    folder_ = folder;
    scriptPath_ = folder_ + "/window-list.js";
    const auto script = kwinWindowScript(kReceiver);
    ASSERT_TRUE(script);
    std::ofstream(scriptPath_) << *script;

    testsupport::ChildProcess node(NODE, {FAKE_KWIN_JS, scriptPath_, GetParam()});
    const std::string output = node.readRestOfStdout(std::chrono::seconds(30));
    ASSERT_EQ(node.waitForExit(std::chrono::seconds(10)), 0) << node.stderrText();
    size_t start = 0;
    while (start < output.size()) {
      const size_t end = output.find('\n', start);
      const json call = json::parse(output.substr(start, end - start));
      auto listing = parseKWinListing(call.at("args").at(1).get<std::string>());
      ASSERT_TRUE(listing) << call.dump();
      sent_[call.at("step").get<std::string>()].push_back({call, std::move(*listing)});
      start = end == std::string::npos ? output.size() : end + 1;
    }
  }

  void TearDown() override {
    if (!scriptPath_.empty()) std::remove(scriptPath_.c_str());
    if (!folder_.empty()) ::rmdir(folder_.c_str());
  }

  // The one listing sent in `step`.
  const KWinListing& onlyListingOf(const std::string& step) {
    static const KWinListing none;
    const auto& sent = sent_[step];
    EXPECT_EQ(sent.size(), 1u) << step;
    return sent.empty() ? none : sent.front().listing;
  }

  static std::vector<std::string> idsOf(const KWinListing& listing) {
    std::vector<std::string> ids;
    for (const KWinWindow& window : listing.windows) ids.push_back(window.internalId);
    return ids;
  }

  static const KWinWindow* find(const KWinListing& listing, const std::string& id) {
    for (const KWinWindow& window : listing.windows) {
      if (window.internalId == id) return &window;
    }
    return nullptr;
  }

  std::string folder_;
  std::string scriptPath_;
  std::map<std::string, std::vector<Sent>> sent_;
};

TEST_P(ScriptInFakeKWin, SendsItsListingOnLoadToTheReceiver) {
  ASSERT_EQ(sent_["load"].size(), 1u);
  const json& call = sent_["load"].front().call;
  EXPECT_EQ(call["service"], ":1.42");
  EXPECT_EQ(call["path"], "/org/sightline/KWinWindowList/3");
  EXPECT_EQ(call["interface"], kKWinWindowListInterface);
  EXPECT_EQ(call["method"], kKWinWindowListMethod);
  EXPECT_EQ(call["args"][0], "7");

  // Application windows and dialogs only (no dock, desktop, menu, closing window or, on KWin 6,
  // unmanaged tooltip), topmost first by stacking order, not by KWin's list order.
  const KWinListing& listing = sent_["load"].front().listing;
  EXPECT_EQ(idsOf(listing), (std::vector<std::string>{"{b}", "{activity}", "{hidden}", "{a}",
                                                     "{min}", "{other}", "{all}"}));

  const KWinWindow* editor = find(listing, "{a}");
  ASSERT_TRUE(editor);
  EXPECT_EQ(editor->caption, "Editor");
  EXPECT_EQ(editor->resourceClass, "kate");
  EXPECT_EQ(editor->desktopFileName, "org.kde.kate");
  EXPECT_EQ(editor->pid, 101);
  EXPECT_EQ(editor->frame.x, 10);
  EXPECT_EQ(editor->frame.height, 480);

  // On screen: not minimised, not hidden, on the current desktop (or all) and activity.
  const std::map<std::string, bool> onScreen = {
      {"{b}", true},    {"{activity}", false}, {"{hidden}", false}, {"{a}", true},
      {"{min}", false}, {"{other}", false},    {"{all}", true}};
  for (const KWinWindow& window : listing.windows) {
    EXPECT_EQ(window.onScreen, onScreen.at(window.internalId)) << window.internalId;
  }

  if (std::string(GetParam()) == "6") {
    ASSERT_EQ(listing.outputs.size(), 2u);
    EXPECT_EQ(listing.outputs[1].name, "HDMI-A-1");
    EXPECT_EQ(listing.outputs[1].geometry.x, 1280);
  } else {
    ASSERT_EQ(listing.outputs.size(), 1u);
    EXPECT_FALSE(listing.outputs[0].name);
    EXPECT_EQ(listing.outputs[0].geometry.width, 1280);
  }
}

TEST_P(ScriptInFakeKWin, SendsOneListingPerBurstOfChangesAndNoneWithoutChange) {
  EXPECT_TRUE(sent_["quiet"].empty());
  EXPECT_TRUE(sent_["burst"].empty());  // nothing before the coalescing timer fires
  const KWinListing& burst = onlyListingOf("burst-timer");
  ASSERT_FALSE(burst.windows.empty());
  EXPECT_EQ(burst.windows[0].internalId, "{a}");  // raised
  EXPECT_EQ(burst.windows[0].caption, "Editor - notes.txt");
  EXPECT_EQ(burst.windows[0].frame.x, 300);
}

TEST_P(ScriptInFakeKWin, FollowsWindowsAddedAfterLoad) {
  const KWinListing& added = onlyListingOf("added");
  ASSERT_FALSE(added.windows.empty());
  EXPECT_EQ(added.windows[0].internalId, "{new}");
  EXPECT_TRUE(added.windows[0].onScreen);
  EXPECT_EQ(added.windows[0].pid, 303);
  // The new window's own signals are followed too.
  const KWinWindow* minimised = find(onlyListingOf("added-minimised"), "{new}");
  ASSERT_TRUE(minimised);
  EXPECT_FALSE(minimised->onScreen);
}

TEST_P(ScriptInFakeKWin, FollowsTheCurrentDesktopAndRemovedWindows) {
  const KWinListing& desktop = onlyListingOf("desktop");
  const std::map<std::string, bool> onScreen = {{"{other}", true}, {"{a}", false},
                                                {"{all}", true}, {"{b}", false}};
  for (const auto& [id, expected] : onScreen) {
    const KWinWindow* window = find(desktop, id);
    ASSERT_TRUE(window) << id;
    EXPECT_EQ(window->onScreen, expected) << id;
  }
  const KWinListing& removed = onlyListingOf("removed");
  EXPECT_FALSE(find(removed, "{a}"));
  EXPECT_TRUE(find(removed, "{b}"));
}

TEST_P(ScriptInFakeKWin, StopsSendingOnceTheReceiverHasLeftTheBus) {
  EXPECT_TRUE(sent_["receiver-gone"].empty());
}

INSTANTIATE_TEST_SUITE_P(KWinVersions, ScriptInFakeKWin, testing::Values("5.27", "6"),
                         [](const auto& info) {
                           return std::string(info.param) == "6" ? "KWin6" : "KWin5_27";
                         });

}  // namespace
