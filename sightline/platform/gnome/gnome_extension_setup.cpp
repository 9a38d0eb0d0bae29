#include "sightline/platform/gnome/gnome_extension_setup.hpp"

#include <cerrno>
#include <cstring>
#include <optional>
#include <string_view>

#define G_SETTINGS_ENABLE_BACKEND
#include <gio/gio.h>
#include <gio/gsettingsbackend.h>
#include <nlohmann/json.hpp>

#include "sightline/platform/dbus/session_bus.hpp"
#include "sightline/platform/gnome/gnome_extension_files.hpp"
#include "sightline/platform/gnome/shell_window_list.hpp"
#include "sightline/platform/setup_files.hpp"

namespace sightline {
namespace {

constexpr auto kShellCallBudget = std::chrono::seconds(2);
constexpr const char* kShellSchema = "org.gnome.shell";

SetupOutcome failed(std::string why) { return {false, "sightline --setup: " + std::move(why)}; }

std::optional<int> majorVersionOf(std::string_view version) {
  int major = 0;
  size_t digits = 0;
  while (digits < version.size() && version[digits] >= '0' && version[digits] <= '9' &&
         major < 10000) {
    major = major * 10 + (version[digits++] - '0');
  }
  if (digits == 0) return std::nullopt;
  return major;
}

// The running shell's version, from its own D-Bus property.
std::optional<int> runningShellVersion(SessionBus* bus) {
  if (!bus) return std::nullopt;
  auto reply = bus->call(kShellBusName, "/org/gnome/Shell", "org.freedesktop.DBus.Properties",
                         "Get", g_variant_new("(ss)", "org.gnome.Shell", "ShellVersion"), "(v)",
                         kShellCallBudget);
  if (!reply) return std::nullopt;
  GVariant* value = nullptr;
  g_variant_get(reply.value().get(), "(v)", &value);
  std::optional<int> major;
  if (g_variant_is_of_type(value, G_VARIANT_TYPE_STRING)) {
    major = majorVersionOf(g_variant_get_string(value, nullptr));
  }
  g_variant_unref(value);
  return major;
}

// The installed shell's version, from `gnome-shell --version` ("GNOME Shell 43.9"), for when no
// shell runs yet.
std::optional<int> installedShellVersion() {
  const gchar* argv[] = {"gnome-shell", "--version", nullptr};
  gchar* out = nullptr;
  gint status = 0;
  const gboolean ran = g_spawn_sync(
      nullptr, const_cast<gchar**>(argv), nullptr,
      static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_STDERR_TO_DEV_NULL), nullptr,
      nullptr, &out, nullptr, &status, nullptr);
  std::optional<int> major;
  if (ran && out && g_spawn_check_wait_status(status, nullptr)) {
    const std::string_view text(out);
    constexpr std::string_view prefix = "GNOME Shell ";
    if (const size_t at = text.find(prefix); at != std::string_view::npos) {
      major = majorVersionOf(text.substr(at + prefix.size()));
    }
  }
  g_free(out);
  return major;
}

// Adds the extension to the shell's enabled extensions and takes it off the disabled ones.
std::optional<std::string> enableInSettings() {
  GSettingsSchemaSource* source = g_settings_schema_source_get_default();
  GSettingsSchema* schema =
      source ? g_settings_schema_source_lookup(source, kShellSchema, TRUE) : nullptr;
  if (!schema) {
    return std::string("GNOME Shell's settings (") + kShellSchema + ") are not installed";
  }
  // Without dconf, GSettings keeps changes in memory only, and they would be lost on exit.
  GSettingsBackend* backend = g_settings_backend_get_default();
  const bool inMemory = std::string_view(G_OBJECT_TYPE_NAME(backend)) == "GMemorySettingsBackend";
  g_object_unref(backend);
  if (inMemory) {
    g_settings_schema_unref(schema);
    return std::string("settings cannot be stored: dconf is not installed");
  }
  GSettings* settings = g_settings_new_full(schema, nullptr, nullptr);
  g_settings_schema_unref(schema);
  const std::string uuid(kGnomeExtensionUuid);
  std::optional<std::string> problem;
  if (g_settings_get_boolean(settings, "disable-user-extensions")) {
    problem =
        "GNOME Shell has user extensions turned off (org.gnome.shell disable-user-extensions); "
        "turn them on in the Extensions application, then run sightline --setup again";
  }
  const auto edit = [&](const char* key, bool present) {
    gchar** current = g_settings_get_strv(settings, key);
    GPtrArray* updated = g_ptr_array_new();
    bool found = false;
    for (gchar** item = current; *item; ++item) {
      if (uuid == *item) {
        found = true;
        if (!present) continue;
      }
      g_ptr_array_add(updated, *item);
    }
    if (present && !found) g_ptr_array_add(updated, const_cast<gchar*>(uuid.c_str()));
    g_ptr_array_add(updated, nullptr);
    const auto* items = reinterpret_cast<const gchar* const*>(updated->pdata);
    if (found != present && !g_settings_set_strv(settings, key, items)) {
      problem = std::string("cannot change org.gnome.shell ") + key;
    }
    g_ptr_array_free(updated, TRUE);
    g_strfreev(current);
  };
  if (!problem) {
    edit("enabled-extensions", true);
    edit("disabled-extensions", false);
  }
  g_settings_sync();
  g_object_unref(settings);
  return problem;
}

// Whether the running shell runs the extension at the version installed now.
bool runningWithVersion(SessionBus* bus, double version) {
  if (!bus) return false;
  const std::string uuid(kGnomeExtensionUuid);
  auto reply = bus->call(kShellBusName, "/org/gnome/Shell", "org.gnome.Shell.Extensions",
                         "GetExtensionInfo", g_variant_new("(s)", uuid.c_str()), "(a{sv})",
                         kShellCallBudget);
  if (!reply) return false;
  GVariant* info = g_variant_get_child_value(reply.value().get(), 0);
  double state = 0;
  double running = -1;
  const bool hasState = g_variant_lookup(info, "state", "d", &state);
  const bool hasVersion = g_variant_lookup(info, "version", "d", &running);
  g_variant_unref(info);
  // The shell's extension state 1 is "enabled" (43, 44) or "active" (45 and later).
  return hasState && state == 1 && hasVersion && running == version;
}

}  // namespace

