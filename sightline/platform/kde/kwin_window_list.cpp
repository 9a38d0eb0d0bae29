#include "sightline/platform/kde/kwin_window_list.hpp"

#include <atomic>
#include <chrono>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>

#include <unistd.h>

#include <glib.h>

#include "sightline/platform/kde/kwin_window_script.hpp"

namespace sightline {
namespace {

// A KWin that takes longer than this to send its first listing after the script started is
// treated as not answering.
constexpr auto kFirstListingBudget = std::chrono::seconds(2);
// For each of KWin's scripting calls.
constexpr auto kScriptingCallBudget = std::chrono::seconds(2);

constexpr const char* kScriptingPath = "/Scripting";
constexpr const char* kScriptingInterface = "org.kde.kwin.Scripting";

std::atomic<unsigned> listsMade{0};

// The script's text in a file of a private folder (mode 0700) under XDG_RUNTIME_DIR, where KWin
// reads it; both are removed when this is dropped, which is as soon as KWin has read it.
class ScriptFile {
 public:
  static PlatformResult<std::unique_ptr<ScriptFile>> write(const std::string& text) {
    using Result = PlatformResult<std::unique_ptr<ScriptFile>>;
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (!runtime || !*runtime) return Result::failure("no XDG_RUNTIME_DIR for the KWin script");
    std::string folder = std::string(runtime) + "/sightline-kwin-XXXXXX";
    if (!::mkdtemp(folder.data())) {
      return Result::failure("cannot make a folder for the KWin script: " +
                             std::string(std::strerror(errno)));
    }
    auto file = std::unique_ptr<ScriptFile>(new ScriptFile(folder, folder + "/window-list.js"));
    GError* error = nullptr;
    if (!g_file_set_contents_full(file->path_.c_str(), text.data(),
                                  static_cast<gssize>(text.size()), G_FILE_SET_CONTENTS_NONE, 0600,
                                  &error)) {
      const std::string why = error->message;
      g_error_free(error);
      return Result::failure("cannot write the KWin script: " + why);
    }
    return Result::success(std::move(file));
  }

  ~ScriptFile() {
    ::unlink(path_.c_str());
    ::rmdir(folder_.c_str());
  }

  const std::string& path() const { return path_; }

 private:
  ScriptFile(std::string folder, std::string path)
      : folder_(std::move(folder)), path_(std::move(path)) {}
  std::string folder_;
  std::string path_;
};

}  // namespace

// What the script's calls leave for the callers, written on GLib's main-loop thread.
struct KWinWindowList::Received {
  std::mutex mutex;
  std::condition_variable arrived;
  // That of the script loaded last: listings of an older one (a load that seemed to fail) are
  // dropped.
  uint64_t generation = 0;
  std::shared_ptr<const KWinListing> listing;
  bool unreadable = false;

