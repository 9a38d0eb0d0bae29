#include "earshot/platform/platform_adapters.hpp"

#include "earshot/platform/linux/desktop_applications.hpp"
#include "earshot/platform/linux/proc_process_table.hpp"
#include "earshot/platform/linux/v4l2_camera_devices.hpp"
#include "earshot/platform/pulse/pulse_audio_system.hpp"

namespace earshot {

PlatformAdapters::PlatformAdapters() {
  auto pulse = std::make_unique<pulse::PulseAudioSystem>(pulse::PulseSettings{});
  const pulse::PulseAudioSystem* streams = pulse.get();
  audioSystem_ = std::move(pulse);
  processTable_ = std::make_unique<linux_platform::ProcProcessTable>();
  runningApplications_ = std::make_unique<linux_platform::DesktopApplications>(
      linux_platform::DesktopSettings{
          .procRoot = "/proc",
          .directories = {.dataDirs = linux_platform::desktopDataDirs(),
                          .searchPath = linux_platform::programSearchPath(),
                          .languages = linux_platform::nameLanguages()},
          .declaredApplication = [streams](std::int32_t pid)
              -> std::optional<linux_platform::DeclaredApplication> {
            auto stream = streams->streamApplication(pid);
            if (!stream) return std::nullopt;
            return linux_platform::DeclaredApplication{stream->appId, stream->name};
          }});
  cameraDevices_ = std::make_unique<linux_platform::V4l2CameraDevices>();
}

PlatformAdapters::~PlatformAdapters() = default;

}  // namespace earshot
