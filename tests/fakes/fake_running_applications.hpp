#pragma once

#include <map>

#include "earshot/platform/running_applications.hpp"

namespace fakes {

// Running applications by pid, as the test sets them.
class FakeRunningApplications final : public earshot::RunningApplications {
 public:
  std::map<std::int32_t, earshot::RunningApplication> applications;

  std::optional<earshot::RunningApplication> application(std::int32_t pid) override {
    const auto it = applications.find(pid);
    if (it == applications.end()) return std::nullopt;
    return it->second;
  }
};

}  // namespace fakes
