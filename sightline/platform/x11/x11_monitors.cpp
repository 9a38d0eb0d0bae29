#include "sightline/platform/x11/x11_monitors.hpp"

#include <xcb/randr.h>

#include "sightline/platform/x11/x11_connection.hpp"

namespace sightline {

std::optional<std::vector<DisplayInfo>> readDisplays(X11Connection& c) {
  std::vector<DisplayInfo> displays;
  if (c.hasMonitors()) {
    auto reply = c.reply<xcb_randr_get_monitors_reply_t>(
        xcb_randr_get_monitors(c.get(), c.root(), /*get_active=*/1).sequence);
    if (c.lost()) return std::nullopt;
    if (reply) {
      for (auto it = xcb_randr_get_monitors_monitors_iterator(reply.get()); it.rem;
           xcb_randr_monitor_info_next(&it)) {
        const xcb_randr_monitor_info_t* monitor = it.data;
        displays.push_back({monitor->name,
                            Rect{static_cast<double>(monitor->x), static_cast<double>(monitor->y),
                                 static_cast<double>(monitor->width),
                                 static_cast<double>(monitor->height)}});
      }
    }
  }
  if (displays.empty()) {
    displays.push_back({c.root(), Rect{0, 0, static_cast<double>(c.rootWidth()),
                                       static_cast<double>(c.rootHeight())}});
  }
  return displays;
}

}  // namespace sightline
