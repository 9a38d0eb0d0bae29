// Placeholder until the capture work lands: a start that reports the window as not found.
#include "sightline/capture/capture_controller.hpp"

#include "sightline/event_channel.hpp"

namespace sightline {

CaptureController::CaptureController() = default;

void CaptureController::start(uint32_t windowId) {
  emitError("capture: window " + std::to_string(windowId) + " not found");
}

void CaptureController::stop() {}

void CaptureController::streamDidOutputFrame(const FrameView&) {}

void CaptureController::streamDidStopWithError(const std::string&) {}

}  // namespace sightline
