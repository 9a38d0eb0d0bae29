#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace earshot {

// A running application as a desktop shows it. Either text may be empty when the application
// has none.
struct RunningApplication {
  std::string bundleId;       // the application's id
  std::string localizedName;  // its display name, in the user's language where there is one
  bool operator==(const RunningApplication&) const = default;
};

// The user's running applications, as a desktop shows them.
class RunningApplications {
 public:
  virtual ~RunningApplications() = default;

  // The application that the process belongs to; absent when the process is not part of one.
  virtual std::optional<RunningApplication> application(std::int32_t pid) = 0;
};

}  // namespace earshot
