#pragma once

#include <cstdint>
#include <memory>

#include "sightline/platform/dbus/session_bus.hpp"
#include "sightline/platform/gnome/shell_window_listing.hpp"
#include "sightline/platform/pipewire/pipewire_frame_region.hpp"
#include "sightline/platform/screen_capture.hpp"

namespace sightline {

class ShellWindowList;

// Where the window's frame lies in what Mutter's window cast marks as the window: the cast marks
// the client's whole buffer, which may draw a shadow around the frame; only the frame is
// captured, so that frames, bounds and OCR coordinates all mean the window the user sees.
// `delivered` is the marked rectangle in the cast's pixels; `window` gives the frame and the
// buffer in the shell's coordinates. A marked rectangle that is not the buffer's is kept as it
// is.
CropRect frameWithinCast(const CropRect& delivered, const ShellWindowPlace& window);

// A stream of one window of GNOME Shell: a Mutter screen cast of the window, whose frames come
// over PipeWire, cut to the window's frame (wherever the window is at each frame) and scaled
// straight into the receiver's buffer. The cast ending (the window closed, the shell or PipeWire
// went away) stops the stream with that reason, once.
std::unique_ptr<WindowStream> makeGnomeWindowStream(std::shared_ptr<SessionBus> bus,
                                                    ShellWindowList& windows,
                                                    uint32_t windowNumber, uint64_t shellWindowId,
                                                    const StreamConfiguration& configuration);

}  // namespace sightline
