// Character error rate of the OCR pipeline on rendered UI text, against the plain `tesseract`
// command on the same regions: per panel palette, then what each region-preparation step and the
// page segmentation mode contribute overall and by text size, with the processor time per region.
// A region whose text came back empty is counted in the "empty" columns. Takes a few minutes.
//
//   build/release/bench/ocr_accuracy [--pipeline-only]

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
  int empty = 0;  // regions with text that came back without any
  void add(double rate, size_t length, bool nothingRead) {
    errors += rate * static_cast<double>(length);
    characters += static_cast<double>(length);
    if (nothingRead) ++empty;
  }
  double rate() const { return characters > 0 ? errors / characters : 0; }
};

struct Row {
  std::string name;
  Tally all;
  std::map<int, Tally> bySize;
  std::map<std::string, Tally> byPalette;
  Tally tight;
  double milliseconds = 0;  // processor time per region, user and system
};

bool blank(const std::string& text) {
  return text.find_first_not_of(" \t\r\n\f") == std::string::npos;
}

void addSample(Row& row, const bench::Sample& sample, const std::string& recognised) {
  const double rate = testsupport::characterErrorRate(recognised, sample.truth);
  const bool empty = blank(recognised);
  row.all.add(rate, sample.truth.size(), empty);
  row.bySize[static_cast<int>(sample.style.pixelSize)].add(rate, sample.truth.size(), empty);
  row.byPalette[sample.palette].add(rate, sample.truth.size(), empty);
  if (sample.tight) row.tight.add(rate, sample.truth.size(), empty);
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

void printByPalette(const std::vector<Row>& rows) {
  std::printf("%-34s", "CER by palette (empty regions)");
  for (const Row& row : rows) std::printf(" | %-22.22s", row.name.c_str());
  std::printf("\n");
  for (const auto& [palette, ignored] : rows.front().byPalette) {
    std::printf("%-34s", palette.c_str());
    for (const Row& row : rows) {
      const Tally& tally = row.byPalette.at(palette);
      std::printf(" | %7.2f%% (%d empty)     ", 100 * tally.rate(), tally.empty);
    }
    std::printf("\n");
  }
}

void printBySize(const std::vector<Row>& rows) {
  std::printf("%-34s %7s", "CER by configuration", "all");
  for (const auto& [size, ignored] : rows.front().bySize) std::printf(" %6dpx", size);
  std::printf(" %8s %6s %8s\n", "tight", "empty", "cpu ms");
  for (const Row& row : rows) {
    std::printf("%-34s %6.2f%%", row.name.c_str(), 100 * row.all.rate());
    for (const auto& [size, tally] : row.bySize) std::printf(" %7.2f%%", 100 * tally.rate());
    std::printf(" %7.2f%% %6d %8.1f\n", 100 * row.tight.rate(), row.all.empty, row.milliseconds);
  }
}

}  // namespace

int main(int argc, char** argv) {
  const bool pipelineOnly = argc > 1 && std::string(argv[1]) == "--pipeline-only";
  const std::vector<bench::Sample> corpus = bench::uiTextCorpus();
  std::printf("%zu regions of rendered UI text\n\n", corpus.size());

  const std::vector<Configuration> configurations = {
      {"pipeline as built", [](TesseractOptions&) {}},
      {"  without normalising levels",
       [](TesseractOptions& o) { o.preparation.normaliseLevels = false; }},
      {"  without upscaling", [](TesseractOptions& o) { o.preparation.upscale = 1; }},
      {"  upscaling 2x", [](TesseractOptions& o) { o.preparation.upscale = 2; }},
      {"  upscaling 3x", [](TesseractOptions& o) { o.preparation.upscale = 3; }},
      {"  without the white border", [](TesseractOptions& o) { o.preparation.border = 0; }},
      {"  page segmentation: single block",
       [](TesseractOptions& o) { o.pageSegmentation = tesseract::PSM_SINGLE_BLOCK; }},
      {"  page segmentation: automatic",
       [](TesseractOptions& o) { o.pageSegmentation = tesseract::PSM_AUTO; }},
  };
  std::vector<Row> rows;
  for (const Configuration& configuration : configurations) {
    rows.push_back(runPipeline(configuration, corpus));
    if (pipelineOnly) break;
  }
  if (pipelineOnly) {
    printByPalette(rows);
    std::printf("\n");
    printBySize(rows);
    return 0;
  }
  rows.push_back(runCommand(corpus));

  printByPalette({rows.front(), rows[1], rows.back()});
  std::printf("\n");
  printBySize(rows);
}
