#include "sightline/platform/dbus/session_bus.hpp"

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <utility>

#include <sys/stat.h>

#include "sightline/platform/dbus/glib_main_loop.hpp"

namespace sightline {
namespace {

// A bus that takes longer than this to accept a connection is treated as absent.
constexpr auto kConnectBudget = std::chrono::seconds(5);
// The bus itself answers questions about names at once; this is only a bound.
constexpr auto kBusQueryBudget = std::chrono::seconds(2);

std::string describe(GError* error) {
  if (!error) return "unknown D-Bus failure";
  if (g_dbus_error_is_remote_error(error)) g_dbus_error_strip_remote_error(error);
  std::string text = error->message;
  g_error_free(error);
  return text;
}

// The outcome of the asynchronous connect, which finishes on the main-loop thread.
struct PendingConnection {
  std::mutex mutex;
  std::condition_variable finished;
  bool done = false;
  GDBusConnection* connection = nullptr;
  GError* error = nullptr;
};

void connectionMade(GObject*, GAsyncResult* result, gpointer data) {
  auto* pending = static_cast<std::shared_ptr<PendingConnection>*>(data);
  GError* error = nullptr;
  GDBusConnection* connection = g_dbus_connection_new_for_address_finish(result, &error);
  {
    std::lock_guard lock((*pending)->mutex);
    (*pending)->connection = connection;
    (*pending)->error = error;
    (*pending)->done = true;
  }
  (*pending)->finished.notify_all();
  delete pending;
}

}  // namespace

// What a subscription calls. Kept alive by GDBus (until it drops the subscription) and by the
// Subscription object; `active` turns off when the subscription is dropped.
struct SessionBus::Subscription::Handler {
  explicit Handler(std::function<void(GVariant*)> callback) : callback(std::move(callback)) {}
  std::atomic<bool> active{true};
  const std::function<void(GVariant*)> callback;

  static void onSignal(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                       GVariant* parameters, gpointer data) {
    const auto& handler = *static_cast<std::shared_ptr<Handler>*>(data);
    if (handler->active.load()) handler->callback(parameters);
  }
  static void release(gpointer data) { delete static_cast<std::shared_ptr<Handler>*>(data); }
};

// An exported object's handler and the unique name of the one peer it takes calls from. Kept
// alive by GDBus (until it drops the registration and the owner watch) and by the Export;
// `active` turns off when the export is dropped.
struct SessionBus::Export::Object {
  explicit Object(MethodHandler handler) : handler(std::move(handler)) {}
  std::atomic<bool> active{true};
  const MethodHandler handler;

  mutable std::mutex mutex;
  std::string caller;
  // Once a change of owner has been signalled, it is newer than the answer to the first
  // question for the owner, which may arrive later on another thread.
  bool ownerSignalled = false;

  void ownerAnswered(const char* owner) {
    std::lock_guard lock(mutex);
    if (!ownerSignalled) caller = owner;
  }

  bool takesCallsFrom(const char* sender) const {
    std::lock_guard lock(mutex);
    return sender && !caller.empty() && caller == sender;
  }

  static void onMethodCall(GDBusConnection*, const gchar* sender, const gchar*, const gchar*,
                           const gchar* method, GVariant* parameters,
                           GDBusMethodInvocation* invocation, gpointer data) {
    const auto& object = *static_cast<std::shared_ptr<Object>*>(data);
    if (!object->active.load()) {
      g_dbus_method_invocation_return_dbus_error(
          invocation, "org.freedesktop.DBus.Error.UnknownObject", "the object is gone");
      return;
    }
    if (!object->takesCallsFrom(sender)) {
      g_dbus_method_invocation_return_dbus_error(
          invocation, "org.freedesktop.DBus.Error.AccessDenied",
          "this object takes calls from one peer only");
      return;
    }
    const auto reply = object->handler(method, parameters);
    if (!reply) {
      g_dbus_method_invocation_return_dbus_error(
          invocation, "org.freedesktop.DBus.Error.InvalidArgs", reply.error().c_str());
      return;
    }
    g_dbus_method_invocation_return_value(invocation, reply.value().get());
  }

  void ownerChanged(const char* owner) {
    std::lock_guard lock(mutex);
    caller = owner;
    ownerSignalled = true;
  }

