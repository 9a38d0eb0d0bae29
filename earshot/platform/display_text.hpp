#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace earshot {

// Application names and ids are at most this long once made fit for an event.
inline constexpr std::size_t displayTextLimit = 256;

// Text from outside (a desktop entry, a file name, a sound server's property) made fit for an
// event: each byte that is not part of well-formed UTF-8 becomes U+FFFD, and the text is cut at a
// character boundary to at most `maxBytes` bytes.
std::string displayText(std::string_view text, std::size_t maxBytes = displayTextLimit);

}  // namespace earshot
