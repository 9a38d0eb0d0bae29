#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include <tesseract/publictypes.h>

#include "sightline/platform/tesseract/engine_pool.hpp"
#include "sightline/platform/tesseract/region_preparation.hpp"
#include "sightline/platform/text_recognition.hpp"

namespace tesseract {
class TessBaseAPI;
}

namespace sightline {

// One engine per core, at most four: each holds some tens of megabytes of model.
size_t defaultTesseractEngineCount();

struct TesseractOptions {
  size_t engines = defaultTesseractEngineCount();
  PreparationSteps preparation;
  // Runs each recognition on the calling thread alone instead of the library's OpenMP team,
  // which costs far more in thread wake-ups than it gains on small regions.
  bool singleThreaded = true;
  // UI regions hold scattered labels, buttons and short lines rather than one column of prose.
  tesseract::PageSegMode pageSegmentation = tesseract::PSM_SPARSE_TEXT;
  std::string language = "eng";
};

// The text-recognition port on Tesseract 5 with its LSTM engine and the packaged English model,
// dictionary correction off. Each call prepares the region, borrows an initialised engine from a
// small pool and reads the text lines in reading order.
class TesseractTextRecognizer : public TextRecognizer {
 public:
  explicit TesseractTextRecognizer(TesseractOptions options = {});
  ~TesseractTextRecognizer() override;

  PlatformResult<std::vector<TextObservation>> recognizeText(const Image& image) override;

 private:
  const TesseractOptions options_;
  EnginePool<tesseract::TessBaseAPI> engines_;
};

}  // namespace sightline
