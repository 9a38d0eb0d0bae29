#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "sightline/platform/dbus/session_bus.hpp"
#include "sightline/platform/pipewire/cast_window_stream.hpp"

namespace sightline {

// A screen cast of one window through Mutter's ScreenCast D-Bus service: a session recording
// the window, whose frames PipeWire carries from the node the service names. The session belongs
// to the bus connection it was made on, so Mutter ends it when that connection goes, whatever
// ends the process.
class MutterScreenCast : public WindowCast {
 public:
  // Records the window with the shell's id `windowId`, cursor hidden, and waits until PipeWire
  // has the stream's node. `onEnd` is called on GLib's thread.
  static PlatformResult<std::unique_ptr<MutterScreenCast>> recordWindow(
      std::shared_ptr<SessionBus> bus, uint64_t windowId, CastEndHandler onEnd);

  // Stops the session without waiting for the shell.
  ~MutterScreenCast() override;
  MutterScreenCast(const MutterScreenCast&) = delete;
  MutterScreenCast& operator=(const MutterScreenCast&) = delete;

  uint32_t pipeWireNode() const override { return node_; }

  struct State;

 private:
  MutterScreenCast(std::shared_ptr<SessionBus> bus, std::string sessionPath,
                   std::shared_ptr<State> state, uint32_t node);

  std::shared_ptr<SessionBus> bus_;
  std::string sessionPath_;
  std::shared_ptr<State> state_;
  uint32_t node_;
};

}  // namespace sightline
