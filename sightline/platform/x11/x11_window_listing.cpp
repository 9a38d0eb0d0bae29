// X11ScreenCapture's listings: the top-level client windows front to back, and the displays.
#include <mutex>
#include <unordered_set>

#include "sightline/platform/x11/x11_connection.hpp"
#include "sightline/platform/x11/x11_monitors.hpp"
#include "sightline/platform/x11/x11_screen_capture.hpp"
#include "sightline/platform/x11/x11_window_discovery.hpp"
#include "sightline/platform/x11/x11_window_properties.hpp"

namespace sightline {
namespace {

// A healthy server answers a listing in milliseconds; one that takes longer is treated as gone.
constexpr auto kListingBudget = std::chrono::seconds(2);

WindowInfo windowInfoOf(const WindowProperties& p) {
  WindowInfo info;
  info.windowID = p.id;
  info.frame = p.frame;
  info.isOnScreen = p.onScreen();
  info.title = p.title;
  if (p.wmClass) {
    // The class names the application (the app id); it is also the most readable name X offers.
    info.owningApplication = OwningApplication{p.wmClass->windowClass, p.wmClass->windowClass};
  }
  return info;
}

// Whether a root child counts as a client window of its own: not override-redirect, with a
// WM_CLASS, and either viewable or (with a window manager) withdrawn.
bool isTopLevelClient(const WindowProperties& p) { return !p.overrideRedirect && p.wmClass; }

// A failed listing may leave replies queued; the next listing starts on a new connection.
PlatformResult<ShareableContent> failedListing(X11Connection& c) {
  c.abandon();
  return PlatformResult<ShareableContent>::failure("the X server connection failed");
}

}  // namespace

X11ScreenCapture::X11ScreenCapture(std::string displayName)
    : connector_(std::move(displayName)),
      listingConnection_(std::make_unique<X11Connection>(connector_)) {}
X11ScreenCapture::~X11ScreenCapture() = default;

PlatformResult<ShareableContent> X11ScreenCapture::shareableContent(bool onScreenWindowsOnly) {
  std::lock_guard lock(listingMutex_);
  X11Connection& c = *listingConnection_;
  if (!c.ensure()) return PlatformResult<ShareableContent>::failure("no X server reachable");
  c.startDeadline(kListingBudget);

  // Sent first, read last: its reply waits in xcb's queue while the windows are read.
  const DisplaysRequest displaysRequest = requestDisplays(c);
  const auto discovery = discoverWindows(c, /*wantRootChildren=*/!onScreenWindowsOnly);
  if (!discovery) return failedListing(c);

  std::vector<xcb_window_t> windows = discovery->managedClients;
  const size_t managedCount = windows.size();
  {
    // Root children not managed by a window manager: all of them without one, else the
    // withdrawn clients the manager gave back to the root.
    const std::unordered_set<xcb_window_t> managed(windows.begin(), windows.end());
    for (xcb_window_t child : discovery->rootChildren) {
      if (!managed.count(child)) windows.push_back(child);
    }
  }
  const auto properties = readWindowProperties(c, windows);
  if (!properties) return failedListing(c);
  const auto displays = readDisplays(c, displaysRequest);
  if (!displays) return failedListing(c);

  ShareableContent content;
  content.displays = *displays;
  const bool windowManager = discovery->tier != DiscoveryTier::NoWindowManager;
  for (size_t i = 0; i < windows.size(); ++i) {
    const auto& p = (*properties)[i];
    if (!p) continue;  // destroyed during the listing
    if (i >= managedCount) {
      if (!isTopLevelClient(*p)) continue;
      if (windowManager && p->viewable) continue;  // a frame or a window the manager ignores
    }
    if (onScreenWindowsOnly && !p->onScreen()) continue;
    content.windows.push_back(windowInfoOf(*p));
  }
  return PlatformResult<ShareableContent>::success(std::move(content));
}

}  // namespace sightline
