#include "earshot/event_output.hpp"

#include <nlohmann/json.hpp>

#include "common/json_line.hpp"

namespace earshot {
namespace {

std::FILE* eventStream = stdout;
std::FILE* diagnosticStream = stderr;

}  // namespace

void emit(const EventFields& fields) {
  nlohmann::json object = nlohmann::json::object();
  for (const auto& [key, value] : fields) object[key] = value;
  const std::optional<std::string> line = common::toJsonLine(object);
  if (!line) return;
  std::fwrite(line->data(), 1, line->size(), eventStream);
  std::fflush(eventStream);
}

void writeDiagnosticLine(std::string_view line) {
  std::string text(line);
  text += '\n';
  std::fwrite(text.data(), 1, text.size(), diagnosticStream);
  std::fflush(diagnosticStream);
}

void setOutputStreams(std::FILE* events, std::FILE* diagnostics) {
  eventStream = events;
  diagnosticStream = diagnostics;
}

}  // namespace earshot
