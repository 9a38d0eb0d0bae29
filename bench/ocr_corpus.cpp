#include "ocr_corpus.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <optional>
#include <utility>
#include <filesystem>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "sightline/ocr/crop_region.hpp"

extern char** environ;

namespace bench {
namespace {

// Line sets as they appear in call windows: names (some accented), controls, captions, chat,
// numbers, links.
const std::vector<std::vector<std::string>> kLineSets = {
    {"María Fernández is presenting", "Recording started by Bob Lee"},
    {"Mute", "Stop Video", "Participants (14)"},
    {"Q3 revenue grew 12.5% to $4.2M"},
    {"Next sync: Tue, Oct 14 at 10:30 AM", "Room 4B, Building West"},
    {"Please review the design doc before Friday", "https://example.com/notes/2024-q3"},
    {"You are muted. Press Space to talk", "Leave meeting"},
    {"Captions: I think we should ship the fix today", "and backport it to version 7.2.1"},
    {"José Núñez", "Zoë Müller (Host)", "François Lefèvre"},
    {"Agenda: release checklist", "Waiting for the host to start"},
    {"Ana Pérez: I can share my screen", "Chat with everyone"},
};

using testsupport::Rgb;

struct Panel {
  Rgb background;
  Rgb ink;
};

// One panel, or two that meet inside the region.
struct Palette {
  Panel first;
  std::optional<Panel> second;
  bool stackedPanels = false;  // the second panel below the first rather than to its right
};

Palette onePanel(Rgb background, Rgb ink) { return {{background, ink}, std::nullopt, false}; }

const Palette kPalettes[] = {
    onePanel(0xffffff, 0x202124),
    onePanel(0xf1f3f4, 0x3c4043),
    onePanel(0xdadce0, 0x202124),
    onePanel(0xbdc1c6, 0x202124),
    onePanel(0xb0b0b0, 0x000000),
    onePanel(0x9aa0a6, 0x202124),
    onePanel(0x808080, 0x000000),
    onePanel(0x808080, 0xffffff),
    onePanel(0x5f6368, 0xffffff),
    onePanel(0x505050, 0xffffff),
    onePanel(0x44474a, 0xffffff),
    onePanel(0x3c4043, 0xe8eaed),
    onePanel(0x202124, 0xe8eaed),
    onePanel(0x000000, 0xffffff),
    onePanel(0x1a73e8, 0xffffff),
    onePanel(0xfce8e6, 0xa50e0e),
    {{0x3c4043, 0xe8eaed}, Panel{0xffffff, 0x202124}, false},
    {{0x1a73e8, 0xffffff}, Panel{0xf1f3f4, 0x202124}, true},
};

struct Font {
  const char* family;
  bool bold;
};
const Font kFonts[] = {{"DejaVu Sans", false},
                       {"Liberation Sans", false},
                       {"Liberation Sans", true},
                       {"Liberation Serif", false}};
const double kPixelSizes[] = {11, 12, 13, 14, 15, 16};
constexpr size_t kSamplesPerPalette = 8;

std::string hex(Rgb colour) {
  char text[8];
  std::snprintf(text, sizeof text, "#%06x", colour & 0xffffff);
  return text;
}

std::string nameOf(const Palette& palette) {
  std::string name = hex(palette.first.background) + "/" + hex(palette.first.ink);
  if (palette.second) {
    name += (palette.stackedPanels ? " over " : " | ") + hex(palette.second->background) + "/" +
            hex(palette.second->ink);
  }
  return name;
}

std::string joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += (text.empty() ? "" : " ") + line;
  return text;
}

// The lines of two panels side by side in reading order: the first row of both, then the next.
std::vector<std::string> rowByRow(const std::vector<std::string>& left,
                                  const std::vector<std::string>& right) {
  std::vector<std::string> lines;
  for (size_t row = 0; row < std::max(left.size(), right.size()); ++row) {
    if (row < left.size()) lines.push_back(left[row]);
    if (row < right.size()) lines.push_back(right[row]);
  }
  return lines;
}

// The image cut to the lines' ink and one pixel around it.
sightline::Image cutAroundInk(const sightline::Image& image,
                              const std::vector<sightline::Rect>& lineBoxes) {
  double left = image.width, top = image.height, right = 0, bottom = 0;
  for (const sightline::Rect& box : lineBoxes) {
    left = std::min(left, box.x);
    top = std::min(top, box.y);
    right = std::max(right, box.x + box.width);
    bottom = std::max(bottom, box.y + box.height);
  }
  const sightline::Rect ink{left - 1, top - 1, right - left + 2, bottom - top + 2};
  const auto region = sightline::regionToRecognize(ink, image.width, image.height);
  if (!region) return image;
  return sightline::cutOut(image, *region).value_or(image);
}

// The size of a panel that holds the lines with a margin of about one em.
std::pair<int, int> panelSize(const std::vector<std::string>& lines, double pixelSize) {
  size_t longest = 0;
  for (const std::string& line : lines) longest = std::max(longest, line.size());
  return {static_cast<int>(std::ceil(longest * pixelSize * 0.7 + 2 * pixelSize)),
          static_cast<int>(std::ceil((lines.size() * 1.5 + 1.5) * pixelSize * 1.2))};
}

}  // namespace

