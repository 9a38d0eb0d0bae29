#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace earshot {

// What the command line sets: up to two positional arguments, further ones ignored.
struct Arguments {
  std::string excludeArg;   // the exclusion filter, lower-cased; "" for none
  std::int32_t hostPid = -1;  // the host's process id; -1 when not given or not valid
  bool debugMode = false;     // the filter is "debug" in any letter case
};

// Reads the positional arguments (the program name excluded): the exclusion filter and debug mode
// from the first, the host's process id from the second.
Arguments parseArguments(const std::vector<std::string>& arguments);

// Reads a signed 32-bit decimal integer: an optional single sign and one or more ASCII digits,
// nothing else, within range. Returns -1 for any other text.
std::int32_t parseHostPid(std::string_view text);

}  // namespace earshot
