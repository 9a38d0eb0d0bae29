#include "sightline/platform/kde/kwin_grant_setup.hpp"

#include <gtest/gtest.h>

namespace {

using sightline::kwinGrantDesktopFile;

// KWin takes the first word of Exec, split as a shell would split it, and refuses it when it
// holds shell characters however they are quoted: only plain paths are named.
TEST(KWinGrantDesktopFile, NamesOnlyPlainAbsolutePaths) {
  struct Case {
    const char* executable;
    bool named;
  };
  const Case cases[] = {
      {"/usr/lib/app-1.2/sightline", true},
      {"/home/a.b+c,d@e:f/sightline", true},
      {"/opt/My App/sightline", false},
      {"/opt/$HOME/sightline", false},
      {"/opt/\"q\"/sightline", false},
      {"/opt/a;b/sightline", false},
      {"/opt/100%/sightline", false},
      {"/opt/line\nbreak/sightline", false},
      {"relative/sightline", false},
      {"", false},
  };
  for (const Case& c : cases) {
    const auto file = kwinGrantDesktopFile(c.executable);
    EXPECT_EQ(file.has_value(), c.named) << c.executable;
    if (file) {
      EXPECT_NE(file->find("\nExec=" + std::string(c.executable) + "\n"), std::string::npos)
          << *file;
    }
  }
}

TEST(KWinGrantDesktopFile, GrantsOnlyTheWindowScreencastAndStaysOutOfMenus) {
  const auto file = kwinGrantDesktopFile("/usr/bin/sightline");
  ASSERT_TRUE(file);
  EXPECT_EQ(file->rfind("[Desktop Entry]\n", 0), 0u);
  EXPECT_NE(file->find("\nX-KDE-Wayland-Interfaces=zkde_screencast_unstable_v1\n"),
            std::string::npos);
  EXPECT_EQ(file->find("X-KDE-DBUS-Restricted-Interfaces"), std::string::npos);
  EXPECT_NE(file->find("\nNoDisplay=true\n"), std::string::npos);
  EXPECT_EQ(file->find("Hidden"), std::string::npos) << "KWin ignores hidden desktop files";
}

}  // namespace