  PlatformResult<Variant> take(GVariant* parameters) {
    const gchar* from = nullptr;
    const gchar* text = nullptr;
    g_variant_get(parameters, "(&s&s)", &from, &text);
    auto parsed = parseKWinListing(text);
    const bool readable = parsed.has_value();
    {
      std::lock_guard lock(mutex);
      if (from != std::to_string(generation)) return PlatformResult<Variant>::success(Variant());
      listing = readable ? std::make_shared<const KWinListing>(std::move(*parsed)) : nullptr;
      unreadable = !readable;
    }
    arrived.notify_all();
    if (!readable) return PlatformResult<Variant>::failure("unreadable window listing");
    return PlatformResult<Variant>::success(Variant());
  }
};

KWinWindowList::KWinWindowList(std::shared_ptr<SessionBus> bus)
    : bus_(std::move(bus)),
      number_(++listsMade),
      pluginName_("sightline-window-list-" + std::to_string(::getpid()) + "-" +
                  std::to_string(number_)),
      objectPath_("/org/sightline/KWinWindowList/" + std::to_string(number_)),
      received_(std::make_shared<Received>()),
      export_(bus_->exportObject(objectPath_.c_str(), kKWinWindowListXml, kKWinBusName,
                                 [received = received_](const char*, GVariant* parameters) {
                                   return received->take(parameters);
                                 })) {}

KWinWindowList::~KWinWindowList() {
  std::lock_guard lock(callMutex_);
  // A KWin that has gone took the script with it.
  if (export_ && !loadedInto_.empty() && export_.value().callerName() == loadedInto_) {
    unloadFrom(loadedInto_);
  }
}

void KWinWindowList::unloadFrom(const std::string& kwin) {
  bus_->call(kwin.c_str(), kScriptingPath, kScriptingInterface, "unloadScript",
             g_variant_new("(s)", pluginName_.c_str()), "(b)", kScriptingCallBudget);
}

PlatformResult<Done> KWinWindowList::load(const std::string& kwin) {
  using Result = PlatformResult<Done>;
  uint64_t generation = 0;
  {
    std::lock_guard lock(received_->mutex);
    generation = ++received_->generation;
    received_->listing.reset();
    received_->unreadable = false;
  }
  // A script of this name may be left in this KWin by a load whose answer came too late; KWin
  // refuses a second one of the same name.
  loadedInto_.clear();
  unloadFrom(kwin);

  const auto text = kwinWindowScript({bus_->uniqueName(), objectPath_, generation});
  if (!text) return Result::failure("KWin cannot be given this process's bus name");
  auto file = ScriptFile::write(*text);
  if (!file) return Result::failure(file.error());
  // Sent to KWin's unique name: to the KWin whose calls the exported object takes.
  auto loaded = bus_->call(kwin.c_str(), kScriptingPath, kScriptingInterface, "loadScript",
                           g_variant_new("(ss)", file.value()->path().c_str(), pluginName_.c_str()),
                           "(i)", kScriptingCallBudget);
  if (!loaded) {
    return Result::failure("KWin did not load the window-list script: " + loaded.error());
  }
  gint32 id = -1;
  g_variant_get(loaded.value().get(), "(i)", &id);
  if (id < 0) return Result::failure("KWin refused the window-list script");

  // KWin 6 puts the script's object at /Scripting/Script<id>, 5.27 at /<id>. Its answer to run
  // comes once it has read the file and run the script, which sent its first listing then.
  auto ran = bus_->call(kwin.c_str(), ("/Scripting/Script" + std::to_string(id)).c_str(),
                        "org.kde.kwin.Script", "run", nullptr, "()", kScriptingCallBudget);
  if (!ran) {
    ran = bus_->call(kwin.c_str(), ("/" + std::to_string(id)).c_str(), "org.kde.kwin.Script",
                     "run", nullptr, "()", kScriptingCallBudget);
  }
  if (!ran) {
    unloadFrom(kwin);
    return Result::failure("KWin did not run the window-list script: " + ran.error());
  }
  loadedInto_ = kwin;
  firstListingDue_ = std::chrono::steady_clock::now() + kFirstListingBudget;
  return Result::success({});
}

PlatformResult<std::shared_ptr<const KWinListing>> KWinWindowList::current() {
  using Result = PlatformResult<std::shared_ptr<const KWinListing>>;
  if (!export_) return Result::failure("KWin's window list cannot be received: " + export_.error());
  const std::string kwin = export_.value().callerName();
  if (kwin.empty()) return Result::failure("KWin is not running");
  if (kwin != loadedInto_) {
    const auto loaded = load(kwin);
    if (!loaded) return Result::failure(loaded.error());
  }
  std::unique_lock lock(received_->mutex);
  received_->arrived.wait_until(lock, firstListingDue_, [&] {
    return received_->listing || received_->unreadable;
  });
  if (received_->listing) return Result::success(received_->listing);
  if (received_->unreadable) return Result::failure("KWin's window list is unreadable");
  return Result::failure("KWin's window-list script sent no listing");
}

bool KWinWindowList::answers() {
  std::lock_guard lock(callMutex_);
  return current().ok();
}

PlatformResult<ShareableContent> KWinWindowList::shareableContent(bool onScreenWindowsOnly) {
  std::lock_guard lock(callMutex_);
  const auto listing = current();
  if (!listing) return PlatformResult<ShareableContent>::failure(listing.error());
  return PlatformResult<ShareableContent>::success(
      shareableContentOf(*listing.value(), onScreenWindowsOnly, ids_));
}

std::optional<KWinWindowPlace> KWinWindowList::place(uint32_t number) {
  std::lock_guard lock(callMutex_);
  const auto listing = current();
  if (!listing) return std::nullopt;
  const auto id = ids_.keyOf(number);
  if (!id) return std::nullopt;
  for (const KWinWindow& window : listing.value()->windows) {
    if (window.internalId == *id) return KWinWindowPlace{window.internalId, window.frame};
  }
  return std::nullopt;
}

PlatformResult<KWinListing> KWinWindowList::listing() {
  std::lock_guard lock(callMutex_);
  const auto listing = current();
  if (!listing) return PlatformResult<KWinListing>::failure(listing.error());
  return PlatformResult<KWinListing>::success(*listing.value());
}

}  // namespace sightline
