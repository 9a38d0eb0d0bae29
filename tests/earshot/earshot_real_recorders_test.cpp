// The built earshot program naming real Debian programs that record, on a private sound server,
// with desktop entries in a private data folder.
#include <csignal>
#include <filesystem>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>
#include <unistd.h>

#include "earshot_program.hpp"
#include "temp_tree.hpp"

namespace {

using namespace std::chrono_literals;
using namespace earshot_test;
using testsupport::ChildProcess;
using testsupport::PulseServer;
using testsupport::SoundServerKind;

const std::string tickHeader = "--- tick: input-capturing processes ---\n";

// A desktop of its own: XDG data folders that hold only the entries a test writes.
class PrivateDesktop {
 public:
  void entry(const std::string& id, const std::string& body) {
    tree.write("share/applications/" + id + ".desktop",
               "[Desktop Entry]\nType=Application\n" + body);
  }
  std::vector<std::string> environment() const {
    return {"XDG_DATA_HOME=" + tree.path("home"), "XDG_DATA_DIRS=" + tree.path("share"),
            "LANG=C.UTF-8", "LC_ALL=", "LC_MESSAGES=", "LANGUAGE="};
  }
  TempTree tree;
};

class RealRecordersTest : public ::testing::TestWithParam<SoundServerKind> {
 protected:
  PulseServer server{GetParam()};
  PrivateDesktop desktop;
};

TEST_P(RealRecordersTest, ParecordUnderADesktopEntryOfItsOwn) {
  desktop.entry("org.example.FieldRecorder",
                "Name=Field Recorder\nExec=parecord --device=mic %f\n");
  auto earshot = startEarshot(server, {}, desktop.environment());
  auto recorder = server.record({});
  EXPECT_EQ(nextEvent(*earshot, withinOneTick),
            micActive("Field Recorder", "org.example.FieldRecorder"));
  recorder.reset();
  EXPECT_EQ(nextEvent(*earshot, withinOneTick), inactive);
}

TEST_P(RealRecordersTest, PlainParecordWithoutAnEntryIsNotReported) {
  desktop.entry("org.example.Other", "Name=Other\nExec=other-program\n");
  auto recorder = server.record({});
  auto earshot = startEarshot(server, {"debug"}, desktop.environment());
  EXPECT_TRUE(earshot->readLinesFor(2500ms).empty());
  EXPECT_NE(earshot->stderrText().find("  INPUT pid=" + std::to_string(recorder->pid()) +
                                       " name=(no-nsapp) bundle=\n"),
            std::string::npos);
}

TEST_P(RealRecordersTest, LaunchedThroughAWrapperScriptLikeADistributionsBrowser) {
  // The shape of Debian's browser launchers: settings, a check on the machine, and the exec of
  // the real program in one branch.
  const std::string launcher = desktop.tree.program("bin/field-recorder", R"sh(#!/bin/sh
APPNAME=parecord
LIBDIR=/usr/bin
FLAGS="--device=mic"
case `uname -m` in
  *) ;;
esac
if [ "$1" = --debug ]; then
  echo "would debug $LIBDIR/$APPNAME"
  exit 1
else
  exec $LIBDIR/$APPNAME $FLAGS "$@"
fi
)sh");
  desktop.entry("org.example.FieldRecorder",
                "Name=Field Recorder\nExec=" + launcher + " %f\nStartupNotify=true\n");
  auto earshot = startEarshot(server, {}, desktop.environment());
  auto recorder = server.startRecorder(launcher, {"/dev/null"});
  EXPECT_EQ(nextEvent(*earshot, withinOneTick),
            micActive("Field Recorder", "org.example.FieldRecorder"));
}

INSTANTIATE_TEST_SUITE_P(SoundServers, RealRecordersTest,
                         ::testing::Values(SoundServerKind::pulseaudio, SoundServerKind::pipewire),
                         [](const auto& info) {
                           return info.param == SoundServerKind::pulseaudio ? "PulseAudio"
                                                                            : "PipeWire";
                         });

TEST(HostileEntriesTest, FifoZeroHugeAndBrokenEntriesNeitherStallNorSilenceEarshot) {
  PulseServer server;
  PrivateDesktop desktop;
  desktop.tree.fifo("share/applications/a-fifo.desktop");
  desktop.tree.link("share/applications/b-zero.desktop", "/dev/zero");
  desktop.tree.sparse("share/applications/c-huge.desktop", 200ull << 20);
  desktop.entry("org.example.FieldRecorder", "Name=Field\xff Recorder\nExec=parecord\n");
  auto earshot = startEarshot(server, {"debug"}, desktop.environment());
  auto recorder = server.record({});
  EXPECT_EQ(nextEvent(*earshot, withinOneTick),
            micActive("Field\uFFFD Recorder", "org.example.FieldRecorder"))
      << "a name that is not UTF-8 is repaired, not dropped";
  const std::size_t before = countOf(earshot->stderrText(), tickHeader);
  std::this_thread::sleep_for(6s);
  EXPECT_GE(countOf(earshot->stderrText(), tickHeader) - before, 2u) << "ticks kept their pace";
  recorder.reset();
  EXPECT_EQ(nextEvent(*earshot, withinOneTick), inactive);
  EXPECT_EQ(earshot->waitForExit(0ms), std::nullopt);
}

