#include "sightline/platform/x11/x11_text.hpp"

#include "common/utf8.hpp"

namespace sightline {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD

void appendLatin1(std::string& out, unsigned char byte) {
  if (byte < 0x80) {
    out.push_back(static_cast<char>(byte));
  } else {
    out.push_back(static_cast<char>(0xC0 | (byte >> 6)));
    out.push_back(static_cast<char>(0x80 | (byte & 0x3F)));
  }
}

}  // namespace

std::string repairUtf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  while (!bytes.empty()) {
    const size_t length = common::utf8SequenceLength(bytes);
    if (length == 0) {
      out += kReplacement;
      bytes.remove_prefix(1);
    } else {
      out += bytes.substr(0, length);
      bytes.remove_prefix(length);
    }
  }
  return out;
}

std::string latin1ToUtf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (char c : bytes) appendLatin1(out, static_cast<unsigned char>(c));
  return out;
}

std::string decodeTextProperty(std::string_view bytes, TextEncoding encoding) {
  while (!bytes.empty() && bytes.back() == '\0') bytes.remove_suffix(1);
  switch (encoding) {
    case TextEncoding::Utf8:
      return repairUtf8(bytes);
    case TextEncoding::Latin1:
      return latin1ToUtf8(bytes);
    case TextEncoding::CompoundText:
      return compoundTextToUtf8(bytes);
  }
  return {};
}

}  // namespace sightline
