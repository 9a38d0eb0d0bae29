#include "earshot/platform/pulse/recording_rules.hpp"

#include <gtest/gtest.h>

namespace {

using namespace earshot::pulse;

RecordingFacts recorderFacts() {
  RecordingFacts facts;
  facts.stream = {{"application.id", "org.example.Rec"}, {"media.name", "capture"}};
  facts.client = {{"application.name", "Recorder"}, {"application.process.id", "4321"}};
  facts.sourceKnown = true;
  return facts;
}

TEST(RecordingRulesTest, WhichStreamsCountAsRunningInput) {
  const struct {
    const char* why;
    void (*change)(RecordingFacts&);
    bool counts;
  } cases[] = {
      {"an uncorked stream from a real source", [](RecordingFacts&) {}, true},
      {"corked", [](RecordingFacts& f) { f.corked = true; }, false},
      {"from a sink's monitor", [](RecordingFacts& f) { f.sourceIsMonitor = true; }, false},
      {"from a source the server doesn't list", [](RecordingFacts& f) { f.sourceKnown = false; },
       false},
      {"peak-detect resampling", [](RecordingFacts& f) { f.resampleMethod = "peaks"; }, false},
      {"stream.monitor", [](RecordingFacts& f) { f.stream["stream.monitor"] = "true"; }, false},
      {"resample.peaks on the client",
       [](RecordingFacts& f) { f.client["resample.peaks"] = "1"; }, false},
      {"a level meter's name", [](RecordingFacts& f) { f.stream["media.name"] = "Peak detect"; },
       false},
      {"a false stream.monitor", [](RecordingFacts& f) { f.stream["stream.monitor"] = "false"; },
       true},
      {"pavucontrol",
       [](RecordingFacts& f) { f.stream["application.id"] = "org.PulseAudio.pavucontrol"; },
       false},
      {"GNOME volume control by name",
       [](RecordingFacts& f) {
         f.stream.erase("application.id");
         f.client["application.name"] = "GNOME Settings";
       },
       false},
      {"a mixer id on the client is outweighed by the stream's own id",
       [](RecordingFacts& f) { f.client["application.id"] = "org.kde.kmix"; }, true},
      {"KDE volume control",
       [](RecordingFacts& f) { f.stream["application.id"] = "org.kde.plasma-pa"; }, false},
  };
  for (const auto& c : cases) {
    RecordingFacts facts = recorderFacts();
    c.change(facts);
    EXPECT_EQ(countsAsRunningInput(facts), c.counts) << c.why;
  }
}

TEST(RecordingRulesTest, AppIdPrefersThePortalAndPropertiesFallBackToTheClient) {
  RecordingFacts facts = recorderFacts();
  EXPECT_EQ(recordingAppId(facts), "org.example.Rec");
  facts.client["pipewire.access.portal.app_id"] = "org.flatpak.App";
  EXPECT_EQ(recordingAppId(facts), "org.flatpak.App");
  facts = {};
  EXPECT_EQ(recordingAppId(facts), "");
  facts.client["application.id"] = "org.from.Client";
  EXPECT_EQ(recordingAppId(facts), "org.from.Client");
}

TEST(RecordingRulesTest, DeclaredPidMustBeAPositiveNumber) {
  const struct {
    const char* text;
    std::optional<std::int32_t> pid;
  } cases[] = {{"4321", 4321}, {"0", std::nullopt},   {"-3", std::nullopt},
               {"12x", std::nullopt}, {"", std::nullopt}, {"99999999999", std::nullopt}};
  for (const auto& c : cases) {
    RecordingFacts facts;
    facts.stream["application.process.id"] = c.text;
    EXPECT_EQ(declaredProcessId(facts), c.pid) << c.text;
  }
  EXPECT_EQ(declaredProcessId(recorderFacts()), 4321) << "from the client";
}

TEST(RecordingRulesTest, VerifiedPidOnlyWhereTheServerVouchesForIt) {
  constexpr std::int32_t ownPid = 500;
  const Properties pulseAudioOwn = {{"application.name", "earshot"}};
  const Properties pipeWirePulseOwn = {{"pipewire.sec.pid", "77"}};  // the pulse server's pid
  const Properties truthfulOwn = {{"pipewire.sec.pid", "500"}};
  const struct {
    const char* why;
    Properties own;
    Properties client;
    Properties stream;
    std::optional<std::int32_t> verified;
  } cases[] = {
      {"PulseAudio states no pids: a client's own claim is no proof", pulseAudioOwn,
       {{"pipewire.sec.pid", "4321"}}, {}, std::nullopt},
      {"a native PipeWire client", pipeWirePulseOwn, {{"pipewire.sec.pid", "4321"}}, {}, 4321},
      {"a pulse client of PipeWire gets the pulse server's pid", pipeWirePulseOwn,
       {{"pipewire.sec.pid", "77"}}, {}, std::nullopt},
      {"a server that states every client's own pid", truthfulOwn, {{"pipewire.sec.pid", "77"}},
       {}, 77},
      {"the stream's value is the client's word", pipeWirePulseOwn, {},
       {{"pipewire.sec.pid", "4321"}}, std::nullopt},
      {"not a pid", pipeWirePulseOwn, {{"pipewire.sec.pid", "x"}}, {}, std::nullopt},
  };
  for (const auto& c : cases) {
    RecordingFacts facts;
    facts.client = c.client;
    facts.stream = c.stream;
    EXPECT_EQ(verifiedProcessId(facts, pidVerification(c.own, ownPid)), c.verified) << c.why;
  }
}

}  // namespace
