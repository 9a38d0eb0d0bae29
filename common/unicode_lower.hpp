#pragma once

#include <string>
#include <string_view>

namespace common {

// Lower-cases UTF-8 text with the full Unicode lower-case mapping (ICU's root-locale rules,
// which include the special cases that change a string's length). Bytes that are not valid
// UTF-8 come back as U+FFFD.
std::string toLowerUnicode(std::string_view text);

}  // namespace common
