#include <gtest/gtest.h>
#include <unistd.h>

#include "earshot/platform/linux/desktop_applications.hpp"
#include "earshot/platform/linux/proc_process_table.hpp"
#include "temp_tree.hpp"

namespace {

using namespace earshot::linux_platform;
using earshot_test::TempTree;

TEST(ProcProcessTableTest, ParentIsTheFourthStatFieldEvenWithAnAwkwardName) {
  EXPECT_EQ(parentPidFromStat("42 (cat) S 17 42 42 0 -1"), 17);
  EXPECT_EQ(parentPidFromStat("42 (a) (b) S 99 1 1"), 99);
  EXPECT_EQ(parentPidFromStat("42 (x) R 7"), std::nullopt) << "cut short";
  EXPECT_EQ(parentPidFromStat("garbage"), std::nullopt);
}

TEST(ProcProcessTableTest, ReadsTheRealProcessTable) {
  ProcProcessTable table;
  EXPECT_EQ(table.parentPid(::getpid()), ::getppid());
  EXPECT_EQ(table.parentPid(1), 0);
  EXPECT_EQ(table.parentPid(0), std::nullopt);
  EXPECT_EQ(table.parentPid(2147483647), std::nullopt) << "no such process";
}

TEST(DesktopApplicationsTest, AppIdsFromTheLaunchedUnit) {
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

TEST(DesktopApplicationsTest, NameOfTheDesktopEntryTheProcessBelongsTo) {
  TempTree tree;
  tree.write("share/applications/org.example.Meet.desktop",
             "[Desktop Action new]\nName=New Window\n[Desktop Entry]\nType=Application\n"
             "Name[de]=Treffen\nName = Example Meet\n");
  tree.write("proc/10/cgroup", "0::/app.slice/app-gnome-org.example.Meet-77.scope\n");
  tree.write("proc/11/cgroup", "0::/app.slice/app-unknown.App-77.scope\n");
  tree.write("proc/12/cgroup", "0::/\n");
  tree.write("proc/12/root/.flatpak-info", "[Application]\nname=org.example.Meet\n");
  tree.write("proc/13/cgroup", "0::/app.slice/app-gnome-..\\x2f..\\x2fpasswd-7.scope\n");

  DesktopApplications apps({.procRoot = tree.path("proc"),
                            .dataDirs = {tree.path("empty"), tree.path("share")},
                            .fallbackName = [](std::int32_t pid) -> std::optional<std::string> {
                              if (pid == 11) return "Stream Name";
                              return std::nullopt;
                            }});
  EXPECT_EQ(apps.localizedName(10), "Example Meet") << "launched by the desktop";
  EXPECT_EQ(apps.localizedName(12), "Example Meet") << "sandboxed";
  EXPECT_EQ(apps.localizedName(11), "Stream Name") << "no entry: the fallback";
  EXPECT_EQ(apps.localizedName(13), std::nullopt) << "an app id never leaves the folder";
  EXPECT_EQ(apps.localizedName(14), std::nullopt) << "gone";
  EXPECT_EQ(apps.localizedName(-1), std::nullopt);
}

}  // namespace
