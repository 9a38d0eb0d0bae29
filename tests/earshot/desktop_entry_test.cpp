#include "earshot/platform/linux/desktop_entry.hpp"

#include <gtest/gtest.h>

#include "earshot/platform/display_text.hpp"

namespace {

using namespace earshot::linux_platform;

const std::string meetEntry =
    "# comment\n"
    "[Desktop Action new]\nName=New Window\nExec=meet --new\n"
    "[Desktop Entry]\n"
    "Type=Application\n"
    "Name = Example\\sMeet\n"
    "Name[de]=Treffen\n"
    "Name[de_AT]=Treffen in Wien\n"
    "Name[sr@latin]=Sastanak\n"
    "Exec=env GDK_BACKEND=x11 -u FOO \"/opt/Example Meet/meet\" %U\n"
    "TryExec=meet-bin\n"
    "StartupWMClass=MeetWindow\n"
    "Categories=Network;Chat;\n";

TEST(DesktopEntryTest, ReadsTheDesktopEntryGroupOnly) {
  const auto entry = parseDesktopEntry(meetEntry, {});
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->name, "Example Meet");
  EXPECT_EQ(entry->programs, (std::vector<std::string>{"/opt/Example Meet/meet", "meet-bin"}));
  EXPECT_EQ(entry->startupWmClass, "MeetWindow");
  EXPECT_TRUE(entry->application);
  EXPECT_FALSE(entry->hidden);
  EXPECT_FALSE(entry->noDisplay);
  EXPECT_FALSE(entry->terminalEmulator);
}

TEST(DesktopEntryTest, NameInTheBestWantedLanguage) {
  const struct {
    std::vector<std::string> languages;
    const char* name;
  } cases[] = {
      {{}, "Example Meet"},
      {{"fr"}, "Example Meet"},
      {{"de_DE", "de"}, "Treffen"},
      {{"de_AT", "de"}, "Treffen in Wien"},
      {{"fr", "de"}, "Treffen"},
      {{"sr@latin", "sr"}, "Sastanak"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parseDesktopEntry(meetEntry, c.languages)->name, c.name)
        << ::testing::PrintToString(c.languages);
  }
}

TEST(DesktopEntryTest, FlagsAndKinds) {
  const struct {
    const char* text;
    bool application, hidden, noDisplay, terminalEmulator;
  } cases[] = {
      {"[Desktop Entry]\nType=Link\nName=L\n", false, false, false, false},
      {"[Desktop Entry]\nType=Application\nHidden=true\n", true, true, false, false},
      {"[Desktop Entry]\nType=Application\nNoDisplay=true\n", true, false, true, false},
      {"[Desktop Entry]\nType=Application\nNoDisplay=false\n", true, false, false, false},
      {"[Desktop Entry]\nType=Application\nCategories=GNOME;System;TerminalEmulator;\n", true,
       false, false, true},
      {"[Desktop Entry]\nType=Application\nCategories=TerminalEmulatorish;\n", true, false, false,
       false},
  };
  for (const auto& c : cases) {
    const auto entry = parseDesktopEntry(c.text, {});
    ASSERT_TRUE(entry) << c.text;
    EXPECT_EQ(entry->application, c.application) << c.text;
    EXPECT_EQ(entry->hidden, c.hidden) << c.text;
    EXPECT_EQ(entry->noDisplay, c.noDisplay) << c.text;
    EXPECT_EQ(entry->terminalEmulator, c.terminalEmulator) << c.text;
  }
  EXPECT_EQ(parseDesktopEntry("[Other]\nName=x\n", {}), std::nullopt);
  EXPECT_EQ(parseDesktopEntry("", {}), std::nullopt);
}

TEST(DesktopEntryTest, NameIsMadeFitForAnEvent) {
  const auto bad = parseDesktopEntry("[Desktop Entry]\nName=Bad\xff\xfeName\n", {});
  EXPECT_EQ(bad->name, "Bad\uFFFD\uFFFDName");
  const std::string huge(5 * 1024 * 1024, 'x');
  const auto big = parseDesktopEntry("[Desktop Entry]\nName=" + huge + "\n", {});
  EXPECT_EQ(big->name, std::string(earshot::displayTextLimit, 'x'));
}

TEST(DesktopEntryTest, ExecWordsFollowTheQuotingRules) {
  const struct {
    const char* exec;
    std::vector<std::string> words;
  } cases[] = {
      {"firefox %u", {"firefox", "%u"}},
      {"  spaced   out  ", {"spaced", "out"}},
      {"\"/opt/My App/app\" --flag", {"/opt/My App/app", "--flag"}},
      {"\"a \\\"quoted\\\" \\$word\\\\\"", {"a \"quoted\" $word\\"}},
      {"\"\"", {""}},
      {"", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(execWords(c.exec), c.words) << c.exec;
}

TEST(DesktopEntryTest, ProgramOfTheExecLine) {
  const struct {
    const char* exec;
    std::vector<std::string> programs;
  } cases[] = {
      {"/usr/bin/chromium %U", {"/usr/bin/chromium"}},
      {"env A=1 B=2 slack %U", {"slack"}},
      {"/usr/bin/env -i PATH=/bin zoom", {"zoom"}},
      {"env --unset=X -u Y app", {"app"}},
      {"env", {}},
      {"", {}},
  };
  for (const auto& c : cases) {
    const auto entry = parseDesktopEntry(std::string("[Desktop Entry]\nExec=") + c.exec + "\n", {});
    EXPECT_EQ(entry->programs, c.programs) << c.exec;
  }
}

TEST(DesktopEntryTest, LanguageSuffixesOfALocale) {
  const struct {
    const char* locale;
    std::vector<std::string> suffixes;
  } cases[] = {
      {"de_AT.UTF-8@euro", {"de_AT@euro", "de_AT", "de@euro", "de"}},
      {"pt_BR.UTF-8", {"pt_BR", "pt"}},
      {"sr@latin", {"sr@latin", "sr"}},
      {"fr", {"fr"}},
      {"C", {}},
      {"C.UTF-8", {}},
      {"POSIX", {}},
      {"", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(localeNameSuffixes(c.locale), c.suffixes) << c.locale;
}

TEST(DisplayTextTest, RepairsAndCaps) {
  const struct {
    std::string text;
    std::size_t limit;
    std::string expected;
  } cases[] = {
      {"Zoom Meetings", 256, "Zoom Meetings"},
      {"Caf\xc3\xa9", 256, "Caf\xc3\xa9"},
      {"a\xff" "b", 256, "a\uFFFD" "b"},
      {"\xc0\xaf", 256, "\uFFFD\uFFFD"},          // an overlong form
      {"\xed\xa0\x80", 256, "\uFFFD\uFFFD\uFFFD"},  // a surrogate
      {"\xe2\x82", 256, "\uFFFD\uFFFD"},          // cut short
      {"abcdef", 4, "abcd"},
      {"\xc3\xa9\xc3\xa9\xc3\xa9", 5, "\xc3\xa9\xc3\xa9"},  // never half a character
  };
  for (const auto& c : cases) EXPECT_EQ(earshot::displayText(c.text, c.limit), c.expected);
}

}  // namespace
