#pragma once

#include <map>
#include <string>

#include "earshot/platform/running_applications.hpp"

namespace fakes {

// Running applications by pid, as the test sets them.
class FakeRunningApplications final : public earshot::RunningApplications {
 public:
  std::map<std::int32_t, std::string> names;

  std::optional<std::string> localizedName(std::int32_t pid) override {
    const auto it = names.find(pid);
    if (it == names.end()) return std::nullopt;
    return it->second;
  }
};

}  // namespace fakes
