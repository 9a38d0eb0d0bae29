#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/child_process.hpp"
#include "support/pulse_server.hpp"

namespace earshot_test {

// One tick period plus room for a loaded machine.
inline constexpr std::chrono::seconds withinOneTick{3};

inline nlohmann::json micActive(const std::string& name, const std::string& id) {
  return {{"event", "active"}, {"app", name}, {"source", "mic"}, {"bundleId", id}};
}
inline const nlohmann::json inactive = {{"event", "inactive"}};

// The built earshot program talking to the server, its "ready" line read. `environment` entries
// come before the server's and so win over them.
inline std::unique_ptr<testsupport::ChildProcess> startEarshot(
    const testsupport::PulseServer& server, const std::vector<std::string>& arguments = {},
    const std::vector<std::string>& environment = {}) {
  std::vector<std::string> env = environment;
  const std::vector<std::string> serverEnvironment = server.environment();
  env.insert(env.end(), serverEnvironment.begin(), serverEnvironment.end());
  auto earshot = std::make_unique<testsupport::ChildProcess>(
      testsupport::builtProgram("earshot/earshot"), arguments, env);
  EXPECT_EQ(earshot->readLine(std::chrono::seconds(5)), R"({"event":"ready"})");
  return earshot;
}

inline std::optional<nlohmann::json> nextEvent(testsupport::ChildProcess& earshot,
                                               std::chrono::milliseconds timeout) {
  const auto line = earshot.readLine(timeout);
  if (!line) return std::nullopt;
  return nlohmann::json::parse(*line);
}

// How many times `piece` occurs in `text`.
inline std::size_t countOf(const std::string& text, const std::string& piece) {
  std::size_t count = 0;
  for (std::size_t at = text.find(piece); at != std::string::npos;
       at = text.find(piece, at + piece.size())) {
    ++count;
  }
  return count;
}

}  // namespace earshot_test
