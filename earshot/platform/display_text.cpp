#include "earshot/platform/display_text.hpp"

#include "common/utf8.hpp"

namespace earshot {

std::string displayText(std::string_view text, std::size_t maxBytes) {
  constexpr std::string_view replacement = "\xEF\xBF\xBD";  // U+FFFD
  std::string out;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t length = common::utf8SequenceLength(text.substr(at));
    const std::string_view character =
        length > 0 ? text.substr(at, length) : replacement;
    if (out.size() + character.size() > maxBytes) break;
    out += character;
    at += length > 0 ? length : 1;
  }
  return out;
}

}  // namespace earshot