// The command line of a process, its arguments joined by spaces.
std::string commandLine(pid_t pid) {
  std::ifstream file("/proc/" + std::to_string(pid) + "/cmdline");
  std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  for (char& c : text) c = c == '\0' ? ' ' : c;
  return text;
}

// The pid of the first listing line of earshot's debug output that names this application.
std::optional<pid_t> listedPid(const std::string& listing, const std::string& name) {
  const std::string mark = " name=" + name + " ";
  const std::size_t at = listing.find(mark);
  if (at == std::string::npos) return std::nullopt;
  const std::size_t start = listing.rfind("pid=", at) + 4;
  return static_cast<pid_t>(std::stol(listing.substr(start, at - start)));
}

// Debian's Chromium, launched through its /usr/bin/chromium wrapper, recording with
// getUserMedia: its audio helper process is the one that opens the stream, as a client of
// PipeWire's pulse server (whose own pid is all that server verifies for such a client).
TEST(ChromiumTest, BrowserIsNamedByItsEntryWhileItsAudioHelperRecords) {
  PulseServer server(SoundServerKind::pipewire);
  PrivateDesktop desktop;
  desktop.entry("test-browser", "Name=Test Browser\nExec=/usr/bin/chromium %U\n");
  const std::string page = desktop.tree.write(
      "page/record.html",
      "<!doctype html><title>record</title><script>"
      "navigator.mediaDevices.getUserMedia({audio: true}).then(s => { window.keep = s; });"
      "</script>\n");
  auto earshot = startEarshot(server, {"debug"}, desktop.environment());
  // Chromium puts its singleton socket in a directory under TMPDIR, which stays when the browser
  // is killed: a TMPDIR inside the tree goes with the tree.
  std::filesystem::create_directories(desktop.tree.path("tmp"));
  std::vector<std::string> browserEnvironment = desktop.environment();
  browserEnvironment.push_back("TMPDIR=" + desktop.tree.path("tmp"));
  // setsid makes the browser lead a process group of its own, so it ends as a whole.
  auto browser = server.startRecorder(
      "/usr/bin/setsid",
      {"/usr/bin/chromium", "--headless=new", "--no-sandbox", "--use-fake-ui-for-media-stream",
       "--disable-breakpad", "--no-first-run", "--user-data-dir=" + desktop.tree.path("profile"),
       "file://" + page},
      browserEnvironment, 90s);
  const pid_t group = browser->pid();
  EXPECT_EQ(nextEvent(*earshot, withinOneTick), micActive("Test Browser", "test-browser"));
  const auto recorderPid = listedPid(earshot->stderrText(), "Test Browser");
  ASSERT_TRUE(recorderPid);
  EXPECT_NE(*recorderPid, group) << "the browser's helper records, not the browser itself";
  EXPECT_NE(commandLine(*recorderPid).find("--type=utility"), std::string::npos);
  ::kill(-group, SIGKILL);
  EXPECT_EQ(nextEvent(*earshot, withinOneTick), inactive);
}

// A native PipeWire recorder whose stream claims the pid of another process: the host (which
// earshot never reports) or a process that belongs to an application (whose name it would
// borrow). PipeWire vouches for the recorder's own pid, and that one counts.
TEST(DeclaredPidTest, PipeWiresVerifiedPidOutweighsTheStreamsClaim) {
  PulseServer server(SoundServerKind::pipewire);
  PrivateDesktop desktop;
  desktop.entry("org.example.Napper", "Name=Napper\nExec=sleep\n");
  ChildProcess host("/usr/bin/sleep", {"600"});
  auto recorder = server.startRecorder(
      "/usr/bin/pw-record",
      {"--target", "mic", "-P",
       "{ application.process.id = " + std::to_string(host.pid()) +
           " application.id = \"org.example.PwRec\" application.name = \"Pw Recorder\" }",
       "/dev/null"});
  for (const std::vector<std::string>& arguments :
       {std::vector<std::string>{"", std::to_string(host.pid())}, std::vector<std::string>{}}) {
    auto earshot = startEarshot(server, arguments, desktop.environment());
    EXPECT_EQ(nextEvent(*earshot, withinOneTick), micActive("Pw Recorder", "org.example.PwRec"))
        << ::testing::PrintToString(arguments);
  }
}

}  // namespace
