#include "sightline/platform/tesseract/region_preparation.hpp"

#include <gtest/gtest.h>
#include <leptonica/allheaders.h>

#include <algorithm>
#include <cstdio>
#include <string>

#include "support/text_image.hpp"

namespace {

using sightline::Image;
using sightline::PreparationSteps;
using sightline::prepareRegion;
using sightline::Rect;
using testsupport::Rgb;
using testsupport::TextStyle;

// Preparation without enlargement or border, so that prepared and source pixels coincide.
PreparationSteps levelsOnly() {
  PreparationSteps steps;
  steps.upscale = 1;
  steps.border = 0;
  return steps;
}

TextStyle onPanel(Rgb background, Rgb ink, double pixelSize = 14) {
  TextStyle style;
  style.pixelSize = pixelSize;
  style.background = background;
  style.ink = ink;
  return style;
}

// The lowest and highest level inside a rectangle of the prepared image, clipped to it.
std::pair<int, int> levelRange(Pix* pix, const Rect& area) {
  int lowest = 255, highest = 0;
  const int width = static_cast<int>(pixGetWidth(pix));
  const int height = static_cast<int>(pixGetHeight(pix));
  for (int y = std::max(0, static_cast<int>(area.y));
       y < std::min<int>(height, area.y + area.height); ++y) {
    for (int x = std::max(0, static_cast<int>(area.x));
         x < std::min<int>(width, area.x + area.width); ++x) {
      l_uint32 level = 0;
      pixGetPixel(pix, x, y, &level);
      lowest = std::min(lowest, static_cast<int>(level));
      highest = std::max(highest, static_cast<int>(level));
    }
  }
  return {lowest, highest};
}

struct Panel {
  Rgb background;
  Rgb ink;
};

void PrintTo(const Panel& panel, std::ostream* out) {
  *out << std::hex << "#" << panel.background << " text #" << panel.ink << std::dec;
}

class BringsAnyPanelToBlackOnWhite : public ::testing::TestWithParam<Panel> {};

TEST_P(BringsAnyPanelToBlackOnWhite, TextBlackAndGroundWhite) {
  const auto rendered = testsupport::renderText(
      {"Participants (14)"}, onPanel(GetParam().background, GetParam().ink), 200, 44);
  const auto prepared = prepareRegion(rendered.image, levelsOnly());
  ASSERT_TRUE(prepared.pix);
  const Rect& ink = rendered.lineBoxes.front();
  EXPECT_LE(levelRange(prepared.pix.get(), ink).first, 20) << "the strokes are black";
  // The band below the text and the margin to its left hold no ink.
  EXPECT_GE(levelRange(prepared.pix.get(), {0, ink.y + ink.height + 2, 200, 44}).first, 250);
  EXPECT_GE(levelRange(prepared.pix.get(), {0, 0, ink.x - 2, 44}).first, 250);
}

INSTANTIATE_TEST_SUITE_P(GreyRampAndColours, BringsAnyPanelToBlackOnWhite,
                         ::testing::Values(Panel{0xffffff, 0x000000}, Panel{0x000000, 0xffffff},
                                           Panel{0x3c4043, 0xe8eaed}, Panel{0x5f6368, 0xffffff},
                                           Panel{0x808080, 0x000000}, Panel{0x9aa0a6, 0x202124},
                                           Panel{0xbdc1c6, 0x202124}, Panel{0x1a73e8, 0xffffff},
                                           Panel{0xfce8e6, 0xa50e0e}),
                         [](const auto& info) {
                           char name[32];
                           std::snprintf(name, sizeof name, "x%06x_on_x%06x", info.param.ink,
                                         info.param.background);
                           return std::string(name);
                         });

// A dark panel with light text beside a white one with dark text, the text of each close to
// the edge where they meet: each panel turns white, both texts black, and the edge leaves no
// line that could be read as a character.
TEST(PrepareRegion, TwoPanelsEachGetTheirOwnGround) {
  const auto left =
      testsupport::renderText({"Mute", "Stop Video"}, onPanel(0x3c4043, 0xe8eaed), 110, 60);
  const auto right =
      testsupport::renderText({"Chat", "Leave"}, onPanel(0xffffff, 0x202124), 110, 60);
  const Image joined = testsupport::sideBySide(left.image, right.image);
  const auto prepared = prepareRegion(joined, levelsOnly());
  ASSERT_TRUE(prepared.pix);
  EXPECT_GE(levelRange(prepared.pix.get(), {100, 0, 24, 60}).first, 250)
      << "no line along the edge";
  EXPECT_LE(levelRange(prepared.pix.get(), left.lineBoxes.front()).first, 20);
  Rect rightInk = right.lineBoxes.front();
  rightInk.x += 110;
  EXPECT_LE(levelRange(prepared.pix.get(), rightInk).first, 20);
}

TEST(PrepareRegion, APanelWithoutTextStaysBlank) {
  for (const Rgb level : {0x000000u, 0x3c4043u, 0x9aa0a6u, 0xffffffu}) {
    const auto blank = testsupport::renderText({}, onPanel(level, 0), 120, 40);
    const auto prepared = prepareRegion(blank.image, levelsOnly());
    ASSERT_TRUE(prepared.pix);
    EXPECT_EQ(levelRange(prepared.pix.get(), {0, 0, 120, 40}).first, 255) << std::hex << level;
  }
}

}  // namespace
