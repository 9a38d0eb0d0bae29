// The OCR request through the sightline process on a private X server: a call window drawn by
// test_window with known lines of text, read back with the real Tesseract recogniser.

#include <algorithm>
#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/character_error_rate.hpp"
#include "support/child_process.hpp"
#include "support/test_window.hpp"
#include "support/text_image.hpp"
#include "support/xvfb_server.hpp"

namespace {

using nlohmann::json;
using namespace std::chrono_literals;

const std::vector<std::string> kLines = {
    "Alice Johnson is presenting",
    "Recording started by Bob Lee",
    "Participants (14) - Chat - Leave",
};

std::string joined(const std::vector<std::string>& lines, const std::string& separator) {
  std::string text;
  for (const std::string& line : lines) text += (text.empty() ? "" : separator) + line;
  return text;
}

struct Box {
  double left, top, right, bottom;
};

// Where test_window puts the ink of its text lines: DejaVu Sans at the given size, a margin of
// half the size, lines 1.2 font heights apart.
std::vector<Box> inkBoxes(const std::vector<std::string>& lines, double pixelSize) {
  testsupport::TextStyle style;
  style.pixelSize = pixelSize;
  std::vector<Box> boxes;
  for (const sightline::Rect& ink :
       testsupport::lineInkBoxes(lines, style, {pixelSize / 2, 1.2})) {
    boxes.push_back({ink.x, ink.y, ink.x + ink.width, ink.y + ink.height});
  }
  return boxes;
}

class OcrEndToEnd : public ::testing::Test {
 protected:
  // The call window, then sightline, which reports the window as a call.
  void startCall() {
    window.emplace(server.display(),
                   std::vector<std::string>{"--class", "zoom", "--title", "Zoom Meeting",
                                            "--size", "640x240", "--position", "30,40", "--text",
                                            joined(kLines, "\\n"), "--font-size", "14"});
    startSightline();
    const json detected = nextEvent("call-detected", 10s);
    ASSERT_EQ(detected.value("windowId", 0u), window->id()) << detected.dump();
  }

  void startSightline() {
    sightline.emplace(testsupport::builtProgram("sightline/sightline"), std::vector<std::string>{},
                      server.environment());
    ASSERT_EQ(nextEvent("ready", 10s).value("event", ""), "ready");
  }

  // The next event with the given name; others (geometry on every pass) are skipped.
  json nextEvent(const std::string& name, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
      const auto line = sightline->readLine(
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                std::chrono::steady_clock::now()));
      if (!line) break;
      const json event = json::parse(*line, nullptr, false);
      if (event.is_object() && event.value("event", "") == name) return event;
    }
    ADD_FAILURE() << "no \"" << name << "\" event; standard error: " << sightline->stderrText();
    return json::object();
  }

  void sendOcr(const std::string& reqId, double x, double y, double w, double h) {
    sightline->write(json{{"cmd", "ocr"}, {"reqId", reqId}, {"crop", {{"x", x}, {"y", y}, {"w", w}, {"h", h}}}}
                         .dump() +
                     "\n");
  }

  // Answers to the given requests, keyed by reqId; fails on a second answer to one request.
  std::map<std::string, json> results(size_t count, std::chrono::milliseconds timeout) {
    std::map<std::string, json> answers;
    while (answers.size() < count) {
      const json event = nextEvent("ocr-result", timeout);
      if (event.empty()) break;
      const std::string reqId = event.value("reqId", "");
      EXPECT_FALSE(answers.count(reqId)) << "answered twice: " << reqId;
      answers[reqId] = event;
    }
    return answers;
  }

  testsupport::XvfbServer server;
  std::optional<testsupport::TestWindow> window;
  std::optional<testsupport::ChildProcess> sightline;
};

struct Content {
  double pixelSize;
  bool lightOnDark;
};

