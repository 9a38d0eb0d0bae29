#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace earshot {

// The user's running applications, as a desktop shows them.
class RunningApplications {
 public:
  virtual ~RunningApplications() = default;

  // The display name of the application that the process belongs to; absent when the process
  // is not part of an application or the application has no name.
  virtual std::optional<std::string> localizedName(std::int32_t pid) = 0;
};

}  // namespace earshot
