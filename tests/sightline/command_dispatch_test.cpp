#include "sightline/command_dispatch.hpp"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "sightline/capture/capture_controller.hpp"
#include "sightline/command_reader.hpp"
#include "support/fake_sightline.hpp"

namespace {

using nlohmann::json;
using sightline::narrowWindowId;
using testsupport::FakeSightline;

// Error messages (or none) that a command line yields at once on the reader's thread.
struct Case {
  const char* line;
  std::vector<std::string> errors;
};

TEST(HandleCommand, AnswersMalformedAndUnknownCommands) {
  const Case cases[] = {
      {"{}", {}},
      {"[]", {}},
      {"[{\"cmd\":\"ocr\"}]", {}},
      {"{\"cmd\":5}", {}},
      {"{\"cmd\":null}", {}},
      {"{\"command\":\"ocr\"}", {}},
      {"not json", {}},
      {"{\"cmd\":\"ocr\"}{\"cmd\":\"ocr\"}", {}},
      {"\"ocr\"", {}},
      {"{\"cmd\":\"Start-Capture\",\"windowId\":1}", {"unknown cmd: Start-Capture"}},
      {"{\"cmd\":\"\"}", {"unknown cmd: "}},
      {"{\"cmd\":\"x/y \u00e9\"}", {"unknown cmd: x/y \u00e9"}},
      {"{\"cmd\":\"start-capture\"}", {"start-capture: missing windowId"}},
      {"{\"cmd\":\"start-capture\",\"windowId\":\"42\"}", {"start-capture: missing windowId"}},
      {"{\"cmd\":\"start-capture\",\"windowId\":null}", {"start-capture: missing windowId"}},
      {"{\"cmd\":\"start-capture\",\"windowId\":[42]}", {"start-capture: missing windowId"}},
      {"{\"cmd\":\"start-capture\",\"WindowId\":42}", {"start-capture: missing windowId"}},
      {"{\"cmd\":\"ocr\"}", {"ocr: bad args"}},
      {"{\"cmd\":\"ocr\",\"reqId\":1,\"crop\":{\"x\":0,\"y\":0,\"w\":1,\"h\":1}}", {"ocr: bad args"}},
      {"{\"cmd\":\"ocr\",\"reqId\":\"r\",\"crop\":[0,0,1,1]}", {"ocr: bad args"}},
      {"{\"cmd\":\"ocr\",\"reqId\":\"r\",\"crop\":{\"x\":0,\"y\":0,\"w\":1}}", {"ocr: bad args"}},
      {"{\"cmd\":\"ocr\",\"reqId\":\"r\",\"crop\":{\"x\":\"0\",\"y\":0,\"w\":1,\"h\":1}}",
       {"ocr: bad args"}},
      {"{\"cmd\":\"ocr\",\"reqId\":\"r\",\"crop\":{\"x\":0,\"y\":0,\"w\":1,\"h\":null}}",
       {"ocr: bad args"}},
      // Well-formed requests reach the OCR request, which finds no call followed.
      {"{\"cmd\":\"ocr\",\"reqId\":\"r\",\"crop\":{\"x\":0,\"y\":0,\"w\":1,\"h\":1,\"z\":9}}",
       {"ocr: no active call"}},
      {"{\"cmd\":\"ocr\",\"reqId\":\"r\",\"crop\":{\"x\":true,\"y\":false,\"w\":1.5,\"h\":-2}}",
       {"ocr: no active call"}},
      {"{\"cmd\":\"stop-capture\"}", {}},
      {"{\"cmd\":\"stop-capture\"}\r", {}},
  };
  for (const auto& c : cases) {
    FakeSightline fake;
    auto& out = fake.output;
    sightline::processLine(c.line, fake.sightline.commands);
    std::vector<std::string> errors;
    for (const auto& event : out.events()) {
      EXPECT_EQ(event["event"], "error") << c.line;
      EXPECT_EQ(event.size(), 2u) << c.line;
      errors.push_back(event.value("msg", ""));
    }
    EXPECT_EQ(errors, c.errors) << c.line;
    EXPECT_EQ(out.stderrText(), "") << c.line;
  }
}

TEST(HandleCommand, BadStartCaptureLeavesTheHeldCaptureAlone) {
  FakeSightline fake;
  auto& commands = fake.sightline.commands;
  sightline::processLine("{\"cmd\":\"start-capture\",\"windowId\":7}", commands);
  const auto held = fake.sightline.calls.snapshot().capture;
  ASSERT_NE(held, nullptr);
  sightline::processLine("{\"cmd\":\"start-capture\",\"windowId\":\"7\"}", commands);
  EXPECT_EQ(fake.sightline.calls.snapshot().capture, held);
  sightline::processLine("{\"cmd\":\"stop-capture\"}", commands);
  EXPECT_EQ(fake.sightline.calls.snapshot().capture, nullptr);
}

TEST(NarrowWindowId, IsDefinedForEveryNumber) {
  struct NarrowCase {
    json value;
    uint32_t id;
  };
  const NarrowCase cases[] = {
      {42, 42},
      {42.9, 42},
      {0.99, 0},
      {-0.5, 0},
      {-1, 0},
      {-1e300, 0},
      {4294967295u, 4294967295u},
      {4294967295.7, 4294967295u},
      {4294967296u, 4294967295u},
      {json::parse("18446744073709551616"), 4294967295u},
      {1e300, 4294967295u},
      {true, 1},
      {false, 0},
      {std::numeric_limits<double>::quiet_NaN(), 0},
      {-std::numeric_limits<double>::infinity(), 0},
      {std::numeric_limits<double>::infinity(), 4294967295u},
  };
  for (const auto& c : cases) EXPECT_EQ(narrowWindowId(c.value), c.id) << c.value.dump();
}

}  // namespace
