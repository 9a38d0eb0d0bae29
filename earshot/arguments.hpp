#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace earshot {

// Reads a signed 32-bit decimal integer: an optional single sign and one or more ASCII digits,
// nothing else, within range. Returns -1 for any other text.
std::int32_t parseHostPid(std::string_view text);

// Sets the start-up globals from the positional arguments (the program name excluded): the
// exclusion filter and debug mode from the first, the host's process id from the second, and
// the reporting state to inactive. Further arguments are ignored.
void applyArguments(const std::vector<std::string>& arguments);

}  // namespace earshot
