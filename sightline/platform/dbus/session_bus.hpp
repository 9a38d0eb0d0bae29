#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include <gio/gio.h>

#include "sightline/platform/platform_result.hpp"

namespace sightline {

// An owned reference to a GVariant.
struct VariantUnref {
  void operator()(GVariant* value) const { g_variant_unref(value); }
};
using Variant = std::unique_ptr<GVariant, VariantUnref>;

// A private connection to the user's session bus (GDBus), for the desktop's own services. Method
// calls are synchronous with a deadline and may come from any thread; signals arrive on GLib's
// main-loop thread (glib_main_loop.hpp). What a desktop service keeps for a caller (a screen
// cast) lives as long as this connection, so it is all gone when the process ends, however it
// ends.
class SessionBus : public std::enable_shared_from_this<SessionBus> {
 public:
  // Connects to the bus that DBUS_SESSION_BUS_ADDRESS names (or the user's default one).
  static PlatformResult<std::shared_ptr<SessionBus>> connect();
  ~SessionBus();
  SessionBus(const SessionBus&) = delete;
  SessionBus& operator=(const SessionBus&) = delete;

  // Calls a method and waits for its reply, at most `timeout`. `arguments` may be null (no
  // arguments) or a floating GVariant tuple, which the call consumes. `replyType` is the reply's
  // tuple type, such as "(s)"; a reply of another type is a failure.
  PlatformResult<Variant> call(const char* busName, const char* objectPath,
                               const char* interfaceName, const char* method, GVariant* arguments,
                               const char* replyType, std::chrono::milliseconds timeout);
  // Sends a method call without waiting for, or reading, its reply.
  void send(const char* busName, const char* objectPath, const char* interfaceName,
            const char* method, GVariant* arguments);

  // A signal subscription; unsubscribes when dropped. After it is dropped the handler does not
  // start anew (a call already running on the main-loop thread may still finish).
  class Subscription {
   public:
    Subscription() = default;
    Subscription(Subscription&& other) noexcept;
    Subscription& operator=(Subscription&& other) noexcept;
    ~Subscription();
    void reset();

   private:
    friend class SessionBus;
    struct Handler;
    Subscription(std::shared_ptr<SessionBus> bus, std::shared_ptr<Handler> handler,
                 unsigned id);
    std::shared_ptr<SessionBus> bus_;
    std::shared_ptr<Handler> handler_;
    unsigned id_ = 0;
  };

  // Calls `handler` with the parameters of every matching signal. `sender` is a bus name (a
  // well-known one follows its current owner); `objectPath` may be null for any path.
  Subscription subscribe(const char* sender, const char* objectPath, const char* interfaceName,
                         const char* member, std::function<void(GVariant* parameters)> handler);
  // Calls `handler` whenever `busName` gets a new owner (true) or loses its owner (false).
  Subscription watchOwner(const char* busName, std::function<void(bool owned)> handler);
  // Calls `handler` with the unique name of each new owner of `busName`, or "" when it loses its
  // owner.
  Subscription followOwner(const char* busName, std::function<void(const char* newOwner)> handler);

  // Whether `busName` has an owner now.
  bool hasOwner(const char* busName, std::chrono::milliseconds timeout);

  // This connection's unique name on the bus, such as ":1.42".
  std::string uniqueName() const;

  // What an exported method answers: its reply tuple (null for a reply without values), or a
  // failure, whose description goes back to the caller as an InvalidArgs error.
  using MethodHandler =
      std::function<PlatformResult<Variant>(const char* method, GVariant* parameters)>;

  // An object exported on this connection; unexported when dropped. After it is dropped the
  // handler does not start anew (a call already running on the main-loop thread may still
  // finish).
  class Export {
   public:
    Export() = default;
    Export(Export&& other) noexcept;
    Export& operator=(Export&& other) noexcept;
    ~Export();
    void reset();

    // The unique name of the one peer whose calls are taken (the current owner of the allowed
    // caller's name), or empty while that name has no owner.
    std::string callerName() const;

   private:
    friend class SessionBus;
    struct Object;
    Export(std::shared_ptr<SessionBus> bus, std::shared_ptr<Object> object,
           Subscription ownerWatch);
    std::shared_ptr<SessionBus> bus_;
    std::shared_ptr<Object> object_;
    Subscription ownerWatch_;
    unsigned registration_ = 0;
  };

  // Exports the one interface that `interfaceXml` (D-Bus introspection XML) describes at
  // `objectPath`. Its method calls arrive at `handler` on GLib's main-loop thread, and only from
  // the peer that owns the well-known name `allowedCaller` at the time of the call; any other
  // caller is answered with an AccessDenied error. GDBus refuses calls of methods or argument
  // types that the XML does not name before the handler sees them.
  PlatformResult<Export> exportObject(const char* objectPath, const char* interfaceXml,
                                      const char* allowedCaller, MethodHandler handler);

  // True once the connection to the bus is gone (the bus ended).
  bool closed() const;

 private:
  explicit SessionBus(GDBusConnection* connection) : connection_(connection) {}
  GDBusConnection* connection_;
};

}  // namespace sightline
