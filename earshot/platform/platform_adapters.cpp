#include "earshot/platform/platform_adapters.hpp"

#include "earshot/globals.hpp"
#include "earshot/platform/linux/desktop_applications.hpp"
#include "earshot/platform/linux/proc_process_table.hpp"
#include "earshot/platform/linux/v4l2_camera_devices.hpp"
#include "earshot/platform/pulse/pulse_audio_system.hpp"

namespace earshot {

void installPlatformAdapters() {
  auto pulse = std::make_unique<pulse::PulseAudioSystem>(pulse::PulseSettings{});
  const pulse::PulseAudioSystem* streams = pulse.get();
  audioSystem = std::move(pulse);
  processTable = std::make_unique<linux_platform::ProcProcessTable>();
  runningApplications = std::make_unique<linux_platform::DesktopApplications>(
      linux_platform::DesktopSettings{
          .procRoot = "/proc",
          .dataDirs = linux_platform::desktopDataDirs(),
          .fallbackName = [streams](std::int32_t pid) {
            return streams->streamApplicationName(pid);
          }});
  cameraDevices = std::make_unique<linux_platform::V4l2CameraDevices>();
}

}  // namespace earshot
