// Which desktop application a process belongs to, against a fake /proc and fake data folders.
#include "earshot/platform/linux/desktop_applications.hpp"

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "temp_tree.hpp"

namespace {

using namespace earshot::linux_platform;
using earshot::RunningApplication;
using earshot_test::TempTree;

// A desktop: programs, desktop entries in a user folder ("home") and a system folder ("share"),
// and processes in a fake /proc.
class FakeDesktop {
 public:
  std::string entry(const std::string& dataDir, const std::string& id, const std::string& body) {
    return tree.write(dataDir + "/applications/" + id + ".desktop",
                      "[Desktop Entry]\nType=Application\n" + body);
  }
  // A process; an empty executable is one whose link can't be read.
  void process(int pid, int parent, const std::string& executable, const std::string& command,
               const std::string& cgroup = "0::/\n") {
    const std::string dir = "proc/" + std::to_string(pid) + "/";
    if (!executable.empty()) tree.link(dir + "exe", executable);
    tree.write(dir + "comm", command + "\n");
    tree.write(dir + "stat", std::to_string(pid) + " (" + command + ") S " +
                                 std::to_string(parent) + " 1 1 0 -1\n");
    tree.write(dir + "cgroup", cgroup);
  }
  DesktopSettings settings(std::vector<std::string> languages = {}) {
    return {.procRoot = tree.path("proc"),
            .directories = {.dataDirs = {tree.path("home"), tree.path("share")},
                            .searchPath = {tree.path("bin")},
                            .languages = std::move(languages)},
            .declaredApplication = [this](std::int32_t pid) -> std::optional<DeclaredApplication> {
              const auto it = declared.find(pid);
              if (it == declared.end()) return std::nullopt;
              return it->second;
            }};
  }

  TempTree tree;
  std::map<std::int32_t, DeclaredApplication> declared;
};

class DesktopApplicationsTest : public ::testing::Test {
 protected:
  DesktopApplicationsTest() {
    // A meeting app installed with a launcher script in its own folder, as browsers are.
    meetBinary = desktop.tree.program("opt/meet/meet-bin", "\x7f" "ELF");
    const std::string launcher = desktop.tree.program(
        "opt/meet/launcher.sh",
        "#!/bin/sh\nHERE=$(dirname \"$(readlink -f \"$0\")\")\nexec \"$HERE/meet-bin\" \"$@\"\n");
    desktop.tree.link("bin/meet", launcher);
    desktop.entry("share", "org.example.Meet",
                  "Name=Example Meet\nName[de]=Treffen\nExec=meet %U\n");
    // A launcher program that starts the real one, known by its window class.
    desktop.tree.program("opt/zoom/ZoomLauncher", "\x7f" "ELF");
    zoomBinary = desktop.tree.program("opt/zoom/zoom", "\x7f" "ELF");
    desktop.entry("share", "Zoom", "Name=Zoom\nExec=" + desktop.tree.path("opt/zoom/ZoomLauncher") +
                                       " %U\nStartupWMClass=zoom\n");
    desktop.entry("share", "org.gnome.Terminal",
                  "Name=Terminal\nExec=gnome-terminal\nCategories=GNOME;System;TerminalEmulator;\n");
    desktop.entry("share", "org.example.Notes", "Name=Notes\nExec=notes\n");
    desktop.entry("share", "us.zoom.Zoom", "Name=Zoom (Flatpak)\nExec=/usr/bin/flatpak run us.zoom.Zoom\n");
    desktop.entry("share", "meetsnap_meetsnap", "Name=Meet Snap\nExec=/snap/bin/meetsnap\n");
    recorder = desktop.tree.program("bin/recorder", "\x7f" "ELF");
    desktop.entry("share", "recorder-url-handler", "Name=Recorder URL\nNoDisplay=true\nExec=recorder --url %u\n");
  }

