#include "sightline/ocr/ocr_request.hpp"

#include <cmath>
#include <limits>
#include <memory>
#include <mutex>
#include <set>

#include <gtest/gtest.h>

#include "sightline/ocr/crop_region.hpp"
#include "support/fake_sightline.hpp"

namespace {

using nlohmann::json;
using sightline::Image;
using sightline::PixelRect;
using sightline::PlatformResult;
using sightline::Rect;
using sightline::TextObservation;
using Observations = std::vector<TextObservation>;

constexpr uint32_t kCallWindow = 77;
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// A BGRA image whose pixel at (x, y) has blue = x and green = y, so a test can tell which part
// of it the recogniser was given.
Image coordinateImage(int64_t width, int64_t height) {
  Image image;
  image.width = width;
  image.height = height;
  image.bytesPerRow = width * 4;
  image.pixels.resize(static_cast<size_t>(image.bytesPerRow * height));
  for (int64_t y = 0; y < height; ++y) {
    for (int64_t x = 0; x < width; ++x) {
      uint8_t* pixel = &image.pixels[static_cast<size_t>(y * image.bytesPerRow + x * 4)];
      pixel[0] = static_cast<uint8_t>(x);
      pixel[1] = static_cast<uint8_t>(y);
      pixel[2] = 0;
      pixel[3] = 255;
    }
  }
  return image;
}

// The (x, y) that coordinateImage wrote into the pixel at (column, row) of a recognised image.
std::pair<int, int> sourceOf(const Image& image, int64_t column, int64_t row) {
  const uint8_t* pixel = &image.pixels[static_cast<size_t>(row * image.bytesPerRow + column * 4)];
  return {pixel[0], pixel[1]};
}

TextObservation line(std::optional<std::string> text, sightline::NormalizedBox box) {
  return TextObservation{std::move(text), box};
}

class OcrRequestTest : public ::testing::Test {
 public:
  void SetUp() override {
    screen.onShareableContent = [](bool) {
      sightline::ShareableContent content;
      content.windows.push_back(fakes::window(5, {0, 0, 50, 50}, "other.app", "Other"));
      content.windows.push_back(
          fakes::window(kCallWindow, {100, 80, 200.9, 100.4}, "us.zoom.xos", "Zoom Meeting"));
      return PlatformResult<sightline::ShareableContent>::success(content);
    };
    screen.onCaptureStillImage = [this](const sightline::WindowInfo& window,
                                        const sightline::StreamConfiguration& configuration) {
      std::lock_guard lock(mutex);
      stillImageWindow = window.windowID;
      stillImageConfiguration = configuration;
      return PlatformResult<Image>::success(
          coordinateImage(configuration.width, configuration.height));
    };
    recognizer.onRecognizeText = [this](const Image& image) {
      std::lock_guard lock(mutex);
      recognised.push_back(image);
      return PlatformResult<Observations>::success(answer);
    };
    follow(kCallWindow);
  }

  // The fakes' answers use members that go before `fake` does.
  void TearDown() override { finishTasks(); }

  void follow(uint32_t windowId) {
    fake.sightline.calls.follow(sightline::DetectedCall{windowId, "zoom", 1});
  }

  // Runs every request sent so far to its end.
  void finishTasks() { fake.sightline.ocrTasks.waitUntilIdle(); }

  // Sends one request and waits for all work to finish; returns the events written so far.
  std::vector<json> request(const std::string& reqId, const Rect& crop) {
    fake.sightline.ocr.runOCR(reqId, crop);
    finishTasks();
    return output.events();
  }

  testsupport::FakeSightline fake;
  fakes::FakeScreenCapture& screen = fake.screen;
  fakes::FakeTextRecognizer& recognizer = fake.recognizer;
  testsupport::CapturedOutput& output = fake.output;
  Observations answer;
  std::mutex mutex;
  uint32_t stillImageWindow = 0;
  sightline::StreamConfiguration stillImageConfiguration;
  std::vector<Image> recognised;
};

json emptyResultFor(const std::string& reqId, json bbox) {
  return {{"event", "ocr-result"},
          {"reqId", reqId},
          {"text", ""},
          {"bbox", std::move(bbox)},
          {"items", json::array()}};
}

TEST(OcrRequest, NoCallGivesTheErrorAndNoResult) {
  testsupport::FakeSightline fake;
  fake.sightline.ocr.runOCR("r1", {0, 0, 10, 10});
  fake.sightline.ocrTasks.waitUntilIdle();
  const auto events = fake.output.events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0], (json{{"event", "error"}, {"msg", "ocr: no active call"}}));
  EXPECT_EQ(fake.screen.listingCalls, 0);
  EXPECT_EQ(fake.recognizer.calls, 0);
}