TEST_F(OcrEndToEnd, ReadsTheLinesOfTheCallWindowInBothPolarities) {
  ASSERT_NO_FATAL_FAILURE(startCall());
  for (const Content content : {Content{14, false}, Content{10, true}, Content{16, true},
                                Content{12, false}}) {
    SCOPED_TRACE(std::to_string(content.pixelSize) + " px " +
                 (content.lightOnDark ? "light on dark" : "dark on light"));
    window->command("content text " + std::to_string(static_cast<int>(content.pixelSize)) +
                    (content.lightOnDark ? " light " : " dark ") + joined(kLines, "\\n"));
    // The crop covers the text block with room to spare, from the window's top left.
    const Box crop{0, 0, 400, content.pixelSize * 6};
    sendOcr("read", crop.left, crop.top, crop.right - crop.left, crop.bottom - crop.top);
    const json result = results(1, 20s)["read"];
    ASSERT_TRUE(result.is_object());
    EXPECT_EQ(result["bbox"], (json{0, 0, 400, static_cast<int>(content.pixelSize * 6)}));

    const std::string text = result.value("text", "");
    EXPECT_LE(testsupport::characterErrorRate(text, joined(kLines, " ")), 0.05) << text;
    const json& items = result["items"];
    ASSERT_EQ(items.size(), kLines.size()) << result.dump();
    const std::vector<Box> truth = inkBoxes(kLines, content.pixelSize);
    const double width = crop.right - crop.left;
    const double height = crop.bottom - crop.top;
    const double slack = std::max(3.0, content.pixelSize * 0.3);
    for (size_t i = 0; i < items.size(); ++i) {
      SCOPED_TRACE("line " + std::to_string(i));
      const std::string line = items[i].value("text", "");
      EXPECT_LE(testsupport::characterErrorRate(line, kLines[i]), 0.1) << line;
      const json& box = items[i]["box"];
      ASSERT_EQ(box.size(), 4u);
      EXPECT_NEAR(box[0].get<double>() * width, truth[i].left, slack);
      EXPECT_NEAR(box[1].get<double>() * height, truth[i].top, slack);
      EXPECT_NEAR((box[0].get<double>() + box[2].get<double>()) * width, truth[i].right, slack);
      EXPECT_NEAR((box[1].get<double>() + box[3].get<double>()) * height, truth[i].bottom, slack);
    }
  }
  // Neither the engine nor its image library wrote anything of their own.
  EXPECT_EQ(sightline->stderrText(), "");
}

TEST_F(OcrEndToEnd, RequestsSentBackToBackAreBothAnswered) {
  ASSERT_NO_FATAL_FAILURE(startCall());
  // One crop of the first line only; the other lies outside the window, so the whole window is
  // read and the boxes are fractions of the window.
  const Box firstLine = inkBoxes(kLines, 14)[0];
  sendOcr("first-line", 0, 0, 400, firstLine.bottom + 4);
  sendOcr("outside", 5000, 5000, 100, 100);
  auto answers = results(2, 30s);
  ASSERT_EQ(answers.size(), 2u);

  EXPECT_LE(testsupport::characterErrorRate(answers["first-line"].value("text", ""), kLines[0]),
            0.1)
      << answers["first-line"].dump();
  const json& whole = answers["outside"];
  EXPECT_EQ(whole["bbox"], (json{5000, 5000, 100, 100}));
  EXPECT_LE(testsupport::characterErrorRate(whole.value("text", ""), joined(kLines, " ")), 0.05)
      << whole.dump();
  ASSERT_FALSE(whole["items"].empty());
  const json& box = whole["items"][0]["box"];
  const Box truth = inkBoxes(kLines, 14)[0];
  EXPECT_NEAR(box[0].get<double>() * 640, truth.left, 4);
  EXPECT_NEAR(box[1].get<double>() * 240, truth.top, 4);
}

TEST_F(OcrEndToEnd, NoCallFollowedGivesTheErrorOnly) {
  ASSERT_NO_FATAL_FAILURE(startSightline());
  sendOcr("early", 0, 0, 100, 100);
  const json error = nextEvent("error", 10s);
  EXPECT_EQ(error, (json{{"event", "error"}, {"msg", "ocr: no active call"}}));
  for (const std::string& line : sightline->readLinesFor(1500ms)) {
    EXPECT_EQ(line.find("ocr-result"), std::string::npos) << line;
  }
}

}  // namespace
