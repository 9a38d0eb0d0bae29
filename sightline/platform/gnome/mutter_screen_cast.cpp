#include "sightline/platform/gnome/mutter_screen_cast.hpp"

#include <condition_variable>
#include <mutex>
#include <optional>

namespace sightline {
namespace {

constexpr const char* kScreenCastName = "org.gnome.Mutter.ScreenCast";
constexpr const char* kScreenCastPath = "/org/gnome/Mutter/ScreenCast";
constexpr const char* kSessionInterface = "org.gnome.Mutter.ScreenCast.Session";
constexpr const char* kStreamInterface = "org.gnome.Mutter.ScreenCast.Stream";
// Each call is answered in milliseconds by a shell that works; PipeWire names the node within
// about 100 ms of the start.
constexpr auto kCallBudget = std::chrono::seconds(3);
constexpr auto kNodeBudget = std::chrono::seconds(5);
// The ScreenCast API's cursor mode that leaves the pointer out of the frames.
constexpr uint32_t kCursorHidden = 0;

GVariant* noProperties() {
  GVariantBuilder properties;
  g_variant_builder_init(&properties, G_VARIANT_TYPE_VARDICT);
  return g_variant_new("(a{sv})", &properties);
}

}  // namespace

// What the signal handlers share with the waiting start and the cast object.
struct MutterScreenCast::State {
  std::mutex mutex;
  std::condition_variable changed;
  std::optional<uint32_t> node;
  std::optional<std::string> ended;  // why the cast ended, once it has
  CastEndHandler onEnd;                  // handed the ending once the start has returned
  SessionBus::Subscription closedSignal;
  SessionBus::Subscription nodeSignal;
  SessionBus::Subscription ownerChanges;

  void end(const std::string& description) {
    CastEndHandler handler;
    {
      std::lock_guard lock(mutex);
      if (ended) return;
      ended = description;
      handler = std::move(onEnd);
    }
    changed.notify_all();
    if (handler) handler(description);
  }
};

PlatformResult<std::unique_ptr<MutterScreenCast>> MutterScreenCast::recordWindow(
    std::shared_ptr<SessionBus> bus, uint64_t windowId, CastEndHandler onEnd) {
  using Result = PlatformResult<std::unique_ptr<MutterScreenCast>>;
  auto state = std::make_shared<State>();
  std::weak_ptr<State> weakState = state;
  state->ownerChanges = bus->watchOwner(kScreenCastName, [weakState](bool owned) {
    if (const auto s = weakState.lock(); s && !owned) s->end("GNOME Shell went away");
  });

  auto session = bus->call(kScreenCastName, kScreenCastPath, "org.gnome.Mutter.ScreenCast",
                           "CreateSession", noProperties(), "(o)", kCallBudget);
  if (!session) return Result::failure("GNOME Shell's screen cast: " + session.error());
  const gchar* sessionPathText = nullptr;
  g_variant_get(session.value().get(), "(&o)", &sessionPathText);
  const std::string sessionPath = sessionPathText;
  const auto stopSession = [&] {
    bus->send(kScreenCastName, sessionPath.c_str(), kSessionInterface, "Stop", nullptr);
  };
  state->closedSignal =
      bus->subscribe(kScreenCastName, sessionPath.c_str(), kSessionInterface, "Closed",
                     [weakState](GVariant*) {
                       const auto s = weakState.lock();
                       if (s) s->end("the window's screen cast ended");
                     });

  GVariantBuilder properties;
  g_variant_builder_init(&properties, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&properties, "{sv}", "window-id", g_variant_new_uint64(windowId));
  g_variant_builder_add(&properties, "{sv}", "cursor-mode", g_variant_new_uint32(kCursorHidden));
  auto stream = bus->call(kScreenCastName, sessionPath.c_str(), kSessionInterface, "RecordWindow",
                          g_variant_new("(a{sv})", &properties), "(o)", kCallBudget);
  if (!stream) {
    stopSession();
    return Result::failure("GNOME Shell's screen cast of the window: " + stream.error());
  }
  const gchar* streamPath = nullptr;
  g_variant_get(stream.value().get(), "(&o)", &streamPath);
  state->nodeSignal = bus->subscribe(
      kScreenCastName, streamPath, kStreamInterface, "PipeWireStreamAdded",
      [weakState](GVariant* parameters) {
        const auto s = weakState.lock();
        if (!s) return;
        uint32_t node = 0;
        g_variant_get(parameters, "(u)", &node);
        {
          std::lock_guard lock(s->mutex);
          s->node = node;
        }
        s->changed.notify_all();
      });

  const auto started = bus->call(kScreenCastName, sessionPath.c_str(), kSessionInterface, "Start",
                                 nullptr, "()", kCallBudget);
  if (!started) {
    stopSession();
    return Result::failure("GNOME Shell's screen cast did not start: " + started.error());
  }
  std::unique_lock lock(state->mutex);
  if (!state->changed.wait_for(lock, kNodeBudget, [&] { return state->node || state->ended; })) {
    lock.unlock();
    stopSession();
    return Result::failure("GNOME Shell's screen cast named no PipeWire stream");
  }
  if (state->ended) {
    const std::string why = *state->ended;
    lock.unlock();
    stopSession();
    return Result::failure(why);
  }
  state->onEnd = std::move(onEnd);
  const uint32_t node = *state->node;
  lock.unlock();
  return Result::success(std::unique_ptr<MutterScreenCast>(
      new MutterScreenCast(std::move(bus), sessionPath, std::move(state), node)));
}

MutterScreenCast::MutterScreenCast(std::shared_ptr<SessionBus> bus, std::string sessionPath,
                                   std::shared_ptr<State> state, uint32_t node)
    : bus_(std::move(bus)), sessionPath_(std::move(sessionPath)), state_(std::move(state)),
      node_(node) {}

MutterScreenCast::~MutterScreenCast() {
  {
    std::lock_guard lock(state_->mutex);
    state_->onEnd = nullptr;  // a stopped cast reports no ending
  }
  state_->closedSignal.reset();
  state_->nodeSignal.reset();
  state_->ownerChanges.reset();
  bus_->send(kScreenCastName, sessionPath_.c_str(), kSessionInterface, "Stop", nullptr);
}

}  // namespace sightline
