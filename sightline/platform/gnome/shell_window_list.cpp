#include "sightline/platform/gnome/shell_window_list.hpp"

namespace sightline {
namespace {

// A shell that takes longer than this to list its windows is treated as not answering.
constexpr auto kListingBudget = std::chrono::seconds(2);

}  // namespace

ShellWindowList::ShellWindowList(std::shared_ptr<SessionBus> bus)
    : bus_(std::move(bus)), changed_(std::make_shared<std::atomic<bool>>(true)) {
  // Subscribed before the first listing is read, so no change falls between the two.
  changeSignal_ = bus_->subscribe(kShellBusName, kWindowListPath, kWindowListInterface,
                                  "WindowsChanged",
                                  [changed = changed_](GVariant*) { changed->store(true); });
  ownerChanges_ =
      bus_->watchOwner(kShellBusName, [changed = changed_](bool) { changed->store(true); });
}

bool ShellWindowList::answers() {
  std::lock_guard lock(mutex_);
  changed_->store(true);
  return refresh().ok();
}

PlatformResult<Done> ShellWindowList::refresh() {
  if (!changed_->exchange(false) && listing_) return PlatformResult<Done>::success({});
  auto reply = bus_->call(kShellBusName, kWindowListPath, kWindowListInterface, "GetWindows",
                          nullptr, "(s)", kListingBudget);
  if (!reply) {
    changed_->store(true);
    listing_.reset();
    return PlatformResult<Done>::failure("GNOME Shell's window list did not answer: " +
                                         reply.error());
  }
  const gchar* text = nullptr;
  g_variant_get(reply.value().get(), "(&s)", &text);
  auto listing = parseShellListing(text);
  if (!listing) {
    changed_->store(true);
    listing_.reset();
    return PlatformResult<Done>::failure("GNOME Shell's window list is unreadable");
  }
  listing_ = std::move(listing);
  return PlatformResult<Done>::success({});
}

PlatformResult<ShareableContent> ShellWindowList::shareableContent(bool onScreenWindowsOnly) {
  std::lock_guard lock(mutex_);
  const auto refreshed = refresh();
  if (!refreshed) return PlatformResult<ShareableContent>::failure(refreshed.error());
  return PlatformResult<ShareableContent>::success(
      shareableContentOf(*listing_, onScreenWindowsOnly, ids_));
}

std::optional<ShellWindowPlace> ShellWindowList::place(uint32_t number) {
  std::lock_guard lock(mutex_);
  if (!refresh()) return std::nullopt;
  const auto id = ids_.keyOf(number);
  if (!id) return std::nullopt;
  for (const ShellWindow& window : listing_->windows) {
    if (window.id == *id) return ShellWindowPlace{window.id, window.frame, window.buffer};
  }
  return std::nullopt;
}

}  // namespace sightline
