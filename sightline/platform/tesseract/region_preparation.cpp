#include "sightline/platform/tesseract/region_preparation.hpp"

#include <leptonica/allheaders.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <vector>

namespace sightline {
namespace {

// Luma (ITU-R BT.601) of a BGRA pixel, in integer arithmetic.
uint8_t luma(const uint8_t* bgra) {
  return static_cast<uint8_t>((114 * bgra[0] + 587 * bgra[1] + 299 * bgra[2] + 500) / 1000);
}

PixPtr grayscale(const Image& image) {
  const auto width = static_cast<int>(image.width);
  const auto height = static_cast<int>(image.height);
  PixPtr gray(pixCreate(width, height, 8));
  if (!gray) return nullptr;
  l_uint32* data = pixGetData(gray.get());
  const int wordsPerLine = pixGetWpl(gray.get());
  for (int y = 0; y < height; ++y) {
    const uint8_t* source = image.pixels.data() + y * image.bytesPerRow;
    l_uint32* line = data + y * wordsPerLine;
    for (int x = 0; x < width; ++x) SET_DATA_BYTE(line, x, luma(source + x * 4));
  }
  return gray;
}

// Below this difference from the background nothing counts as text, so that a region without
// text (a plain panel, a faint gradient) is not stretched into noise.
constexpr int kLeastTextContrast = 40;
// Levels this close count as one: panels are flat, but a capture may dither them slightly.
constexpr int kLevelTolerance = 2;

// A view of an 8-bit Pix's rows.
struct Levels {
  explicit Levels(Pix* pix)
      : data(pixGetData(pix)),
        wordsPerLine(pixGetWpl(pix)),
        width(static_cast<int>(pixGetWidth(pix))),
        height(static_cast<int>(pixGetHeight(pix))) {}
  int at(int x, int y) const { return GET_DATA_BYTE(data + y * wordsPerLine, x); }
  void set(int x, int y, int level) { SET_DATA_BYTE(data + y * wordsPerLine, x, level); }
  l_uint32* data;
  int wordsPerLine;
  int width;
  int height;
};

// Whether the side x side square around each pixel holds one level: the inside of a panel, never
// the strokes of small text.
PixPtr flatness(Pix* gray, int side) {
  PixPtr highest(pixDilateGray(gray, side, side));
  PixPtr lowest(pixErodeGray(gray, side, side));
  if (!highest || !lowest) return nullptr;
  PixPtr flat(pixCreate(pixGetWidth(gray), pixGetHeight(gray), 8));
  if (!flat) return nullptr;
  const Levels high(highest.get()), low(lowest.get());
  Levels out(flat.get());
  for (int y = 0; y < out.height; ++y) {
    for (int x = 0; x < out.width; ++x)
      out.set(x, y, high.at(x, y) - low.at(x, y) <= kLevelTolerance);
  }
  return flat;
}

// The levels of the panels in the region: levels held by at least a tenth of the flat pixels.
// Text strokes are rarely flat, so they do not count as panels even where text covers much of a
// tight crop. With no flat pixel at all, the most common level.
std::vector<int> panelLevels(const Levels& gray, const Levels& flat) {
  std::array<int64_t, 256> histogram{};
  std::array<int64_t, 256> all{};
  int64_t flatCount = 0;
  for (int y = 0; y < gray.height; ++y) {
    for (int x = 0; x < gray.width; ++x) {
      const int level = gray.at(x, y);
      ++all[static_cast<size_t>(level)];
      if (flat.at(x, y)) {
        ++histogram[static_cast<size_t>(level)];
        ++flatCount;
      }
    }
  }
  if (flatCount == 0) {
    histogram = all;
    flatCount = 1;
  }
  // Counts of each level with its near neighbours, so that a dithered panel counts whole.
  std::array<int64_t, 256> near{};
  for (int level = 0; level < 256; ++level) {
    for (int other = std::max(0, level - kLevelTolerance);
         other <= std::min(255, level + kLevelTolerance); ++other) {
      near[static_cast<size_t>(level)] += histogram[static_cast<size_t>(other)];
    }
  }
  std::vector<int> levels;
  for (int level = 0; level < 256; ++level) {
    const int64_t count = near[static_cast<size_t>(level)];
    const bool peak = (level == 0 || count >= near[static_cast<size_t>(level - 1)]) &&
                      (level == 255 || count > near[static_cast<size_t>(level + 1)]);
    if (!peak || count * 10 < flatCount) continue;
    // The panel's own level is the most common one of the peak's neighbourhood.
    int own = level;
    for (int other = std::max(0, level - kLevelTolerance);
         other <= std::min(255, level + kLevelTolerance); ++other) {
      if (histogram[static_cast<size_t>(other)] > histogram[static_cast<size_t>(own)]) own = other;
    }
    if (levels.empty() || own - levels.back() > kLevelTolerance) levels.push_back(own);
  }
  if (levels.empty()) {
    levels.push_back(static_cast<int>(std::max_element(all.begin(), all.end()) - all.begin()));
  }
  return levels;
}

// Each pixel's background: the level of the nearest flat pixel of a panel level (two chamfer
// passes, city-block distance). Text on a panel is nearer its own panel than any other, so a
// region that straddles two panels gets each its own background, up to the edge between them.
PixPtr nearestPanelLevel(const Levels& gray, const Levels& flat, const std::vector<int>& panels) {
  PixPtr background(pixCreate(gray.width, gray.height, 8));
  if (!background) return nullptr;
  Levels out(background.get());
  constexpr int kFar = 1 << 30;
  std::vector<int> distance(static_cast<size_t>(gray.width) * static_cast<size_t>(gray.height),
                            kFar);
  const auto index = [&](int x, int y) { return static_cast<size_t>(y) * gray.width + x; };
  for (int y = 0; y < gray.height; ++y) {
    for (int x = 0; x < gray.width; ++x) {
      out.set(x, y, panels.front());
      if (!flat.at(x, y)) continue;
      const int level = gray.at(x, y);
      for (const int panel : panels) {
        if (std::abs(level - panel) <= kLevelTolerance) {
          distance[index(x, y)] = 0;
          out.set(x, y, panel);
        }
      }
    }
  }
  const auto relax = [&](int x, int y, int fromX, int fromY) {
    if (fromX < 0 || fromY < 0 || fromX >= gray.width || fromY >= gray.height) return;
    const int through = distance[index(fromX, fromY)] + 1;
    if (through < distance[index(x, y)]) {
      distance[index(x, y)] = through;
      out.set(x, y, out.at(fromX, fromY));
    }
  };
  for (int y = 0; y < gray.height; ++y) {
    for (int x = 0; x < gray.width; ++x) {
      relax(x, y, x - 1, y);
      relax(x, y, x, y - 1);
    }
  }
  for (int y = gray.height - 1; y >= 0; --y) {
    for (int x = gray.width - 1; x >= 0; --x) {
      relax(x, y, x + 1, y);
      relax(x, y, x, y + 1);
    }
  }
  return background;
}

// Dark text on white, whatever the region's levels and polarity. A pixel's distance from its
// panel's level, in either direction, is its ink; it is scaled by the strongest ink nearby, the
// level of the text's strokes, so that faint and strong text alike come out black.
PixPtr normaliseLevels(Pix* gray, int window) {
  PixPtr flat = flatness(gray, 5);
  if (!flat) return nullptr;
  const Levels levels(gray), flatPixels(flat.get());
  const std::vector<int> panels = panelLevels(levels, flatPixels);
  PixPtr background = panels.size() > 1 ? nearestPanelLevel(levels, flatPixels, panels)
                                        : PixPtr(pixCreate(levels.width, levels.height, 8));
  PixPtr ink(pixCreate(levels.width, levels.height, 8));
  if (!background || !ink) return nullptr;
  if (panels.size() == 1) pixSetAllGray(background.get(), panels.front());
  const Levels grounds(background.get());
  Levels inkLevels(ink.get());
  for (int y = 0; y < levels.height; ++y) {
    for (int x = 0; x < levels.width; ++x) {
      const int distance = std::abs(levels.at(x, y) - grounds.at(x, y));
      inkLevels.set(x, y, std::max(0, distance - kLevelTolerance));
    }
  }
  PixPtr strongest(pixDilateGray(ink.get(), window, window));
  if (!strongest) return nullptr;
  const Levels strongestLevels(strongest.get());
  for (int y = 0; y < levels.height; ++y) {
    for (int x = 0; x < levels.width; ++x) {
      const int full = std::max(strongestLevels.at(x, y), kLeastTextContrast);
      inkLevels.set(x, y, 255 - std::min(255, inkLevels.at(x, y) * 255 / full));
    }
  }
  return ink;
}

// The enlargement: `upscale`, or less where the result would exceed the pixel budget, never
// below 1.
double upscaleFactor(const Image& image, const PreparationSteps& steps) {
  const double area = static_cast<double>(image.width) * static_cast<double>(image.height);
  const double withinBudget = std::sqrt(static_cast<double>(steps.upscaleBudgetPixels) / area);
  return std::max(1.0, std::min(steps.upscale, withinBudget));
}

}  // namespace

void PixDeleter::operator()(Pix* pix) const { pixDestroy(&pix); }

PreparedRegion prepareRegion(const Image& image, const PreparationSteps& steps) {
  PreparedRegion region;
  region.sourceWidth = image.width;
  region.sourceHeight = image.height;

  PixPtr pix = grayscale(image);
  if (!pix) return region;
  if (steps.normaliseLevels) {
    pix = normaliseLevels(pix.get(), steps.backgroundWindow);
    if (!pix) return region;
  }

  region.scale = upscaleFactor(image, steps);
  if (region.scale > 1) {
    const auto factor = static_cast<l_float32>(region.scale);
    // Leptonica sizes the result by truncating; the mapping back uses the factor alone.
    pix.reset(pixScaleGrayLI(pix.get(), factor, factor));
    if (!pix) return region;
  }
  if (steps.border > 0) {
    pix.reset(pixAddBorder(pix.get(), steps.border, 255));
    if (!pix) return region;
    region.border = steps.border;
  }
  region.pix = std::move(pix);
  return region;
}

SourceBox toSourceBox(const PreparedRegion& region, int left, int top, int right, int bottom) {
  const auto toSource = [&](int value, int64_t limit, bool roundUp) {
    const double scaled = static_cast<double>(value - region.border) / region.scale;
    return std::clamp<int64_t>(
        static_cast<int64_t>(roundUp ? std::ceil(scaled) : std::floor(scaled)), 0, limit);
  };
  return SourceBox{
      toSource(left, region.sourceWidth, false), toSource(top, region.sourceHeight, false),
      toSource(right, region.sourceWidth, true), toSource(bottom, region.sourceHeight, true)};
}

}  // namespace sightline