  static void release(gpointer data) { delete static_cast<std::shared_ptr<Object>*>(data); }
};

PlatformResult<std::shared_ptr<SessionBus>> SessionBus::connect() {
  using Result = PlatformResult<std::shared_ptr<SessionBus>>;
  ensureGlibMainLoop();
  // Without an address GLib would start a bus of its own through dbus-launch, a daemon that
  // outlives sightline and that no desktop service is on.
  const char* named = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  std::string address = named && *named ? named : "";
  if (address.empty() && runtime && *runtime) {
    const std::string socket = std::string(runtime) + "/bus";
    struct stat status {};
    if (::stat(socket.c_str(), &status) == 0 && S_ISSOCK(status.st_mode)) {
      gchar* escaped = g_dbus_address_escape_value(socket.c_str());
      address = std::string("unix:path=") + escaped;
      g_free(escaped);
    }
  }
  if (address.empty() || address.rfind("autolaunch:", 0) == 0) {
    return Result::failure("no session bus");
  }

  // Connected asynchronously so that a bus that never answers is given up after a while.
  auto pending = std::make_shared<PendingConnection>();
  GCancellable* cancellable = g_cancellable_new();
  g_dbus_connection_new_for_address(
      address.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, cancellable, connectionMade, new std::shared_ptr<PendingConnection>(pending));
  std::unique_lock lock(pending->mutex);
  if (!pending->finished.wait_for(lock, kConnectBudget, [&] { return pending->done; })) {
    g_cancellable_cancel(cancellable);
    pending->finished.wait(lock, [&] { return pending->done; });
  }
  g_object_unref(cancellable);
  if (!pending->connection) return Result::failure("no session bus: " + describe(pending->error));
  g_dbus_connection_set_exit_on_close(pending->connection, FALSE);
  return Result::success(std::shared_ptr<SessionBus>(new SessionBus(pending->connection)));
}

SessionBus::~SessionBus() {
  g_dbus_connection_close_sync(connection_, nullptr, nullptr);
  g_object_unref(connection_);
}

PlatformResult<Variant> SessionBus::call(const char* busName, const char* objectPath,
                                         const char* interfaceName, const char* method,
                                         GVariant* arguments, const char* replyType,
                                         std::chrono::milliseconds timeout) {
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(
      connection_, busName, objectPath, interfaceName, method, arguments,
      G_VARIANT_TYPE(replyType), G_DBUS_CALL_FLAGS_NO_AUTO_START, static_cast<int>(timeout.count()),
      nullptr, &error);
  if (!reply) return PlatformResult<Variant>::failure(describe(error));
  return PlatformResult<Variant>::success(Variant(reply));
}

void SessionBus::send(const char* busName, const char* objectPath, const char* interfaceName,
                      const char* method, GVariant* arguments) {
  g_dbus_connection_call(connection_, busName, objectPath, interfaceName, method, arguments,
                         nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START, -1, nullptr, nullptr, nullptr);
}

SessionBus::Subscription::Subscription(std::shared_ptr<SessionBus> bus,
                                       std::shared_ptr<Handler> handler, unsigned id)
    : bus_(std::move(bus)), handler_(std::move(handler)), id_(id) {}

SessionBus::Subscription::Subscription(Subscription&& other) noexcept
    : bus_(std::move(other.bus_)), handler_(std::move(other.handler_)), id_(other.id_) {
  other.id_ = 0;
}

SessionBus::Subscription& SessionBus::Subscription::operator=(Subscription&& other) noexcept {
  if (this != &other) {
    reset();
    bus_ = std::move(other.bus_);
    handler_ = std::move(other.handler_);
    id_ = other.id_;
    other.id_ = 0;
  }
  return *this;
}

SessionBus::Subscription::~Subscription() { reset(); }

void SessionBus::Subscription::reset() {
  if (handler_) handler_->active.store(false);
  if (bus_ && id_ != 0) g_dbus_connection_signal_unsubscribe(bus_->connection_, id_);
  id_ = 0;
  handler_.reset();
  bus_.reset();
}

SessionBus::Subscription SessionBus::subscribe(const char* sender, const char* objectPath,
                                               const char* interfaceName, const char* member,
                                               std::function<void(GVariant*)> handler) {
  auto shared = std::make_shared<Subscription::Handler>(std::move(handler));
  const unsigned id = g_dbus_connection_signal_subscribe(
      connection_, sender, interfaceName, member, objectPath, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
      Subscription::Handler::onSignal, new std::shared_ptr<Subscription::Handler>(shared),
      Subscription::Handler::release);
  return Subscription(shared_from_this(), std::move(shared), id);
}

SessionBus::Subscription SessionBus::watchOwner(const char* busName,
                                                std::function<void(bool owned)> handler) {
  return followOwner(busName,
                     [handler = std::move(handler)](const char* newOwner) { handler(*newOwner); });
}

SessionBus::Subscription SessionBus::followOwner(const char* busName,
                                                 std::function<void(const char* newOwner)> handler) {
  auto shared = std::make_shared<Subscription::Handler>(
      [handler = std::move(handler)](GVariant* parameters) {
        const gchar* newOwner = nullptr;
        g_variant_get(parameters, "(&s&s&s)", nullptr, nullptr, &newOwner);
        handler(newOwner ? newOwner : "");
      });
  const unsigned id = g_dbus_connection_signal_subscribe(
      connection_, "org.freedesktop.DBus", "org.freedesktop.DBus", "NameOwnerChanged",
      "/org/freedesktop/DBus", busName, G_DBUS_SIGNAL_FLAGS_NONE, Subscription::Handler::onSignal,
      new std::shared_ptr<Subscription::Handler>(shared), Subscription::Handler::release);
  return Subscription(shared_from_this(), std::move(shared), id);
}

bool SessionBus::hasOwner(const char* busName, std::chrono::milliseconds timeout) {
  auto reply = call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                    "NameHasOwner", g_variant_new("(s)", busName), "(b)", timeout);
  if (!reply) return false;
  gboolean owned = FALSE;
  g_variant_get(reply.value().get(), "(b)", &owned);
  return owned;
}

