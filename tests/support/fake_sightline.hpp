#pragma once

#include "fakes/fake_screen_capture.hpp"
#include "fakes/fake_text_recognizer.hpp"
#include "sightline/sightline.hpp"
#include "support/captured_output.hpp"

namespace testsupport {

// A whole sightline over a fake screen and a fake text recogniser, its standard output and
// standard error captured. Nothing runs until the test calls in: no reader, no poll loop.
struct FakeSightline {
  explicit FakeSightline(bool debugMode = false)
      : sightline(sightline::Settings{.debugMode = debugMode}, {screen, recognizer},
                  output.stdoutFd(), output.stderrFd()) {}

  fakes::FakeScreenCapture screen;
  fakes::FakeTextRecognizer recognizer;
  CapturedOutput output;
  sightline::Sightline sightline;
};

}  // namespace testsupport
