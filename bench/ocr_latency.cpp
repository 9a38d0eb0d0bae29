// Latency of a warm OCR request (engine already created) on a 600x120 crop and on a whole
// 1280x800 call window, with the OpenMP thread limit on and off, against the `tesseract` command
// on the same PNG in the same run. Prints medians of wall-clock time and of processor time (user
// and system, all threads), the latter being less disturbed by other load on the machine.
//
//   build/release/bench/ocr_latency [repetitions]

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "ocr_corpus.hpp"
#include "sightline/platform/tesseract/tesseract_text_recognizer.hpp"

namespace {

using testsupport::Label;
using testsupport::TextStyle;

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0 : values[values.size() / 2];
}

TextStyle style(double pixelSize, bool lightOnDark, bool bold = false) {
  TextStyle s;
  s.pixelSize = pixelSize;
  s.lightOnDark = lightOnDark;
  s.bold = bold;
  return s;
}

// Three lines of a caption panel, the size of region a host asks about.
sightline::Image captionCrop() {
  return testsupport::renderText({"Alice Johnson: the numbers for Q3 are in the shared doc",
                                  "Bob Lee: thanks, I will go through them after the call",
                                  "Carol Diaz is presenting"},
                                 style(13, false), 600, 120)
      .image;
}

// A dark call window: a title, four participant tiles with names, captions and a toolbar.
sightline::Image callWindow() {
  std::vector<Label> labels = {
      {"Weekly product sync", 24, 16, style(15, true, true)},
      {"Recording", 1140, 16, style(13, true)},
      {"Alice Johnson", 40, 330, style(14, true)},
      {"Bob Lee (Host)", 660, 330, style(14, true)},
      {"Carol Diaz", 40, 620, style(14, true)},
      {"Dan Okafor", 660, 620, style(14, true)},
      {"Alice Johnson: the numbers for Q3 are in the shared doc", 200, 680, style(16, true)},
      {"Mute", 330, 760, style(12, true)},
      {"Stop Video", 420, 760, style(12, true)},
      {"Participants (4)", 540, 760, style(12, true)},
      {"Chat", 690, 760, style(12, true)},
      {"Share Screen", 760, 760, style(12, true)},
      {"Leave", 1180, 760, style(12, true, true)},
  };
  return testsupport::renderLabels(labels, /*darkBackground=*/true, 1280, 800);
}

struct Timing {
  double wall = 0;
  double cpu = 0;
};

// Median times of warm recognitions, run on a thread of its own since OpenMP settings belong to
// the thread.
Timing pipelineTiming(const sightline::Image& image, bool singleThreaded, int repetitions,
                      std::string& text) {
  Timing result;
  std::thread([&] {
    sightline::TesseractOptions options;
    options.engines = 1;
    options.singleThreaded = singleThreaded;
    sightline::TesseractTextRecognizer recognizer(options);
    recognizer.recognizeText(image);  // warm: the engine exists from here on
    std::vector<double> wall, cpu;
    for (int i = 0; i < repetitions; ++i) {
      const auto start = std::chrono::steady_clock::now();
      const double cpuStart = bench::processCpuMilliseconds();
      const auto lines = recognizer.recognizeText(image);
      cpu.push_back(bench::processCpuMilliseconds() - cpuStart);
      wall.push_back(bench::millisecondsSince(start));
      text.clear();
      if (lines.ok()) {
        for (const auto& line : lines.value()) text += "[" + line.topCandidate.value_or("") + "] ";
      }
    }
    result = {median(wall), median(cpu)};
  }).join();
  return result;
}

Timing commandTiming(const std::string& png, int repetitions) {
  std::vector<double> wall, cpu;
  for (int i = 0; i < repetitions; ++i) {
    const bench::CommandRun run = bench::runTesseractCommand(png);
    wall.push_back(run.milliseconds);
    cpu.push_back(run.cpuMilliseconds);
  }
  return {median(wall), median(cpu)};
}

void measure(const char* name, const sightline::Image& image, int repetitions,
             const bench::ScratchDirectory& scratch) {
  const std::string png = scratch.file(std::string(name) + ".png");
  testsupport::writePng(image, png);
  std::string text;
  const Timing limited = pipelineTiming(image, true, repetitions, text);
  std::string unlimitedText;
  const Timing unlimited = pipelineTiming(image, false, repetitions, unlimitedText);
  const Timing command = commandTiming(png, std::max(3, repetitions / 4));
  std::printf("%-13s %4ldx%-4ld wall %8.1f %10.1f %10.1f %7.2f\n", name,
              static_cast<long>(image.width), static_cast<long>(image.height), limited.wall,
              unlimited.wall, command.wall, limited.wall / command.wall);
  std::printf("%-13s %9s  cpu %8.1f %10.1f %10.1f %7.2f\n", "", "", limited.cpu, unlimited.cpu,
              command.cpu, limited.cpu / command.cpu);
  std::printf("  read: %s\n", text.c_str());
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  const int repetitions = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;
  bench::ScratchDirectory scratch;
  std::printf("median ms of %d warm requests (%u cores)\n", repetitions,
              std::thread::hardware_concurrency());
  std::printf("%-13s %9s %13s %10s %10s %7s\n", "region", "size", "ms: OpenMP 1", "default",
              "command", "1/cmd");
  measure("caption crop", captionCrop(), repetitions, scratch);
  measure("call window", callWindow(), repetitions, scratch);
}
