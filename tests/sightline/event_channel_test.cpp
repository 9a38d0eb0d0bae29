#include "sightline/event_channel.hpp"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "support/captured_output.hpp"

namespace {

using nlohmann::json;
using testsupport::CapturedOutput;

TEST(EventChannel, WritesOneCompactLinePerEvent) {
  CapturedOutput out;
  sightline::EventChannel channel(false, out.stdoutFd(), out.stderrFd());
  channel.emit({{"event", "capture-started"}, {"shm", "/tmp/x.shm"}, {"width", 1280}});
  channel.emit({{"event", "ocr-result"}, {"text", "line one\nline two"}});
  EXPECT_EQ(out.stdoutText(),
            "{\"event\":\"capture-started\",\"shm\":\"\\/tmp\\/x.shm\",\"width\":1280}\n"
            "{\"event\":\"ocr-result\",\"text\":\"line one\\nline two\"}\n");
  const auto events = out.events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0]["shm"], "/tmp/x.shm");
  EXPECT_EQ(events[1]["text"], "line one\nline two");
  EXPECT_EQ(out.stderrText(), "");
}

TEST(EventChannel, ErrorEventHasExactlyEventAndMessage) {
  CapturedOutput out;
  sightline::EventChannel channel(false, out.stdoutFd(), out.stderrFd());
  channel.emitError("unknown cmd: Stop/Capture");
  EXPECT_EQ(out.stdoutText(), "{\"event\":\"error\",\"msg\":\"unknown cmd: Stop\\/Capture\"}\n");
}

TEST(EventChannel, UnserialisableEventLeavesNoTrace) {
  CapturedOutput out;
  sightline::EventChannel channel(false, out.stdoutFd(), out.stderrFd());
  channel.emit({{"event", "geometry"}, {"x", std::numeric_limits<double>::quiet_NaN()}});
  channel.emit({{"event", "ocr-result"}, {"text", "bad \xC3"}});
  channel.emit({{"event", "ready"}});
  EXPECT_EQ(out.stdoutText(), "{\"event\":\"ready\"}\n");
  EXPECT_EQ(out.stderrText(), "");
}

TEST(EventChannel, LogWritesOnlyInDebugMode) {
  CapturedOutput out;
  sightline::EventChannel quiet(false, out.stdoutFd(), out.stderrFd());
  sightline::EventChannel debug(true, out.stdoutFd(), out.stderrFd());
  quiet.log("hidden");
  quiet.stderrLine("always \u00e9");
  debug.log("shown");
  EXPECT_EQ(out.stderrText(), "always \u00e9\nshown\n");
  EXPECT_EQ(out.stdoutText(), "");
}

}  // namespace
