#include "ocr_corpus.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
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

// Line sets as they appear in call windows: names, controls, captions, chat, numbers, links.
const std::vector<std::vector<std::string>> kLineSets = {
    {"Alice Johnson is presenting", "Recording started by Bob Lee"},
    {"Mute", "Stop Video", "Participants (14)"},
    {"Q3 revenue grew 12.5% to $4.2M"},
    {"Next sync: Tue, Oct 14 at 10:30 AM", "Room 4B, Building West"},
    {"Please review the design doc before Friday", "https://example.com/notes/2024-q3"},
    {"You are muted. Press Space to talk", "Leave meeting"},
    {"Captions: we should ship the fix today", "and backport it to version 7.2.1"},
    {"Waiting for the host to start this meeting"},
};

struct Font {
  const char* family;
  bool bold;
};
const Font kFonts[] = {
    {"DejaVu Sans", false}, {"DejaVu Sans", true}, {"DejaVu Serif", false},
    {"DejaVu Sans Mono", false}};
const double kPixelSizes[] = {8, 10, 12, 14, 16};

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

}  // namespace

std::vector<Sample> uiTextCorpus() {
  std::vector<Sample> corpus;
  size_t setIndex = 0;
  for (const double size : kPixelSizes) {
    for (const Font& font : kFonts) {
      for (const bool lightOnDark : {false, true}) {
        // Each style shows two line sets, so every set meets every size and most fonts: one with
        // a margin of about one em, one cut tight around the ink as a host may crop a label.
        for (const bool tight : {false, true}) {
          const std::vector<std::string>& lines = kLineSets[setIndex++ % kLineSets.size()];
          size_t longest = 0;
          std::string truth;
          for (const std::string& line : lines) {
            longest = std::max(longest, line.size());
            truth += (truth.empty() ? "" : " ") + line;
          }
          Sample sample;
          sample.truth = truth;
          sample.style = {font.family, size, font.bold, lightOnDark};
          sample.tight = tight;
          const int width = static_cast<int>(std::ceil(longest * size * 0.7 + 2 * size));
          const int height = static_cast<int>(std::ceil((lines.size() * 1.5 + 1.5) * size * 1.2));
          auto rendered = testsupport::renderText(lines, sample.style, width, height);
          sample.image = std::move(rendered.image);
          if (tight) sample.image = cutAroundInk(sample.image, rendered.lineBoxes);
          corpus.push_back(std::move(sample));
        }
      }
    }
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
