#pragma once

#include <optional>
#include <string>
#include <utility>

namespace sightline {

// The outcome of a synchronous platform call: a value, or the platform's description of why
// there is none. The description is what the error events quote.
template <class T>
class PlatformResult {
 public:
  static PlatformResult success(T value) { return PlatformResult(std::move(value), {}); }
  static PlatformResult failure(std::string description) {
    return PlatformResult(std::nullopt, std::move(description));
  }

  bool ok() const { return value_.has_value(); }
  explicit operator bool() const { return ok(); }
  T& value() { return *value_; }
  const T& value() const { return *value_; }
  T* operator->() { return &*value_; }
  const T* operator->() const { return &*value_; }
  const std::string& error() const { return error_; }

 private:
  PlatformResult(std::optional<T> value, std::string error)
      : value_(std::move(value)), error_(std::move(error)) {}
  std::optional<T> value_;
  std::string error_;
};

// For calls that succeed or fail but carry no value.
struct Done {};

}  // namespace sightline
