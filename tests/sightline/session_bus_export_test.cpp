// Objects exported on the session bus take calls only from the current owner of one well-known
// name: checked on a private dbus-daemon with three connections (the exporter, the name's owner
// and a stranger) while the name changes hands.
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include <unistd.h>

#include <gtest/gtest.h>

#include "sightline/platform/dbus/session_bus.hpp"
#include "support/child_process.hpp"

namespace {

using namespace sightline;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr const char* kAllowed = "org.example.Allowed";
constexpr const char* kPath = "/org/example/Echo";
constexpr const char* kInterface = "org.example.Echo1";
constexpr const char* kXml = R"(<node>
  <interface name="org.example.Echo1">
    <method name="Echo">
      <arg type="s" name="text" direction="in"/>
      <arg type="s" name="echoed" direction="out"/>
    </method>
  </interface>
</node>)";

class SessionBusExport : public testing::Test {
 protected:
  void SetUp() override {
    folder_ = fs::temp_directory_path() / ("session-bus-test-" + std::to_string(::getpid()));
    fs::create_directories(folder_);
    const std::string address = "unix:path=" + (folder_ / "bus").string();
    daemon_ = std::make_unique<testsupport::ChildProcess>(
        "/usr/bin/dbus-daemon", std::vector<std::string>{"--session", "--nofork", "--nopidfile",
                                                "--print-address=1", "--address=" + address});
    ASSERT_TRUE(daemon_->readLine(10s)) << daemon_->stderrText();
    ::setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
    for (auto* bus : {&exporter_, &owner_, &stranger_}) {
      auto connected = SessionBus::connect();
      ASSERT_TRUE(connected) << connected.error();
      *bus = connected.value();
    }
    ASSERT_TRUE(requestName(*owner_));

    auto exported = exporter_->exportObject(
        kPath, kXml, kAllowed, [this](const char* method, GVariant* parameters) {
          handled_++;
          handlerThread_ = std::this_thread::get_id();
          const gchar* text = nullptr;
          g_variant_get(parameters, "(&s)", &text);
          if (std::string(text) == "fail") {
            return PlatformResult<Variant>::failure(std::string(method) + " refused the text");
          }
          return PlatformResult<Variant>::success(
              Variant(g_variant_ref_sink(g_variant_new("(s)", text))));
        });
    ASSERT_TRUE(exported) << exported.error();
    export_ = std::move(exported.value());
  }

  void TearDown() override {
    export_.reset();
    exporter_.reset();
    owner_.reset();
    stranger_.reset();
    daemon_.reset();
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    fs::remove_all(folder_);
  }

  static bool requestName(SessionBus& bus) {
    auto reply = bus.call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                          "RequestName", g_variant_new("(su)", kAllowed, 0u), "(u)", 5s);
    guint32 result = 0;
    if (reply) g_variant_get(reply.value().get(), "(u)", &result);
    return result == 1;  // DBUS_REQUEST_NAME_REPLY_PRIMARY_OWNER
  }

  static void releaseName(SessionBus& bus) {
    bus.call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
             "ReleaseName", g_variant_new("(s)", kAllowed), "(u)", 5s);
  }

  // Calls Echo(text) on the exported object from `bus`: the echo, or the error's text.
  PlatformResult<std::string> echo(SessionBus& bus, const char* text) {
    auto reply = bus.call(exporter_->uniqueName().c_str(), kPath, kInterface, "Echo",
                          g_variant_new("(s)", text), "(s)", 5s);
    if (!reply) return PlatformResult<std::string>::failure(reply.error());
    const gchar* echoed = nullptr;
    g_variant_get(reply.value().get(), "(&s)", &echoed);
    return PlatformResult<std::string>::success(echoed);
  }

  // Waits until the export follows the name to `bus` (or to no owner, for null).
  bool waitForCaller(SessionBus* bus) {
    const std::string expected = bus ? bus->uniqueName() : "";
    for (int i = 0; i < 500; ++i) {
      if (export_.callerName() == expected) return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }

  fs::path folder_;
  std::unique_ptr<testsupport::ChildProcess> daemon_;
  std::shared_ptr<SessionBus> exporter_;
  std::shared_ptr<SessionBus> owner_;
  std::shared_ptr<SessionBus> stranger_;
  SessionBus::Export export_;
  std::atomic<int> handled_{0};
  std::thread::id handlerThread_;
};

