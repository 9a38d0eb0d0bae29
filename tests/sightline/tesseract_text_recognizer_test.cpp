#include "sightline/platform/tesseract/tesseract_text_recognizer.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include "support/character_error_rate.hpp"
#include "support/text_image.hpp"

namespace {

using sightline::Image;
using sightline::Rect;
using sightline::TesseractTextRecognizer;
using sightline::TextObservation;
using testsupport::characterErrorRate;
using testsupport::renderText;
using testsupport::TextStyle;

const std::vector<std::string> kLines = {
    "Meeting starts in 5 minutes",
    "Mute  Stop Video  Share Screen",
    "Participants (12) - Chat",
};

// A recogniser shared by the tests of this file: engines are slow to create.
TesseractTextRecognizer& recognizer() {
  static auto* instance = new TesseractTextRecognizer();
  return *instance;
}

std::string joined(const std::vector<TextObservation>& lines) {
  std::string text;
  for (const TextObservation& line : lines) {
    if (!text.empty()) text += ' ';
    text += line.topCandidate.value_or("");
  }
  return text;
}

std::string joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += (text.empty() ? "" : " ") + line;
  return text;
}

// A recognised box (normalised, origin bottom left) in the image's pixels, origin top left.
Rect inPixels(const sightline::NormalizedBox& box, const Image& image) {
  const auto width = static_cast<double>(image.width);
  const auto height = static_cast<double>(image.height);
  return {box.x * width, (1.0 - box.y - box.height) * height, box.width * width,
          box.height * height};
}

struct Style {
  double pixelSize;
  testsupport::Rgb background;
  testsupport::Rgb ink;
};

void PrintTo(const Style& style, std::ostream* out) {
  char text[64];
  std::snprintf(text, sizeof text, "%.0f px, #%06x on #%06x", style.pixelSize, style.ink,
                style.background);
  *out << text;
}

class RecognisesScreenText : public ::testing::TestWithParam<Style> {};

TEST_P(RecognisesScreenText, LinesInReadingOrderWithTheirBoxes) {
  TextStyle style;
  style.pixelSize = GetParam().pixelSize;
  style.background = GetParam().background;
  style.ink = GetParam().ink;
  const auto rendered = renderText(kLines, style, 420, static_cast<int>(style.pixelSize * 7));

  const auto result = recognizer().recognizeText(rendered.image);
  ASSERT_TRUE(result.ok()) << result.error();
  const std::vector<TextObservation>& lines = result.value();
  EXPECT_LE(characterErrorRate(joined(lines), joined(kLines)), 0.05)
      << "recognised: " << joined(lines);
  ASSERT_EQ(lines.size(), kLines.size()) << "recognised: " << joined(lines);
  for (size_t i = 0; i < lines.size(); ++i) {
    SCOPED_TRACE("line " + std::to_string(i));
    EXPECT_LE(characterErrorRate(*lines[i].topCandidate, kLines[i]), 0.1) << *lines[i].topCandidate;
    const Rect found = inPixels(lines[i].boundingBox, rendered.image);
    const Rect& truth = rendered.lineBoxes[i];
    const double slack = std::max(3.0, style.pixelSize * 0.3);
    EXPECT_NEAR(found.x, truth.x, slack);
    EXPECT_NEAR(found.y, truth.y, slack);
    EXPECT_NEAR(found.x + found.width, truth.x + truth.width, slack);
    EXPECT_NEAR(found.y + found.height, truth.y + truth.height, slack);
  }
}

// White and black in both polarities, the mid-grey panels of call windows with light and with
// dark text, and coloured panels.
INSTANTIATE_TEST_SUITE_P(
    PanelsOfCallWindows, RecognisesScreenText,
    ::testing::Values(Style{10, 0xffffff, 0x000000}, Style{10, 0x000000, 0xffffff},
                      Style{12, 0xffffff, 0x000000}, Style{12, 0x000000, 0xffffff},
                      Style{14, 0x000000, 0xffffff}, Style{16, 0xffffff, 0x000000},
                      Style{13, 0x3c4043, 0xe8eaed}, Style{12, 0x505050, 0xffffff},
                      Style{14, 0x5f6368, 0xffffff}, Style{13, 0x9aa0a6, 0x202124},
                      Style{12, 0xbdc1c6, 0x000000}, Style{14, 0x1a73e8, 0xffffff},
                      Style{13, 0xfce8e6, 0xa50e0e}),
    [](const auto& info) {
      char name[64];
      std::snprintf(name, sizeof name, "%.0fpx_x%06x_on_x%06x", info.param.pixelSize,
                    info.param.ink, info.param.background);
      return std::string(name);
    });

// A crop across the edge of a dark side panel and a white main area: both panels are read.
TEST(TesseractTextRecognizer, ReadsACropThatStraddlesTwoPanels) {
  TextStyle dark;
  dark.pixelSize = 13;
  dark.background = 0x3c4043;
  dark.ink = 0xe8eaed;
  TextStyle light = dark;
  light.background = 0xffffff;
  light.ink = 0x202124;
  const auto side = renderText({"Participants", "Alice Johnson"}, dark, 150, 70);
  const auto main = renderText({"Recording started", "by Bob Lee"}, light, 180, 70);
  const auto result = recognizer().recognizeText(testsupport::sideBySide(side.image, main.image));
  ASSERT_TRUE(result.ok()) << result.error();
  std::vector<std::string> texts;
  for (const TextObservation& line : result.value()) {
    texts.push_back(line.topCandidate.value_or(""));
  }
  std::sort(texts.begin(), texts.end());
  EXPECT_EQ(texts, (std::vector<std::string>{"Alice Johnson", "Participants", "Recording started",
                                             "by Bob Lee"}));
}

