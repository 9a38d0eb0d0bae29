#include "earshot/platform/linux/launch_programs.hpp"

#include <algorithm>

#include <gtest/gtest.h>

#include "temp_tree.hpp"

namespace {

using namespace earshot::linux_platform;
using earshot_test::TempTree;

// The shape of Debian's /usr/bin/chromium: settings, functions, a text over several lines, a
// loop sourcing files, and the exec of the browser in one branch only.
const char* const debianBrowserLauncher = R"sh(#!/bin/sh
# Chromium launcher
APPNAME=chromium
GDB=/usr/bin/gdb
LIBDIR=/usr/lib/$APPNAME
CHROMIUM_FLAGS=""

usage () {
  echo "$APPNAME [-h|--help] [options] [URL]"
  MANWIDTH=80 man chromium | sed -e '1,/OPTIONS/d; /ENVIRONMENT/,$d'
}

nosse3="\
The hardware on this system lacks support.
Please exec /bin/false to see why (not a command: this is text)."

case `uname -m` in
    i386|x86_64)
        if ! grep -q 'sse3\|pni' /proc/cpuinfo; then
            exit 1
        fi
        ;;
esac
test -d "$HOME/.config/chromium/Crash Reports/pending/" && \
  find "$HOME/.config/chromium/Crash Reports/pending/" -mtime +30 \
  \( -name "*.meta" -o -name "*.dmp" \) -exec rm \{\} \;
for file in /etc/chromium.d/*; do
  test $file = /etc/chromium.d/README || . $file
done
export CHROMIUM_FLAGS="$CHROMIUM_FLAGS --extensions=$(echo $CHROMIUM_FLAGS | tr ' ' \\n)"
if [ $want_debug -eq 1 ] ; then
  $GDB "$LIBDIR/$APPNAME" -x $tmpfile
else
  if [ $want_temp_profile -eq 0 ] ; then
    exec $LIBDIR/$APPNAME $CHROMIUM_FLAGS "$@"
  else
    $LIBDIR/$APPNAME $CHROMIUM_FLAGS "$@"
  fi
fi
)sh";

// The shape of the launcher that Chrome-based browsers install in their own folder.
const char* const selfLocatingLauncher = R"sh(#!/bin/bash
# Let the wrapped binary know that it has been run through the wrapper.
export CHROME_WRAPPER="`readlink -f "$0"`"
HERE="`dirname "$CHROME_WRAPPER"`"
exec -a "$0" "$HERE/chrome" "$@"
)sh";

TEST(LaunchProgramsTest, ExecCommandsOfLauncherScripts) {
  const struct {
    const char* why;
    const char* script;
    std::vector<std::string> commands;
  } cases[] = {
      {"a distribution's browser launcher", debianBrowserLauncher, {"/usr/lib/chromium/chromium"}},
      {"a launcher that finds its own folder", selfLocatingLauncher,
       {"/opt/google/chrome/chrome"}},
      {"defaults, env and settings before the program",
       "MOZ_LIB_DIR=${MOZ_LIB_DIR:-/usr/lib64}\n"
       "exec env MOZ_X=1 -u Y \"$MOZ_LIB_DIR/firefox/firefox\" \"$@\"\n",
       {"/usr/lib64/firefox/firefox"}},
      {"the script's folder in other spellings",
       "exec \"${0%/*}/one\"\n"
       "BASE=$(cd \"$(dirname \"$0\")\" && pwd)\n"
       "exec $BASE/two\n"
       "exec $(dirname \"$0\")/three\n",
       {"/usr/bin/one", "/usr/bin/two", "/usr/bin/three"}},
      {"exec after a test, and commented out",
       "[ -x /opt/a/app ] && exec /opt/a/app \"$@\"\n# exec /commented/out\n",
       {"/opt/a/app"}},
      {"a bare name", "exec slack --flag\n", {"slack"}},
      {"what depends on the environment is left out",
       "exec $UNKNOWN/app\nexec \"$@\"\nexec `which app`\n", {}},
      {"a setting that can't be known forgets the old value",
       "DIR=/opt/a\nDIR=$(find / -name app)\nexec $DIR/app\n", {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(scriptExecCommands(c.script, "/usr/bin/google-chrome-stable",
                                 "/opt/google/chrome/google-chrome"),
              c.commands)
        << c.why;
  }
}

TEST(LaunchProgramsTest, LaunchersAreKnownByName) {
  const struct {
    const char* path;
    bool launcher;
  } cases[] = {
      {"/usr/bin/python3.11", true}, {"/usr/bin/bash", true},      {"/usr/bin/env", true},
      {"/usr/bin/lua5.4", true},     {"/usr/bin/flatpak", true},   {"/usr/bin/pacat", false},
      {"/usr/lib/chromium/chromium", false}, {"/opt/zoom/zoom", false},
  };
  for (const auto& c : cases) EXPECT_EQ(isLauncherProgram(c.path), c.launcher) << c.path;
}

class ProgramFilesTest : public ::testing::Test {
 protected:
  std::vector<std::string> executables(const std::string& word) {
    return programExecutables(word, {tree.path("empty"), tree.path("bin")});
  }
  TempTree tree;
};

TEST_F(ProgramFilesTest, ScriptsAreFollowedToTheProgramsTheyRun) {
  const std::string binary = tree.program("opt/meet/meet-bin", "\x7f" "ELF");
  const std::string launcher = tree.program(
      "opt/meet/launcher.sh",
      "#!/usr/bin/env sh\nHERE=$(dirname \"$(readlink -f \"$0\")\")\nexec \"$HERE/meet-bin\" \"$@\"\n");
  tree.link("bin/meet", launcher);
  EXPECT_EQ(executables("meet"), (std::vector<std::string>{launcher, binary})) << "by name";
  EXPECT_EQ(executables(tree.path("bin/meet")), (std::vector<std::string>{launcher, binary}))
      << "by path";
  EXPECT_EQ(findProgram("meet", {tree.path("bin")}), launcher);
}

TEST_F(ProgramFilesTest, WhatNamesNoApplicationIsLeftOut) {
  const std::string toPython = tree.program("bin/tool", "#!/bin/sh\nexec python3 /opt/tool.py\n");
  tree.program("bin/python3", "\x7f" "ELF");
  EXPECT_EQ(executables("tool"), std::vector<std::string>{toPython}) << "an interpreter";
  const std::string loop = tree.program("bin/loop", "#!/bin/sh\nexec " + tree.path("bin/loop") + "\n");
  EXPECT_EQ(executables("loop"), std::vector<std::string>{loop}) << "a script that runs itself";
  const std::string perl = tree.program("bin/perly", "#!/usr/bin/perl\nexec '/opt/x';\n");
  EXPECT_EQ(executables("perly"), std::vector<std::string>{perl}) << "not a shell script";
  tree.write("bin/plain", "not executable");
  EXPECT_TRUE(executables("plain").empty());
  EXPECT_TRUE(executables("missing").empty());
  EXPECT_TRUE(executables("relative/path").empty());
  tree.fifo("bin/fifo");
  EXPECT_TRUE(executables("fifo").empty());
}

TEST(LaunchProgramsDebianTest, DebiansBrowserLauncherLeadsToTheBrowser) {
  const std::vector<std::string> found = programExecutables("chromium", {"/usr/bin"});
  ASSERT_FALSE(found.empty()) << "the chromium package is installed by scripts/install-deps.sh";
  EXPECT_EQ(found.front(), "/usr/bin/chromium");
  EXPECT_NE(std::find(found.begin(), found.end(), "/usr/lib/chromium/chromium"), found.end());
}

}  // namespace
