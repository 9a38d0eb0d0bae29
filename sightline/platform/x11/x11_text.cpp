#include "sightline/platform/x11/x11_text.hpp"

#include "common/utf8.hpp"

namespace sightline {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD
constexpr char kEscape = '\x1b';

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

std::string compoundTextToUtf8(std::string_view bytes) {
  enum class Set { Latin1, Other } right = Set::Latin1;
  bool utf8 = false;
  std::string out;
  std::string utf8Segment;
  size_t i = 0;
  while (i < bytes.size()) {
    if (bytes[i] == kEscape) {
      // An escape sequence: intermediate bytes 0x20-0x2F, then one final byte 0x30-0x7E.
      size_t end = i + 1;
      while (end < bytes.size() && bytes[end] >= 0x20 && bytes[end] <= 0x2F) ++end;
      const std::string_view sequence = bytes.substr(i, end + 1 - i);
      if (utf8) {
        out += repairUtf8(utf8Segment);
        utf8Segment.clear();
      }
      utf8 = sequence == "\x1b%G";
      if (sequence == "\x1b-A") {
        right = Set::Latin1;
      } else if (sequence.size() > 1 && (sequence[1] == '-' || sequence[1] == '$')) {
        right = Set::Other;  // another 96-set or a multi-byte set: not decoded
      }
      i = end + 1;
      continue;
    }
    const auto byte = static_cast<unsigned char>(bytes[i]);
    if (utf8) {
      utf8Segment.push_back(bytes[i]);
    } else if (byte < 0x80 || right == Set::Latin1) {
      appendLatin1(out, byte);
    } else {
      out += kReplacement;
    }
    ++i;
  }
  if (utf8) out += repairUtf8(utf8Segment);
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