// Words on one baseline come back as one line even where the engine's layout splits them at a
// wide gap; text further off on the same baseline, a column of its own, stays apart.
TEST(TesseractTextRecognizer, OneItemPerVisualLine) {
  TextStyle style;
  style.font = "Liberation Sans";
  style.pixelSize = 14;
  const auto wideGap = renderText({"Agenda:    release checklist", "Next item"}, style, 420, 70);
  auto result = recognizer().recognizeText(wideGap.image);
  ASSERT_TRUE(result.ok()) << result.error();
  ASSERT_EQ(result.value().size(), 2u) << joined(result.value());
  EXPECT_EQ(result.value()[0].topCandidate, "Agenda: release checklist");
  EXPECT_EQ(result.value()[1].topCandidate, "Next item");

  const auto columns = testsupport::renderLabels(
      {{"Alice Johnson", 10, 10, style}, {"Bob Lee (Host)", 330, 10, style}}, false, 480, 40);
  result = recognizer().recognizeText(columns);
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_EQ(joined(result.value()), "Alice Johnson Bob Lee (Host)");
  EXPECT_EQ(result.value().size(), 2u);
}

TEST(TesseractTextRecognizer, EmptyRegionHasNoLines) {
  const auto rendered = renderText({}, TextStyle{}, 300, 80);
  const auto result = recognizer().recognizeText(rendered.image);
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_TRUE(result.value().empty()) << joined(result.value());
}

TEST(TesseractTextRecognizer, RefusesImagesWhoseLayoutDoesNotHold) {
  Image truncated = renderText({"Hello"}, TextStyle{}, 100, 30).image;
  truncated.pixels.resize(truncated.pixels.size() / 2);
  Image narrowRows = renderText({"Hello"}, TextStyle{}, 100, 30).image;
  narrowRows.bytesPerRow = 40;
  for (const Image& image : {Image{}, truncated, narrowRows}) {
    EXPECT_FALSE(recognizer().recognizeText(image).ok());
  }
}

// Points standard output and standard error at in-memory files while it lives.
class SilenceWatch {
 public:
  SilenceWatch() {
    std::fflush(nullptr);
    for (int fd : {STDOUT_FILENO, STDERR_FILENO}) {
      saved_.push_back(::dup(fd));
      const int capture = ::memfd_create("watch", 0);
      ::dup2(capture, fd);
      captures_.push_back(capture);
    }
  }
  ~SilenceWatch() { restore(); }

  // What was written to standard output and standard error, once restored.
  std::string restore() {
    if (restored_) return written_;
    std::fflush(nullptr);
    for (size_t i = 0; i < 2; ++i) {
      ::dup2(saved_[i], i == 0 ? STDOUT_FILENO : STDERR_FILENO);
      ::close(saved_[i]);
      char buffer[4096];  // enough to show what was written
      const ssize_t n = ::pread(captures_[i], buffer, sizeof buffer, 0);
      if (n > 0) written_.append(buffer, static_cast<size_t>(n));
      ::close(captures_[i]);
    }
    restored_ = true;
    return written_;
  }

 private:
  std::vector<int> saved_;
  std::vector<int> captures_;
  std::string written_;
  bool restored_ = false;
};

TEST(TesseractTextRecognizer, LibrariesPrintNothing) {
  SilenceWatch watch;
  {
    // A missing model makes Tesseract complain while it loads; a tiny or blank image makes it
    // warn about the page.
    sightline::TesseractOptions missingModel;
    missingModel.language = "no-such-language";
    TesseractTextRecognizer broken(missingModel);
    const auto failed = broken.recognizeText(renderText({"Hello"}, TextStyle{}, 100, 30).image);
    EXPECT_FALSE(failed.ok());

    TesseractTextRecognizer fresh;
    Image dot = renderText({}, TextStyle{}, 1, 1).image;
    EXPECT_TRUE(fresh.recognizeText(dot).ok());
    EXPECT_TRUE(fresh.recognizeText(renderText({"."}, TextStyle{}, 12, 12).image).ok());
    EXPECT_TRUE(fresh.recognizeText(renderText({"Hello"}, TextStyle{}, 300, 60).image).ok());
  }
  EXPECT_EQ(watch.restore(), "");
}

TEST(TesseractTextRecognizer, ConcurrentRequestsShareTheEngines) {
  sightline::TesseractOptions options;
  options.engines = 2;
  TesseractTextRecognizer shared(options);
  TextStyle style;
  style.pixelSize = 14;
  const auto rendered = renderText({"Recording in progress"}, style, 300, 50);
  std::vector<std::string> texts(6);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < texts.size(); ++i) {
    threads.emplace_back([&, i] {
      const auto result = shared.recognizeText(rendered.image);
      if (result.ok()) texts[i] = joined(result.value());
    });
  }
  for (auto& thread : threads) thread.join();
  for (const std::string& text : texts) EXPECT_EQ(text, "Recording in progress");
}

}  // namespace