TEST_F(OcrRequestTest, ResultCarriesLinesInOrderWithTopLeftBoxes) {
  answer = {line("Top left", {0.0, 0.75, 0.5, 0.25}),
            line(std::nullopt, {0.2, 0.4, 0.3, 0.1}),
            line("Middle", {0.25, 0.375, 0.5, 0.25}),
            line("Bottom", {0.5, 0.0, 0.5, 0.125})};
  const auto events = request("req-7", {10.7, 20.2, 100.9, 50.5});

  ASSERT_EQ(events.size(), 1u);
  const json expected = {
      {"event", "ocr-result"},
      {"reqId", "req-7"},
      {"text", "Top left Middle Bottom"},
      {"bbox", {10, 20, 100, 50}},
      {"items",
       {{{"text", "Top left"}, {"box", {0.0, 0.0, 0.5, 0.25}}},
        {{"text", "Middle"}, {"box", {0.25, 0.375, 0.5, 0.25}}},
        {{"text", "Bottom"}, {"box", {0.5, 0.875, 0.5, 0.125}}}}}};
  EXPECT_EQ(events[0], expected);
  EXPECT_EQ(output.stderrText(), "");
}

TEST_F(OcrRequestTest, StillImageIsTakenOfTheCallWindowAtItsSizeInPoints) {
  request("r", {0, 0, 10, 10});
  EXPECT_EQ(stillImageWindow, kCallWindow);
  EXPECT_EQ(stillImageConfiguration.width, 200);
  EXPECT_EQ(stillImageConfiguration.height, 100);
  EXPECT_EQ(stillImageConfiguration.pixelFormat, sightline::kPixelFormatBGRA);
  EXPECT_FALSE(stillImageConfiguration.showsCursor);
}

TEST_F(OcrRequestTest, EveryFailureGivesOneEmptyResult) {
  struct Case {
    const char* name;
    std::function<void(OcrRequestTest&)> breakIt;
    bool recognizerReached;
  };
  const Case cases[] = {
      {"listing fails",
       [](OcrRequestTest& t) {
         t.screen.onShareableContent = [](bool) {
           return PlatformResult<sightline::ShareableContent>::failure("denied");
         };
       },
       false},
      {"window gone", [](OcrRequestTest& t) { t.follow(4242); }, false},
      {"still image fails",
       [](OcrRequestTest& t) {
         t.screen.onCaptureStillImage = [](const sightline::WindowInfo&,
                                           const sightline::StreamConfiguration&) {
           return PlatformResult<Image>::failure("gone");
         };
       },
       false},
      {"recognition fails",
       [](OcrRequestTest& t) {
         t.recognizer.onRecognizeText = [](const Image&) {
           return PlatformResult<Observations>::failure("engine failed");
         };
       },
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    output.clear();
    recognizer.calls = 0;
    SetUp();
    answer = {line("never shown", {0, 0, 1, 1})};
    c.breakIt(*this);
    const auto events = request("f", {300, 5.5, -100, 20});
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0], emptyResultFor("f", {300, 5, 100, 20}));
    EXPECT_EQ(recognizer.calls, c.recognizerReached ? 1 : 0);
  }
}

TEST_F(OcrRequestTest, CropStickingOutIsClippedToTheImage) {
  // The image is 200 x 100; the crop reaches beyond its right and top edges.
  const auto events = request("r", {150.5, -10, 100, 40.2});
  ASSERT_EQ(recognised.size(), 1u);
  const Image& seen = recognised[0];
  EXPECT_EQ(seen.width, 50);
  EXPECT_EQ(seen.height, 31);
  EXPECT_EQ(sourceOf(seen, 0, 0), std::make_pair(150, 0));
  EXPECT_EQ(sourceOf(seen, 49, 30), std::make_pair(199, 30));
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0]["bbox"], (json{150, -10, 100, 40}));
}

TEST_F(OcrRequestTest, CropOutsideOrFlatRecognisesTheWholeImage) {
  for (const Rect crop : {Rect{500, 500, 20, 20}, Rect{20, 20, 0, 30}, Rect{200, 0, 10, 10}}) {
    request("r", crop);
  }
  ASSERT_EQ(recognised.size(), 3u);
  for (const Image& seen : recognised) {
    EXPECT_EQ(seen.width, 200);
    EXPECT_EQ(seen.height, 100);
    EXPECT_EQ(sourceOf(seen, 0, 0), std::make_pair(0, 0));
  }
}