TEST_F(SessionBusExport, AnswersTheNamesOwnerOnGlibsThread) {
  EXPECT_EQ(export_.callerName(), owner_->uniqueName());
  const auto reply = echo(*owner_, "hello");
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_EQ(reply.value(), "hello");
  EXPECT_EQ(handled_.load(), 1);
  EXPECT_NE(handlerThread_, std::this_thread::get_id());
}

TEST_F(SessionBusExport, RefusesEveryoneElse) {
  const auto reply = echo(*stranger_, "hello");
  ASSERT_FALSE(reply);
  EXPECT_NE(reply.error().find("one peer only"), std::string::npos) << reply.error();
  // The exporter itself is no exception.
  EXPECT_FALSE(echo(*exporter_, "hello"));
  EXPECT_EQ(handled_.load(), 0);
}

TEST_F(SessionBusExport, FollowsTheNameToItsNextOwner) {
  releaseName(*owner_);
  ASSERT_TRUE(waitForCaller(nullptr));
  EXPECT_FALSE(echo(*owner_, "a"));  // a name without an owner lets nobody in
  EXPECT_FALSE(echo(*stranger_, "a"));

  ASSERT_TRUE(requestName(*stranger_));
  ASSERT_TRUE(waitForCaller(stranger_.get()));
  EXPECT_TRUE(echo(*stranger_, "b"));
  EXPECT_FALSE(echo(*owner_, "b"));
  EXPECT_EQ(handled_.load(), 1);
}

TEST_F(SessionBusExport, LearnsAnOwnerThatCameBeforeTheExport) {
  // The owner was there before the object was exported: found by asking, not by a signal.
  auto second = exporter_->exportObject("/org/example/Second", kXml, kAllowed,
                                        [](const char*, GVariant*) {
                                          return PlatformResult<Variant>::success(Variant(
                                              g_variant_ref_sink(g_variant_new("(s)", "x"))));
                                        });
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(second.value().callerName(), owner_->uniqueName());
}

TEST_F(SessionBusExport, ArgumentsOfOtherTypesAndHandlerFailuresAreErrors) {
  auto wrongType = owner_->call(exporter_->uniqueName().c_str(), kPath, kInterface, "Echo",
                                g_variant_new("(i)", 5), "(s)", 5s);
  EXPECT_FALSE(wrongType);
  auto unknown = owner_->call(exporter_->uniqueName().c_str(), kPath, kInterface, "Shout",
                              g_variant_new("(s)", "x"), "(s)", 5s);
  EXPECT_FALSE(unknown);
  EXPECT_EQ(handled_.load(), 0);

  const auto refused = echo(*owner_, "fail");
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().find("Echo refused the text"), std::string::npos) << refused.error();
}

TEST_F(SessionBusExport, EndsWhenDropped) {
  export_.reset();
  EXPECT_FALSE(echo(*owner_, "late"));
  EXPECT_EQ(handled_.load(), 0);
  EXPECT_EQ(export_.callerName(), "");
  // The path is free for a new export.
  auto again = exporter_->exportObject(kPath, kXml, kAllowed, [](const char*, GVariant*) {
    return PlatformResult<Variant>::success(Variant());
  });
  EXPECT_TRUE(again) << (again ? "" : again.error());
}

TEST_F(SessionBusExport, RefusesXmlThatIsNotOneInterfaceAndPathsNotFree) {
  EXPECT_FALSE(exporter_->exportObject("/a", "<node/>", kAllowed, nullptr));
  EXPECT_FALSE(exporter_->exportObject("/b", "not xml", kAllowed, nullptr));
  EXPECT_FALSE(exporter_->exportObject(kPath, kXml, kAllowed, nullptr));  // the path is taken
  EXPECT_FALSE(exporter_->exportObject("no/path", kXml, kAllowed, nullptr));
}

}  // namespace
