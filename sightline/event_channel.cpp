#include "sightline/event_channel.hpp"

#include <optional>
#include <string>

#include "common/json_line.hpp"
#include "sightline/process_ending.hpp"

namespace sightline {

void EventChannel::emit(const nlohmann::json& event) {
  const std::optional<std::string> line = common::toJsonLine(event);
  if (!line) return;
  if (!stdoutLines_.writeLine(*line)) endAtEndOfInput();
}

void EventChannel::emitError(std::string_view message) {
  emit({{"event", "error"}, {"msg", message}});
}

void EventChannel::stderrLine(std::string_view text) {
  std::string line(text);
  line += '\n';
  common::writeAll(diagnosticFd_, line);
}

void EventChannel::log(std::string_view text) {
  if (debugMode_) stderrLine(text);
}

}  // namespace sightline