  FakeDesktop desktop;
  std::string meetBinary;
  std::string zoomBinary;
  std::string recorder;
};

TEST_F(DesktopApplicationsTest, ResolutionOrder) {
  const std::string terminalUnit =
      "0::/user.slice/user@1000.service/app.slice/app-gnome-org.gnome.Terminal-4123.scope\n";
  const std::string notesUnit =
      "0::/user.slice/user@1000.service/app.slice/app-gnome-org.example.Notes-77.scope\n";
  desktop.process(10, 1, meetBinary, "meet-bin");
  desktop.process(11, 10, "", "meet-bin");          // a helper whose executable can't be read
  desktop.process(12, 10, meetBinary, "meet-bin");  // a helper running the same program
  desktop.process(20, 1, zoomBinary, "zoom");
  desktop.process(30, 1, recorder, "recorder", terminalUnit);
  desktop.process(31, 1, desktop.tree.path("bin/nothing"), "rec", terminalUnit);
  desktop.process(32, 1, desktop.tree.path("bin/nothing"), "rec", notesUnit);
  desktop.process(33, 1, meetBinary, "meet-bin", notesUnit);
  desktop.process(34, 1, recorder, "recorder");
  desktop.process(40, 1, meetBinary, "meet-bin");
  desktop.tree.write("proc/40/root/.flatpak-info", "[Application]\nname=us.zoom.Zoom\n");
  desktop.process(41, 1, meetBinary, "meet-bin");
  desktop.tree.write("proc/41/root/.flatpak-info", "[Application]\nname=org.unknown.Sandboxed\n");
  desktop.declared[41] = {"org.unknown.Sandboxed", "Sandboxed Stream"};
  desktop.process(50, 1, meetBinary, "meet-bin",
                  "0::/user.slice/user@1000.service/app.slice/"
                  "snap.meetsnap.meetsnap-2f1e0c3a-55b1-4c8e-9d0a-0123456789ab.scope\n");
  desktop.process(60, 1, desktop.tree.path("bin/nothing"), "rec");
  desktop.declared[60] = {"org.example.Notes", "Declared Name"};
  desktop.process(61, 1, desktop.tree.path("bin/nothing"), "rec");
  desktop.declared[61] = {"org.unknown.App", "Unknown App"};
  desktop.process(62, 30, desktop.tree.path("bin/nothing"), "rec");
  desktop.declared[99] = {"org.gone.App", "Gone"};

  DesktopApplications apps(desktop.settings());
  const struct {
    const char* why;
    std::int32_t pid;
    std::optional<RunningApplication> application;
  } cases[] = {
      {"the program, through its launcher script", 10, {{"org.example.Meet", "Example Meet"}}},
      {"a helper whose executable can't be read, by its parent", 11,
       {{"org.example.Meet", "Example Meet"}}},
      {"a helper running the same program", 12, {{"org.example.Meet", "Example Meet"}}},
      {"the window class names the program", 20, {{"Zoom", "Zoom"}}},
      {"a command run in a terminal is not the terminal", 30, std::nullopt},
      {"nor is any other command in its unit", 31, std::nullopt},
      {"the unit the desktop launched it in", 32, {{"org.example.Notes", "Notes"}}},
      {"the program before the unit", 33, {{"org.example.Meet", "Example Meet"}}},
      {"the sandbox before the program", 40, {{"us.zoom.Zoom", "Zoom (Flatpak)"}}},
      {"a sandbox without an entry: its id, the stream's name", 41,
       {{"org.unknown.Sandboxed", "Sandboxed Stream"}}},
      {"a snap's entry", 50, {{"meetsnap_meetsnap", "Meet Snap"}}},
      {"the declared id's entry", 60, {{"org.example.Notes", "Notes"}}},
      {"a declared id without an entry", 61, {{"org.unknown.App", "Unknown App"}}},
      {"a child of a program with no entry is nothing", 62, std::nullopt},
      {"a process that has gone, by what its stream declared", 99, {{"org.gone.App", "Gone"}}},
      {"an entry not shown in menus is never matched by its program", 34, std::nullopt},
      {"no pid", -1, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(apps.application(c.pid), c.application) << c.why;
}

TEST_F(DesktopApplicationsTest, NameInTheUsersLanguage) {
  desktop.process(10, 1, meetBinary, "meet-bin");
  DesktopApplications apps(desktop.settings({"de_CH", "de"}));
  EXPECT_EQ(apps.application(10), (RunningApplication{"org.example.Meet", "Treffen"}));
}

TEST_F(DesktopApplicationsTest, UserEntriesComeFirstAndHiddenOnesHide) {
  desktop.entry("home", "org.example.Meet", "Name=My Meet\nExec=meet\n");
  desktop.entry("home", "Zoom", "Hidden=true\n");
  desktop.process(10, 1, meetBinary, "meet-bin");
  desktop.process(20, 1, zoomBinary, "zoom");
  DesktopApplications apps(desktop.settings());
  EXPECT_EQ(apps.application(10), (RunningApplication{"org.example.Meet", "My Meet"}));
  EXPECT_EQ(apps.application(20), std::nullopt);
}

TEST_F(DesktopApplicationsTest, EntryNamedAfterTheProgramWinsWhenSeveralRunIt) {
  const std::string chat = desktop.tree.program("bin/chat", "\x7f" "ELF");
  desktop.entry("home", "aaa-chat-work", "Name=Chat (Work)\nExec=chat --profile work\n");
  desktop.entry("share", "org.example.chat", "Name=Chat\nExec=chat\n");
  desktop.process(10, 1, chat, "chat");
  DesktopApplications apps(desktop.settings());
  EXPECT_EQ(apps.application(10), (RunningApplication{"org.example.chat", "Chat"}));
}

TEST_F(DesktopApplicationsTest, HostileEntriesArePassedOverAndNamesRepaired) {
  desktop.tree.fifo("home/applications/fifo.desktop");
  desktop.tree.link("home/applications/zero.desktop", "/dev/zero");
  desktop.tree.sparse("home/applications/huge.desktop", 200ull << 20);
  desktop.entry("home", "big", "Name=" + std::string(5 << 20, 'b') + "\n");
  desktop.entry("home", "org.example.Meet", "Name=Bad\xff Name\nExec=meet\n");
  desktop.entry("home", "Zoom", "Name=" + std::string(100 << 10, 'z') + "\nStartupWMClass=zoom\n");
  desktop.process(10, 1, meetBinary, "meet-bin");
  desktop.process(20, 1, zoomBinary, "zoom");
  int pid = 30;
  for (const char* id : {"fifo", "zero", "huge", "big"}) {
    desktop.process(pid, 1, desktop.tree.path("bin/nothing"), "rec");
    desktop.declared[pid++] = {id, "Declared"};
  }
  DesktopApplications apps(desktop.settings());
  EXPECT_EQ(apps.application(10), (RunningApplication{"org.example.Meet", "Bad\uFFFD Name"}));
  EXPECT_EQ(apps.application(20), (RunningApplication{"Zoom", std::string(256, 'z')}));
  pid = 30;
  for (const char* id : {"fifo", "zero", "huge", "big"}) {
    EXPECT_EQ(apps.application(pid++), (RunningApplication{id, "Declared"}))
        << id << ": an entry that was passed over is no entry";
  }
}

TEST_F(DesktopApplicationsTest, ProcessFilesThatAreNoFilesAreNoAnswer) {
  desktop.process(10, 1, meetBinary, "meet-bin");
  std::filesystem::remove(desktop.tree.path("proc/10/cgroup"));
  desktop.tree.fifo("proc/10/cgroup");
  std::filesystem::create_directories(desktop.tree.path("proc/10/root"));
  desktop.tree.fifo("proc/10/root/.flatpak-info");
  DesktopApplications apps(desktop.settings());
  EXPECT_EQ(apps.application(10), (RunningApplication{"org.example.Meet", "Example Meet"}));
}

TEST(DesktopIndexTest, EntriesAreReadAgainOnlyAfterAChange) {
  FakeDesktop desktop;
  desktop.entry("share", "one", "Name=One\n");
  DesktopIndex index(desktop.settings().directories);
  index.refresh();
  index.refresh();
  ASSERT_EQ(index.readings(), 1);
  ASSERT_TRUE(index.byId("one"));
  EXPECT_EQ(index.byId("two"), nullptr);

  desktop.entry("share", "two", "Name=Two\n");
  index.refresh();
  EXPECT_EQ(index.readings(), 2) << "a new entry";
  ASSERT_TRUE(index.byId("two"));
  index.refresh();
  EXPECT_EQ(index.readings(), 2);

  std::ofstream(desktop.tree.path("share/applications/two.desktop"), std::ios::app)
      << "Name=Two Again\n";
  index.refresh();
  EXPECT_EQ(index.readings(), 3) << "an entry changed in place";
  EXPECT_EQ(index.byId("two")->entry.name, "Two Again");

  desktop.entry("share", "kde/sub", "Name=Sub\n");
  index.refresh();
  EXPECT_EQ(index.readings(), 4) << "a new folder";
  ASSERT_TRUE(index.byId("kde-sub")) << "ids of entries in folders carry the folder's name";
  desktop.entry("share", "kde/sub2", "Name=Sub 2\n");
  index.refresh();
  EXPECT_EQ(index.readings(), 5) << "an entry in that folder";

  // The user's data folder did not exist at first.
  std::filesystem::create_directories(desktop.tree.path("home"));
  index.refresh();
  index.refresh();
  EXPECT_EQ(index.readings(), 6) << "a data folder came into being";
  std::filesystem::create_directories(desktop.tree.path("home/other"));
  index.refresh();
  EXPECT_EQ(index.readings(), 6) << "another folder in a data folder is no change";
  desktop.entry("home", "mine", "Name=Mine\n");
  index.refresh();
  EXPECT_EQ(index.readings(), 7) << "the applications folder appeared";
  EXPECT_TRUE(index.byId("mine"));

  std::filesystem::remove(desktop.tree.path("share/applications/one.desktop"));
  index.refresh();
  EXPECT_EQ(index.byId("one"), nullptr);
}

TEST(DesktopUnitsTest, AppIdsFromTheLaunchedUnit) {
  const struct {
    const char* cgroup;
    std::vector<std::string> ids;
  } cases[] = {
      {"0::/user.slice/user-1000.slice/user@1000.service/app.slice/"
       "app-gnome-org.gnome.Terminal-4123.scope\n",
       {"gnome-org.gnome.Terminal", "org.gnome.Terminal"}},
      {"0::/user.slice/user@1000.service/app.slice/app-firefox@2b8c.service\n", {"firefox"}},
      {"0::/app.slice/app-flatpak-us.zoom.Zoom-88.scope\n",
       {"flatpak-us.zoom.Zoom", "us.zoom.Zoom"}},
      {"0::/app.slice/app-kde-firefox\\x2desr-91.scope\n", {"kde-firefox-esr", "firefox-esr"}},
      {"1:name=systemd:/app.slice/app-slack.service\n0::/\n", {"slack"}},
      {"0::/user.slice/user@1000.service/session.slice/pipewire.service\n", {}},
      {"0::/\n", {}},
      {"0::/app.slice/app-nodash.scope\n", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(appIdsFromCgroup(c.cgroup), c.ids) << c.cgroup;
}

TEST(DesktopUnitsTest, SnapsFromTheirUnits) {
  const struct {
    const char* cgroup;
    std::optional<SnapApplication> snap;
  } cases[] = {
      {"0::/user.slice/user@1000.service/app.slice/"
       "snap.firefox.firefox-2f1e0c3a-55b1-4c8e-9d0a-0123456789ab.scope\n",
       SnapApplication{"firefox", "firefox_firefox"}},
      {"0::/user.slice/snap.zoom-client.zoom-client.2f1e0c3a-55b1-4c8e-9d0a-0123456789ab.scope\n",
       SnapApplication{"zoom-client", "zoom-client_zoom-client"}},
      {"0::/system.slice/snap.signal-desktop.daemon.service\n",
       SnapApplication{"signal-desktop", "signal-desktop_daemon"}},
      {"0::/user.slice/snap.nodot.scope\n", std::nullopt},
      {"0::/user.slice/app-snap.scope\n", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(snapFromCgroup(c.cgroup), c.snap) << c.cgroup;
}

TEST(DesktopUnitsTest, FlatpakAppId) {
  EXPECT_EQ(appIdFromFlatpakInfo("[Application]\nname=org.example.App\nruntime=x\n"),
            "org.example.App");
  EXPECT_EQ(appIdFromFlatpakInfo("[Runtime]\nname=org.gnome.Platform\n"), std::nullopt);
  EXPECT_EQ(appIdFromFlatpakInfo("[Application]\nname=\n"), std::nullopt);
}

}  // namespace
