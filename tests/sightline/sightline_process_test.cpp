// The real sightline program driven over pipes, as its host drives it. No X server is reachable
// here, so the poll loop finds nothing and only the command protocol shows.
#include <chrono>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/child_process.hpp"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testsupport::builtProgram;
using testsupport::ChildProcess;

const std::vector<std::string> kNoDisplay = {"DISPLAY=:65000"};

class SightlineProcess : public ::testing::Test {
 protected:
  explicit SightlineProcess(std::vector<std::string> args = {})
      : child(builtProgram("sightline/sightline"), args, kNoDisplay) {}

  json nextEvent(std::chrono::milliseconds timeout = 5s) {
    const auto line = child.readLine(timeout);
    if (!line) return nullptr;
    return json::parse(*line);
  }

  void expectReady() { EXPECT_EQ(nextEvent(), json({{"event", "ready"}})); }

  ChildProcess child;
};

TEST_F(SightlineProcess, ReadyIsTheFirstLine) {
  expectReady();
  child.closeStdin();
  EXPECT_EQ(child.waitForExit(5s), 0);
  EXPECT_EQ(child.readRestOfStdout(1s), "");
  EXPECT_EQ(child.stderrText(), "");
}

TEST_F(SightlineProcess, AnswersEachErrorOfTheCommandTable) {
  expectReady();
  const std::pair<const char*, const char*> cases[] = {
      {"{\"cmd\":\"start-capture\"}\n", "start-capture: missing windowId"},
      {"{\"cmd\":\"start-capture\",\"windowId\":\"42\"}\n", "start-capture: missing windowId"},
      {"{\"cmd\":\"ocr\",\"reqId\":\"a\",\"crop\":[1,2,3,4]}\n", "ocr: bad args"},
      {"{\"cmd\":\"ocr\",\"reqId\":\"a\",\"crop\":{\"x\":1,\"y\":2,\"w\":3}}\n", "ocr: bad args"},
      {"{\"cmd\":\"ocr\",\"reqId\":\"a\",\"crop\":{\"x\":1,\"y\":2,\"w\":3,\"h\":4}}\n",
       "ocr: no active call"},
      {"{\"cmd\":\"STOP-CAPTURE\"}\n", "unknown cmd: STOP-CAPTURE"},
      {"{\"cmd\":\"start-capture\",\"windowId\":42.9}\n", "capture: window 42 not found"},
  };
  for (const auto& [line, msg] : cases) {
    child.write(line);
    EXPECT_EQ(nextEvent(), json({{"event", "error"}, {"msg", msg}})) << line;
  }
}

TEST_F(SightlineProcess, DropsBadLinesSilentlyAndGoesOn) {
  expectReady();
  child.write("{}\n{\"cmd\":5}\nnot json\n{\"cmd\":\"ocr\"}{\"cmd\":\"ocr\"}\n\n[1,2]\n"
              "{\"cmd\":\"stop-capture\"}\n{\"cmd\":\"x\"}\n");
  EXPECT_EQ(nextEvent(), json({{"event", "error"}, {"msg", "unknown cmd: x"}}));
  EXPECT_TRUE(child.readLinesFor(300ms).empty());
}

TEST_F(SightlineProcess, RunsTwoLinesOfOneWriteInOrder) {
  expectReady();
  child.write("{\"cmd\":\"one\"}\n{\"cmd\":\"two\"}\n");
  EXPECT_EQ(nextEvent()["msg"], "unknown cmd: one");
  EXPECT_EQ(nextEvent()["msg"], "unknown cmd: two");
}

TEST_F(SightlineProcess, RunsALineSplitAcrossWritesOnceItEnds) {
  expectReady();
  child.write("{\"cmd\":");
  EXPECT_FALSE(child.readLine(200ms));
  child.write("\"spl");
  EXPECT_FALSE(child.readLine(200ms));
  child.write("it\"}\r\n{\"cmd\":\"crlf\"}\r\n");
  EXPECT_EQ(nextEvent()["msg"], "unknown cmd: split");
  EXPECT_EQ(nextEvent()["msg"], "unknown cmd: crlf");
}

TEST_F(SightlineProcess, EndOfInputMidLineExitsWithoutRunningIt) {
  expectReady();
  child.write("{\"cmd\":\"never\"}");
  child.closeStdin();
  EXPECT_EQ(child.waitForExit(5s), 0);
  EXPECT_EQ(child.readRestOfStdout(1s), "");
}

class SightlineListMode : public SightlineProcess {
 protected:
  SightlineListMode() : SightlineProcess({"debug", "--list"}) {}
};

TEST_F(SightlineListMode, WritesNothingOnStdoutAndReadsNoInput) {
  EXPECT_EQ(child.waitForExit(10s), 0);
  EXPECT_EQ(child.readRestOfStdout(1s), "");
  EXPECT_EQ(child.stderrText(),
            "--list; SCShareableContent nil \u2014 grant this process Screen Recording "
            "permission\n");
}

}  // namespace
