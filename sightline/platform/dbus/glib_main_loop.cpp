#include "sightline/platform/dbus/glib_main_loop.hpp"

#include <mutex>
#include <thread>

#include <glib.h>

namespace sightline {
namespace {

// Drops every message GLib and the libraries on it log. Standard error belongs to sightline's own
// diagnostics; a library's warning about a peer that went away is no news to the host.
GLogWriterOutput discardLogMessage(GLogLevelFlags, const GLogField*, gsize, gpointer) {
  return G_LOG_WRITER_HANDLED;
}

}  // namespace

void ensureGlibMainLoop() {
  static std::once_flag started;
  std::call_once(started, [] {
    g_log_set_writer_func(discardLogMessage, nullptr, nullptr);
    // Lives as long as the process, like the context it iterates.
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    std::thread([loop] { g_main_loop_run(loop); }).detach();
  });
}

}  // namespace sightline
