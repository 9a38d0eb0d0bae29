#pragma once

#include <optional>
#include <string>
#include <vector>

#include "sightline/platform/platform_result.hpp"
#include "sightline/platform/screen_capture.hpp"

namespace sightline {

// The text-recognition port: lines of text in an image, in reading order, recognised at the
// accurate level without language correction.

// A box normalised to the recognised image (0 to 1), origin at the bottom left.
struct NormalizedBox {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
};

struct TextObservation {
  std::optional<std::string> topCandidate;  // the best candidate text, none when there is none
  NormalizedBox boundingBox;
};

class TextRecognizer {
 public:
  virtual ~TextRecognizer() = default;
  // Recognises the text of a BGRA image. Safe to call from several threads at once.
  virtual PlatformResult<std::vector<TextObservation>> recognizeText(const Image& image) = 0;
};

}  // namespace sightline
