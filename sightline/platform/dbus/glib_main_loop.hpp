#pragma once

namespace sightline {

// GLib's global default main context, iterated for the rest of the process by one thread of its
// own, started on the first call. GDBus delivers the signals that a thread without a main context
// of its own subscribed to on that context, so every D-Bus signal of sightline arrives on this
// thread. The first call also routes GLib's own log messages (warnings, criticals) away from
// standard error, which carries only sightline's own lines. Safe to call from any thread, any
// number of times.
void ensureGlibMainLoop();

}  // namespace sightline
