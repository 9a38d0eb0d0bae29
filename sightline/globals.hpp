#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

#include "sightline/detection/call_apps.hpp"

namespace sightline {

class CaptureController;
class ScreenCapture;
class TextRecognizer;
class TaskPool;

// Process-wide state, created at start-up before any other thread exists.

// Guards `currentCall` and `captureController`, and nothing else.
extern std::mutex stateLock;
// The call window being followed; written by the poll loop, read by OCR requests.
extern std::optional<DetectedCall> currentCall;
// The one capture held; replaced by "start-capture", cleared by `releaseCapture`.
extern std::shared_ptr<CaptureController> captureController;

// Written once at start-up, read-only afterwards.
extern bool debugMode;
extern bool listMode;
extern const CallAppTable* callApps;

// Successful listings so far; paces the poll loop's debug dump. Used by the poll loop only.
extern int64_t pollCount;

// The platform adapters in use and the pool that runs capture start sequences and OCR requests.
extern ScreenCapture* screenCapture;
extern TextRecognizer* textRecognizer;
extern TaskPool* backgroundTasks;

}  // namespace sightline
