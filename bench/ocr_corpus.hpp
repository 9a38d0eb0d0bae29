#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "sightline/platform/screen_capture.hpp"
#include "support/text_image.hpp"

namespace bench {

// One rendered region of UI text and the text it shows.
struct Sample {
  std::string truth;  // the lines joined with spaces
  testsupport::TextStyle style;
  bool tight = false;  // cut around the ink with one pixel to spare
  sightline::Image image;
};

// Regions of one to three lines of meeting-app UI text, 8 to 16 px, both polarities, in DejaVu
// Sans, Sans Bold, Serif and Sans Mono, with a margin or cut tight around the ink. Generated the
// same on every run.
std::vector<Sample> uiTextCorpus();

// What the `tesseract` command printed for a PNG and how long it ran, start to exit.
struct CommandRun {
  std::string text;
  double milliseconds = 0;     // wall-clock time
  double cpuMilliseconds = 0;  // user and system time of the process
  bool ok = false;
};

// Runs `tesseract PNG stdout -l eng` with its defaults, standard error discarded.
CommandRun runTesseractCommand(const std::string& pngPath);

// A directory of its own under the system's temporary directory, removed with the object.
class ScratchDirectory {
 public:
  ScratchDirectory();
  ~ScratchDirectory();
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

double millisecondsSince(std::chrono::steady_clock::time_point start);

// User and system time this process has used so far, all threads together.
double processCpuMilliseconds();

}  // namespace bench