std::vector<Sample> uiTextCorpus() {
  std::vector<Sample> corpus;
  size_t paletteIndex = 0;
  for (const Palette& palette : kPalettes) {
    for (size_t i = 0; i < kSamplesPerPalette; ++i) {
      // Sizes, fonts and line sets turn at different paces so that each palette meets each size,
      // most fonts and most line sets.
      const Font& font = kFonts[(i + paletteIndex) % std::size(kFonts)];
      Sample sample;
      sample.palette = nameOf(palette);
      sample.style.font = font.family;
      sample.style.bold = font.bold;
      sample.style.pixelSize = kPixelSizes[i % std::size(kPixelSizes)];
      sample.style.background = palette.first.background;
      sample.style.ink = palette.first.ink;
      const auto& lines = kLineSets[(i + 3 * paletteIndex) % kLineSets.size()];
      auto [width, height] = panelSize(lines, sample.style.pixelSize);
      sample.truth = joined(lines);
      if (palette.second) {
        // Panels that meet share the side along which they meet.
        testsupport::TextStyle secondStyle = sample.style;
        secondStyle.background = palette.second->background;
        secondStyle.ink = palette.second->ink;
        const auto& secondLines = kLineSets[(i + 3 * paletteIndex + 1) % kLineSets.size()];
        auto [secondWidth, secondHeight] = panelSize(secondLines, sample.style.pixelSize);
        if (palette.stackedPanels) {
          width = secondWidth = std::max(width, secondWidth);
        } else {
          height = secondHeight = std::max(height, secondHeight);
        }
        const auto first = testsupport::renderText(lines, sample.style, width, height);
        const auto second =
            testsupport::renderText(secondLines, secondStyle, secondWidth, secondHeight);
        sample.image = palette.stackedPanels ? testsupport::stacked(first.image, second.image)
                                             : testsupport::sideBySide(first.image, second.image);
        // Read row by row: lines of the two panels side by side share their baselines.
        sample.truth = palette.stackedPanels ? sample.truth + " " + joined(secondLines)
                                             : joined(rowByRow(lines, secondLines));
        corpus.push_back(std::move(sample));
        continue;
      }
      auto rendered = testsupport::renderText(lines, sample.style, width, height);
      sample.image = std::move(rendered.image);
      if (i % 2 == 1) {
        sample.tight = true;
        sample.image = cutAroundInk(sample.image, rendered.lineBoxes);
      }
      corpus.push_back(std::move(sample));
    }
    ++paletteIndex;
  }
  return corpus;
}

CommandRun runTesseractCommand(const std::string& pngPath) {
  CommandRun run;
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) return run;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  std::string program = "tesseract", output = "stdout", languageFlag = "-l", language = "eng";
  std::string input = pngPath;
  char* argv[] = {program.data(), input.data(), output.data(), languageFlag.data(),
                  language.data(), nullptr};
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = -1;
  const int spawned = posix_spawnp(&pid, "tesseract", &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  if (spawned != 0) {
    ::close(out[0]);
    return run;
  }
  char buffer[4096];
  ssize_t n;
  while ((n = ::read(out[0], buffer, sizeof buffer)) > 0) run.text.append(buffer, static_cast<size_t>(n));
  ::close(out[0]);
  int status = 0;
  struct rusage usage {};
  ::wait4(pid, &status, 0, &usage);
  run.milliseconds = millisecondsSince(start);
  run.cpuMilliseconds = (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3 +
                        (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
  run.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return run;
}

ScratchDirectory::ScratchDirectory() {
  std::string pattern = (std::filesystem::temp_directory_path() / "ocr-bench-XXXXXX").string();
  if (::mkdtemp(pattern.data())) path_ = pattern;
}

ScratchDirectory::~ScratchDirectory() {
  std::error_code ignored;
  if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
}

double millisecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
      .count();
}

double processCpuMilliseconds() {
  timespec now{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

}  // namespace bench
