#include "sightline/platform/tesseract/tesseract_text_recognizer.hpp"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <thread>
#include <vector>

#include <leptonica/allheaders.h>
#include <omp.h>
#include <tesseract/baseapi.h>
#include <tesseract/resultiterator.h>

#include "sightline/platform/image_layout.hpp"
#include "sightline/platform/tesseract/line_assembly.hpp"

namespace sightline {
namespace {

using Observations = std::vector<TextObservation>;

// Tesseract writes its diagnostics through its "debug_file" parameter and Leptonica through its
// own message handler; neither may reach this process's standard error.
void silenceLibraries() {
  static std::once_flag once;
  std::call_once(once, [] {
    setMsgSeverity(L_SEVERITY_NONE);
    leptSetStderrHandler([](const char*) {});
  });
}

// Screen text comes at about 96 points per inch; enlarging the region raises it alike.
constexpr int kScreenResolution = 96;

std::unique_ptr<tesseract::TessBaseAPI> createEngine(const TesseractOptions& options) {
  auto engine = std::make_unique<tesseract::TessBaseAPI>();
  engine->SetVariable("debug_file", "/dev/null");
  // Dictionary correction is fixed when the model loads, so it is switched off here.
  const std::vector<std::string> names = {"load_system_dawg", "load_freq_dawg",
                                          "load_unambig_dawg", "load_punc_dawg",
                                          "load_number_dawg", "load_bigram_dawg"};
  const std::vector<std::string> values(names.size(), "0");
  if (engine->Init(nullptr, options.language.c_str(), tesseract::OEM_LSTM_ONLY, nullptr, 0, &names,
                   &values, false) != 0) {
    return nullptr;
  }
  engine->SetPageSegMode(options.pageSegmentation);
  // The prepared region is already dark text on light, so a second reading of each doubtful
  // line inverted would only cost time.
  engine->SetVariable("tessedit_do_invert", "0");
  // The model reads a sans-serif capital I standing alone ("I think") as a vertical bar, which
  // UI text almost never shows.
  engine->SetVariable("tessedit_char_blacklist", "|");
  return engine;
}

// A text line's string without the line feed and spaces Tesseract appends.
std::string trimmed(const char* text) {
  std::string line(text ? text : "");
  const auto end = line.find_last_not_of(" \t\r\n");
  line.erase(end == std::string::npos ? 0 : end + 1);
  return line;
}

// The lines of the last recognition in reading order, boxes normalised to the source region with
// the origin at its bottom left.
Observations readLines(tesseract::TessBaseAPI& engine, const PreparedRegion& region) {
  std::vector<LinePiece> pieces;
  std::unique_ptr<tesseract::ResultIterator> iterator(engine.GetIterator());
  if (!iterator) return {};
  do {
    if (iterator->Empty(tesseract::RIL_TEXTLINE)) continue;
    std::unique_ptr<char[]> raw(iterator->GetUTF8Text(tesseract::RIL_TEXTLINE));
    std::string text = trimmed(raw.get());
    int left = 0, top = 0, right = 0, bottom = 0;
    if (text.empty() || !iterator->BoundingBox(tesseract::RIL_TEXTLINE, &left, &top, &right,
                                               &bottom)) {
      continue;
    }
    pieces.push_back({std::move(text), toSourceBox(region, left, top, right, bottom)});
  } while (iterator->Next(tesseract::RIL_TEXTLINE));

  Observations lines;
  const auto width = static_cast<double>(region.sourceWidth);
  const auto height = static_cast<double>(region.sourceHeight);
  for (LinePiece& piece : joinPiecesOfLines(pieces)) {
    const SourceBox& box = piece.box;
    TextObservation line;
    line.topCandidate = std::move(piece.text);
    line.boundingBox = NormalizedBox{box.left / width, 1.0 - box.bottom / height,
                                     (box.right - box.left) / width,
                                     (box.bottom - box.top) / height};
    lines.push_back(std::move(line));
  }
  return lines;
}

}  // namespace

TesseractTextRecognizer::TesseractTextRecognizer(TesseractOptions options)
    : options_(std::move(options)),
      engines_(options_.engines, [this] { return createEngine(options_); }) {
  silenceLibraries();
}

TesseractTextRecognizer::~TesseractTextRecognizer() = default;

size_t defaultTesseractEngineCount() {
  return std::clamp<size_t>(std::thread::hardware_concurrency(), 1, 4);
}

PlatformResult<Observations> TesseractTextRecognizer::recognizeText(const Image& image) {
  if (!hasValidLayout(image)) return PlatformResult<Observations>::failure("unusable image");
  const PreparedRegion region = prepareRegion(image, options_.preparation);
  if (!region.pix) return PlatformResult<Observations>::failure("out of memory");

  auto engine = engines_.acquire();
  if (!engine) return PlatformResult<Observations>::failure("text recognition engine unavailable");

  // OpenMP settings belong to the calling thread; with no active parallel level the library's
  // parallel sections run here alone.
  if (options_.singleThreaded) omp_set_max_active_levels(0);
  engine->SetImage(region.pix.get());
  engine->SetSourceResolution(static_cast<int>(std::lround(kScreenResolution * region.scale)));
  const bool recognised = engine->Recognize(nullptr) == 0;
  Observations lines;
  if (recognised) lines = readLines(*engine, region);
  engine->Clear();  // frees the image and results before the engine goes back to the pool
  if (!recognised) return PlatformResult<Observations>::failure("recognition failed");
  return PlatformResult<Observations>::success(std::move(lines));
}

}  // namespace sightline
