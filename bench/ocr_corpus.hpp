#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "sightline/platform/screen_capture.hpp"
#include "support/text_image.hpp"

namespace bench {

// One rendered region of UI text and the text it shows.
struct Sample {
  std::string palette;  // the panel colours, as "#background/#text"
  std::string truth;    // the lines joined with spaces
  testsupport::TextStyle style;
  bool tight = false;  // cut around the ink with one pixel to spare
  sightline::Image image;
};

// Regions of one to three lines of meeting-app UI text, 11 to 16 px, in DejaVu Sans, Liberation
// Sans, Liberation Sans Bold and Liberation Serif with grayscale antialiasing, on the panel
// colours of call windows: a grey ramp from black to white with light text on the dark half and
// dark text on the light half (both on mid-grey), a strong blue, a pale red, and regions that
// straddle two panels side by side or one above the other. Half the one-panel regions keep a
// margin, half are cut tight around the ink. Generated the same on every run, in palette order.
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