TEST_F(OcrRequestTest, RequestsInFlightAreEachAnsweredOnce) {
  answer = {line("hello", {0, 0, 1, 1})};
  std::set<std::string> sent;
  for (int i = 0; i < 20; ++i) {
    sent.insert("req-" + std::to_string(i));
    fake.sightline.ocr.runOCR("req-" + std::to_string(i), {0, 0, 50, 20});
  }
  finishTasks();
  std::multiset<std::string> answered;
  for (const json& event : output.events()) {
    EXPECT_EQ(event["event"], "ocr-result");
    EXPECT_EQ(event["text"], "hello");
    answered.insert(event["reqId"].get<std::string>());
  }
  EXPECT_EQ(answered, std::multiset<std::string>(sent.begin(), sent.end()));
}

struct BboxCase {
  Rect crop;
  json bbox;
};

TEST(OcrResult, BboxIsTheCropTruncatedWithAbsoluteSize) {
  constexpr int64_t max = std::numeric_limits<int64_t>::max();
  constexpr int64_t min = std::numeric_limits<int64_t>::min();
  const BboxCase cases[] = {
      {{10.7, 20.2, 100.9, 50.5}, {10, 20, 100, 50}},
      {{300, 7, -100, 30}, {300, 7, 100, 30}},
      {{-5.9, -0.5, -0.9, -2.5}, {-5, 0, 0, 2}},
      {{kNaN, 1e30, -kInf, kInf}, {0, max, max, max}},
      {{-kInf, -1e300, 1, 1}, {min, min, 1, 1}},
  };
  for (const BboxCase& c : cases) {
    testsupport::FakeSightline fake;
    fake.sightline.ocr.ocrResult("id", "", c.crop);
    const auto events = fake.output.events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0], emptyResultFor("id", c.bbox)) << events[0].dump();
  }
}

struct RegionCase {
  const char* name;
  Rect crop;
  std::optional<PixelRect> region;
};

TEST(RegionToRecognize, NormalisesIntersectsWidensAndClips) {
  const RegionCase cases[] = {
      {"inside, widened to whole pixels", {10.5, 20.5, 30.2, 10.1}, PixelRect{10, 20, 31, 11}},
      {"exact pixels", {0, 0, 200, 100}, PixelRect{0, 0, 200, 100}},
      {"negative size", {50, 60, -20, -30}, PixelRect{30, 30, 20, 30}},
      {"sticking out on every side", {-10, -10, 500, 500}, PixelRect{0, 0, 200, 100}},
      {"sticking out left, negative width", {5, 10, -20, 5}, PixelRect{0, 10, 5, 5}},
      {"wholly outside", {300, 10, 10, 10}, std::nullopt},
      {"wholly above", {10, -50, 10, 10}, std::nullopt},
      {"touching the right edge", {200, 10, 10, 10}, std::nullopt},
      {"zero width", {20, 20, 0, 30}, std::nullopt},
      {"NaN origin counts as 0", {kNaN, kNaN, 10, 10}, PixelRect{0, 0, 10, 10}},
      {"infinite size reaches the edge", {190, 90, kInf, kInf}, PixelRect{190, 90, 10, 10}},
      {"NaN size is empty", {10, 10, kNaN, 10}, std::nullopt},
      {"minus infinity to plus infinity", {-kInf, 10, kInf, 10}, std::nullopt},
      {"huge values", {-1e308, -1e308, 1e308, 1e308}, std::nullopt},
  };
  for (const RegionCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(sightline::regionToRecognize(c.crop, 200, 100), c.region);
  }
  EXPECT_EQ(sightline::regionToRecognize({0, 0, 10, 10}, 0, 0), std::nullopt);
}

TEST(CutOut, RefusesRegionsOutsideAndShortBuffers) {
  const Image image = coordinateImage(20, 10);
  EXPECT_FALSE(sightline::cutOut(image, {15, 0, 6, 5}));
  EXPECT_FALSE(sightline::cutOut(image, {-1, 0, 5, 5}));
  Image shortBuffer = image;
  shortBuffer.pixels.resize(shortBuffer.pixels.size() - 1);
  EXPECT_FALSE(sightline::cutOut(shortBuffer, {0, 0, 5, 5}));

  Image padded = coordinateImage(24, 10);  // rows longer than the width
  padded.width = 20;
  const auto region = sightline::cutOut(padded, {18, 8, 2, 2});
  ASSERT_TRUE(region);
  EXPECT_EQ(region->bytesPerRow, 8);
  EXPECT_EQ(sourceOf(*region, 1, 1), std::make_pair(19, 9));
}

}  // namespace