SetupOutcome setUpGnomeExtension() {
  // GNOME's settings are stored by dconf's service, which is reached over the session bus:
  // without one, enabling the extension would seem to work and be lost.
  auto connected = SessionBus::connect();
  if (!connected) return failed("cannot enable the extension: " + connected.error());
  std::shared_ptr<SessionBus> bus = connected.value();
  std::optional<int> major = runningShellVersion(bus.get());
  const bool shellRuns = major.has_value();
  if (!major) major = installedShellVersion();
  if (!major) {
    return failed(
        "cannot tell GNOME Shell's version: it is not running and `gnome-shell --version` did "
        "not answer");
  }
  const std::vector<ExtensionFile> files = gnomeExtensionFiles(*major);
  if (files.empty()) {
    return failed("GNOME Shell " + std::to_string(*major) +
                  " is too old: sightline's extension needs GNOME Shell 43 or later");
  }

  const std::string folder = std::string(g_get_user_data_dir()) + "/gnome-shell/extensions/" +
                             std::string(kGnomeExtensionUuid);
  if (g_mkdir_with_parents(folder.c_str(), 0755) != 0) {
    return failed("cannot make " + folder + ": " + std::strerror(errno));
  }
  bool changed = false;
  double version = 0;
  for (const ExtensionFile& file : files) {
    bool written = false;
    if (auto error = writeFileIfDifferent(folder + "/" + std::string(file.name), file.text,
                                          written)) {
      return failed(*error);
    }
    changed = changed || written;
    if (file.name == "metadata.json") {
      version = nlohmann::json::parse(file.text).value("version", 0.0);
    }
  }
  if (auto problem = enableInSettings()) return failed(*problem);

  const std::string name = "GNOME Shell extension " + std::string(kGnomeExtensionUuid);
  if (shellRuns && runningWithVersion(bus.get(), version)) {
    return {true,
            "sightline --setup: the " + name + " is installed and running; nothing else to do"};
  }
  if (!shellRuns) {
    return {true, "sightline --setup: installed the " + name +
                      "; GNOME Shell loads it at the next login"};
  }
  return {true, "sightline --setup: installed the " + name + (changed ? "" : " (it was there)") +
                    "; log out and log in again so that sightline sees every window"};
}

}  // namespace sightline
