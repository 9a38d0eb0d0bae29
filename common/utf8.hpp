#pragma once

#include <cstddef>
#include <string_view>

namespace common {

// Length of the well-formed UTF-8 sequence at the start of `s`, or 0 when it is malformed or `s`
// is empty. Strict: no overlong forms, no surrogates, nothing above U+10FFFF.
size_t utf8SequenceLength(std::string_view s);

}  // namespace common
