#include "earshot/event_output.hpp"

#include <optional>

#include <nlohmann/json.hpp>

#include "common/json_line.hpp"

namespace earshot {

void EventOutput::emit(const EventFields& fields) {
  nlohmann::json object = nlohmann::json::object();
  for (const auto& [key, value] : fields) object[key] = value;
  const std::optional<std::string> line = common::toJsonLine(object);
  if (!line) return;
  events_.writeLine(*line);
}

void EventOutput::writeDiagnosticLine(std::string_view line) {
  std::string text(line);
  text += '\n';
  common::writeAll(diagnosticFd_, text);
}

}  // namespace earshot
