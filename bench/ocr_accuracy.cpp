// Character error rate of the OCR pipeline on rendered UI text, against the plain `tesseract`
// command on the same regions, and what each region-preparation step and the page segmentation
// mode contribute, with the processor time per region. Prints one table; takes a few minutes.
//
//   build/release/bench/ocr_accuracy

#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "ocr_corpus.hpp"
#include "sightline/platform/tesseract/tesseract_text_recognizer.hpp"
#include "support/character_error_rate.hpp"

namespace {

using sightline::TesseractOptions;

struct Configuration {
  std::string name;
  std::function<void(TesseractOptions&)> change;
};

// Errors weighted by truth length, so long regions count for their characters.
struct Tally {
  double errors = 0;
  double characters = 0;
  void add(double rate, size_t length) {
    errors += rate * static_cast<double>(length);
    characters += static_cast<double>(length);
  }
  double rate() const { return characters > 0 ? errors / characters : 0; }
};

struct Row {
  std::string name;
  Tally all;
  std::map<int, Tally> bySize;
  Tally darkOnLight, lightOnDark, tight;
  double milliseconds = 0;  // processor time per region, user and system
};

void addSample(Row& row, const bench::Sample& sample, const std::string& recognised) {
  const double rate = testsupport::characterErrorRate(recognised, sample.truth);
  row.all.add(rate, sample.truth.size());
  row.bySize[static_cast<int>(sample.style.pixelSize)].add(rate, sample.truth.size());
  (sample.style.lightOnDark ? row.lightOnDark : row.darkOnLight).add(rate, sample.truth.size());
  if (sample.tight) row.tight.add(rate, sample.truth.size());
}

Row runPipeline(const Configuration& configuration, const std::vector<bench::Sample>& corpus) {
  TesseractOptions options;
  options.engines = 1;
  configuration.change(options);
  sightline::TesseractTextRecognizer recognizer(options);
  recognizer.recognizeText(corpus.front().image);  // creates the engine outside the timing
  Row row;
  row.name = configuration.name;
  for (const bench::Sample& sample : corpus) {
    const double start = bench::processCpuMilliseconds();
    const auto result = recognizer.recognizeText(sample.image);
    row.milliseconds += bench::processCpuMilliseconds() - start;
    std::string text;
    if (result.ok()) {
      for (const auto& line : result.value()) text += " " + line.topCandidate.value_or("");
    }
    addSample(row, sample, text);
  }
  row.milliseconds /= static_cast<double>(corpus.size());
  return row;
}

Row runCommand(const std::vector<bench::Sample>& corpus) {
  bench::ScratchDirectory scratch;
  Row row;
  row.name = "tesseract command (defaults)";
  size_t index = 0;
  for (const bench::Sample& sample : corpus) {
    const std::string png = scratch.file("sample-" + std::to_string(index++) + ".png");
    testsupport::writePng(sample.image, png);
    const bench::CommandRun run = bench::runTesseractCommand(png);
    if (!run.ok) std::fprintf(stderr, "tesseract command failed on %s\n", png.c_str());
    row.milliseconds += run.cpuMilliseconds;
    addSample(row, sample, run.text);
  }
  row.milliseconds /= static_cast<double>(corpus.size());
  return row;
}

void print(const Row& row) {
  std::printf("%-34s %6.2f%%", row.name.c_str(), 100 * row.all.rate());
  for (const auto& [size, tally] : row.bySize) std::printf(" %6.2f%%", 100 * tally.rate());
  std::printf(" %7.2f%% %7.2f%% %7.2f%% %8.1f\n", 100 * row.darkOnLight.rate(),
              100 * row.lightOnDark.rate(), 100 * row.tight.rate(), row.milliseconds);
}

}  // namespace

int main() {
  const std::vector<bench::Sample> corpus = bench::uiTextCorpus();
  std::printf("%zu regions of rendered UI text\n\n", corpus.size());
  std::printf("%-34s %7s %7s %7s %7s %7s %7s %8s %8s %8s %8s\n", "character error rate", "all",
              "8px", "10px", "12px", "14px", "16px", "dark/lt", "light/dk", "tight", "cpu ms");

  const std::vector<Configuration> configurations = {
      {"pipeline as built", [](TesseractOptions&) {}},
      {"  without inverting light on dark",
       [](TesseractOptions& o) { o.preparation.invertLightOnDark = false; }},
      {"  without upscaling", [](TesseractOptions& o) { o.preparation.maxUpscale = 1; }},
      {"  upscaling 3x at most", [](TesseractOptions& o) { o.preparation.maxUpscale = 3; }},
      {"  upscaling 4x at most", [](TesseractOptions& o) { o.preparation.maxUpscale = 4; }},
      {"  without the white border", [](TesseractOptions& o) { o.preparation.border = 0; }},
      {"  page segmentation: single block",
       [](TesseractOptions& o) { o.pageSegmentation = tesseract::PSM_SINGLE_BLOCK; }},
      {"  page segmentation: automatic",
       [](TesseractOptions& o) { o.pageSegmentation = tesseract::PSM_AUTO; }},
  };
  for (const Configuration& configuration : configurations) {
    print(runPipeline(configuration, corpus));
    std::fflush(stdout);
  }
  print(runCommand(corpus));
}
