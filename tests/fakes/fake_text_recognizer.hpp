#pragma once

#include <atomic>
#include <functional>
#include <vector>

#include "sightline/platform/text_recognition.hpp"

namespace fakes {

// A text recognizer that answers with what a test installs and remembers the image sizes it saw.
class FakeTextRecognizer : public sightline::TextRecognizer {
 public:
  using RecognizeFn =
      std::function<sightline::PlatformResult<std::vector<sightline::TextObservation>>(
          const sightline::Image&)>;

  RecognizeFn onRecognizeText = [](const sightline::Image&) {
    return sightline::PlatformResult<std::vector<sightline::TextObservation>>::success({});
  };
  std::atomic<int> calls{0};

  sightline::PlatformResult<std::vector<sightline::TextObservation>> recognizeText(
      const sightline::Image& image) override {
    ++calls;
    return onRecognizeText(image);
  }
};

}  // namespace fakes
