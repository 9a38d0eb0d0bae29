#include "sightline/command_dispatch.hpp"

#include <cmath>
#include <limits>
#include <optional>
#include <string>

#include "sightline/call_state.hpp"
#include "sightline/capture/capture_controller.hpp"
#include "sightline/event_channel.hpp"
#include "sightline/ocr/ocr_request.hpp"

namespace sightline {
namespace {

// A JSON number as a double, with booleans counting as 1 and 0; none for anything else.
std::optional<double> numberValue(const nlohmann::json& object, const char* name) {
  const auto member = object.find(name);
  if (member == object.end()) return std::nullopt;
  if (member->is_boolean()) return member->get<bool>() ? 1.0 : 0.0;
  if (member->is_number()) return member->get<double>();
  return std::nullopt;
}

}  // namespace

void CommandDispatcher::startCapture(const nlohmann::json& command) {
  const auto member = command.find("windowId");
  if (member == command.end() || !(member->is_number() || member->is_boolean())) {
    events_.emitError("start-capture: missing windowId");
    return;
  }
  calls_.replaceCapture(
      std::make_shared<CaptureController>(screenCapture_, events_, captureStarts_),
      narrowWindowId(*member));
}

void CommandDispatcher::ocr(const nlohmann::json& command) {
  const auto reqId = command.find("reqId");
  const auto crop = command.find("crop");
  if (reqId == command.end() || !reqId->is_string() || crop == command.end() ||
      !crop->is_object()) {
    events_.emitError("ocr: bad args");
    return;
  }
  const auto x = numberValue(*crop, "x");
  const auto y = numberValue(*crop, "y");
  const auto w = numberValue(*crop, "w");
  const auto h = numberValue(*crop, "h");
  if (!x || !y || !w || !h) {
    events_.emitError("ocr: bad args");
    return;
  }
  ocr_.runOCR(reqId->get<std::string>(), Rect{*x, *y, *w, *h});
}

uint32_t narrowWindowId(const nlohmann::json& number) {
  constexpr uint32_t max = std::numeric_limits<uint32_t>::max();
  if (number.is_boolean()) return number.get<bool>() ? 1 : 0;
  if (number.is_number_unsigned()) {
    const uint64_t value = number.get<uint64_t>();
    return value > max ? max : static_cast<uint32_t>(value);
  }
  if (number.is_number_integer()) {
    const int64_t value = number.get<int64_t>();
    if (value < 0) return 0;
    return value > max ? max : static_cast<uint32_t>(value);
  }
  const double value = std::trunc(number.get<double>());
  if (std::isnan(value) || value < 0) return 0;
  if (value > static_cast<double>(max)) return max;
  return static_cast<uint32_t>(value);
}

void CommandDispatcher::handleCommand(const nlohmann::json& command) {
  if (command.empty()) return;
  const auto cmd = command.find("cmd");
  if (cmd == command.end() || !cmd->is_string()) return;
  const std::string& name = cmd->get_ref<const std::string&>();
  if (name == "start-capture") {
    startCapture(command);
  } else if (name == "stop-capture") {
    calls_.releaseCapture();
  } else if (name == "ocr") {
    ocr(command);
  } else {
    events_.emitError("unknown cmd: " + name);
  }
}

}  // namespace sightline