bool SessionBus::closed() const { return g_dbus_connection_is_closed(connection_); }

std::string SessionBus::uniqueName() const {
  const gchar* name = g_dbus_connection_get_unique_name(connection_);
  return name ? name : "";
}

SessionBus::Export::Export(std::shared_ptr<SessionBus> bus, std::shared_ptr<Object> object,
                           Subscription ownerWatch)
    : bus_(std::move(bus)), object_(std::move(object)), ownerWatch_(std::move(ownerWatch)) {}

SessionBus::Export::Export(Export&& other) noexcept
    : bus_(std::move(other.bus_)),
      object_(std::move(other.object_)),
      ownerWatch_(std::move(other.ownerWatch_)),
      registration_(std::exchange(other.registration_, 0)) {}

SessionBus::Export& SessionBus::Export::operator=(Export&& other) noexcept {
  if (this != &other) {
    reset();
    bus_ = std::move(other.bus_);
    object_ = std::move(other.object_);
    ownerWatch_ = std::move(other.ownerWatch_);
    registration_ = std::exchange(other.registration_, 0);
  }
  return *this;
}

SessionBus::Export::~Export() { reset(); }

void SessionBus::Export::reset() {
  if (object_) object_->active.store(false);
  if (bus_ && registration_ != 0) {
    g_dbus_connection_unregister_object(bus_->connection_, registration_);
  }
  registration_ = 0;
  ownerWatch_.reset();
  object_.reset();
  bus_.reset();
}

std::string SessionBus::Export::callerName() const {
  if (!object_) return {};
  std::lock_guard lock(object_->mutex);
  return object_->caller;
}

PlatformResult<SessionBus::Export> SessionBus::exportObject(const char* objectPath,
                                                            const char* interfaceXml,
                                                            const char* allowedCaller,
                                                            MethodHandler handler) {
  using Result = PlatformResult<Export>;
  if (!g_variant_is_object_path(objectPath)) return Result::failure("not an object path");
  GError* error = nullptr;
  GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(interfaceXml, &error);
  if (!node) return Result::failure(describe(error));
  if (!node->interfaces || !node->interfaces[0] || node->interfaces[1]) {
    g_dbus_node_info_unref(node);
    return Result::failure("an exported object has exactly one interface");
  }

  auto object = std::make_shared<Export::Object>(std::move(handler));
  // Subscribed before the owner is asked for, so that no change of owner falls between the two.
  Export exported(shared_from_this(), object,
                  followOwner(allowedCaller,
                              [object](const char* owner) { object->ownerChanged(owner); }));
  // A name without an owner is answered with an error: no caller is taken until it has one.
  if (auto owner = call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                        "GetNameOwner", g_variant_new("(s)", allowedCaller), "(s)",
                        kBusQueryBudget)) {
    const gchar* name = nullptr;
    g_variant_get(owner.value().get(), "(&s)", &name);
    object->ownerAnswered(name);
  }

  static const GDBusInterfaceVTable vtable = {Export::Object::onMethodCall, nullptr, nullptr, {}};
  auto* held = new std::shared_ptr<Export::Object>(object);
  exported.registration_ = g_dbus_connection_register_object(
      connection_, objectPath, node->interfaces[0], &vtable, held, Export::Object::release,
      &error);
  g_dbus_node_info_unref(node);
  if (exported.registration_ == 0) {
    // GLib 2.80.1 and later release the object when registering it fails; older ones leave it.
    if (glib_check_version(2, 80, 1) != nullptr) Export::Object::release(held);
    return Result::failure(describe(error));
  }
  return Result::success(std::move(exported));
}

}  // namespace sightline
