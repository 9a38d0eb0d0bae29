#include "common/json_line.hpp"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <string_view>

#include "common/utf8.hpp"

namespace common {
namespace {

bool isValidUtf8(std::string_view s) {
  while (!s.empty()) {
    const size_t length = utf8SequenceLength(s);
    if (length == 0) return false;
    s.remove_prefix(length);
  }
  return true;
}

bool writeString(std::string& out, std::string_view s) {
  if (!isValidUtf8(s)) return false;
  out += '"';
  for (const char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '/': out += "\\/"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) {
          static constexpr char hex[] = "0123456789abcdef";
          out += "\\u00";
          out += hex[c >> 4];
          out += hex[c & 0x0F];
        } else {
          out += ch;
        }
    }
  }
  out += '"';
  return true;
}

template <class Number>
void writeNumber(std::string& out, Number n) {
  char buf[32];
  const auto result = std::to_chars(buf, buf + sizeof buf, n);
  out.append(buf, result.ptr);
}

bool writeValue(std::string& out, const nlohmann::json& v) {
  using Type = nlohmann::json::value_t;
  switch (v.type()) {
    case Type::null: out += "null"; return true;
    case Type::boolean: out += v.get<bool>() ? "true" : "false"; return true;
    case Type::number_integer: writeNumber(out, v.get<int64_t>()); return true;
    case Type::number_unsigned: writeNumber(out, v.get<uint64_t>()); return true;
    case Type::number_float: {
      const double d = v.get<double>();
      if (!std::isfinite(d)) return false;
      writeNumber(out, d);
      return true;
    }
    case Type::string: return writeString(out, v.get_ref<const std::string&>());
    case Type::array: {
      out += '[';
      bool first = true;
      for (const auto& element : v) {
        if (!first) out += ',';
        first = false;
        if (!writeValue(out, element)) return false;
      }
      out += ']';
      return true;
    }
    case Type::object: {
      out += '{';
      bool first = true;
      for (const auto& [key, element] : v.items()) {
        if (!first) out += ',';
        first = false;
        if (!writeString(out, key)) return false;
        out += ':';
        if (!writeValue(out, element)) return false;
      }
      out += '}';
      return true;
    }
    case Type::binary:
    case Type::discarded:
      return false;
  }
  return false;
}

}  // namespace

std::optional<std::string> toJsonLine(const nlohmann::json& value) {
  std::string out;
  if (!writeValue(out, value)) return std::nullopt;
  out += '\n';
  return out;
}

}  // namespace common
