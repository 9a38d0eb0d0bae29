#include "earshot/arguments.hpp"

#include <limits>

#include "common/unicode_lower.hpp"

namespace earshot {

std::int32_t parseHostPid(std::string_view text) {
  constexpr std::int32_t invalid = -1;
  size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  if (i == text.size()) return invalid;
  std::int32_t value = 0;
  for (; i < text.size(); ++i) {
    const char c = text[i];
    if (c < '0' || c > '9') return invalid;
    const int digit = c - '0';
    // Accumulating toward the sign keeps -2147483648 representable.
    if (__builtin_mul_overflow(value, 10, &value)) return invalid;
    if (negative ? __builtin_sub_overflow(value, digit, &value)
                 : __builtin_add_overflow(value, digit, &value)) {
      return invalid;
    }
  }
  return value;
}

Arguments parseArguments(const std::vector<std::string>& arguments) {
  Arguments parsed;
  parsed.excludeArg = arguments.empty() ? "" : common::toLowerUnicode(arguments[0]);
  parsed.hostPid = arguments.size() < 2 ? -1 : parseHostPid(arguments[1]);
  parsed.debugMode = parsed.excludeArg == "debug";
  return parsed;
}

}  // namespace earshot
