#pragma once

#include <memory>

#include "earshot/platform/platform.hpp"

namespace earshot {

// The real adapters of this machine: the PulseAudio (or PipeWire pulse) server, /proc, the
// desktop entries and V4L2. The one place that knows which adapters exist.
class PlatformAdapters {
 public:
  PlatformAdapters();
  ~PlatformAdapters();
  PlatformAdapters(const PlatformAdapters&) = delete;
  PlatformAdapters& operator=(const PlatformAdapters&) = delete;

  Platform platform() {
    return Platform{*audioSystem_, *processTable_, *runningApplications_, *cameraDevices_};
  }

 private:
  std::unique_ptr<AudioSystem> audioSystem_;
  std::unique_ptr<ProcessTable> processTable_;
  std::unique_ptr<RunningApplications> runningApplications_;
  std::unique_ptr<CameraDevices> cameraDevices_;
};

}  // namespace earshot
