#pragma once

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace common {

// Serialises a JSON value as one event line: compact, members in the value's own order, the
// solidus written as "\/", characters outside ASCII as raw UTF-8, control characters escaped,
// integers without a fraction, doubles in the shortest form that reads back to the same value,
// and a final line feed.
//
// Returns nothing when the value can't be written faithfully: a non-finite double, a string or
// key that is not valid UTF-8, or a binary value. Callers drop such an event.
std::optional<std::string> toJsonLine(const nlohmann::json& value);

}  // namespace common
