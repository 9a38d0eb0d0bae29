#pragma once

#include <map>

#include "earshot/platform/process_table.hpp"

namespace fakes {

// A process table of scripted parent links; a pid without a link can't be looked up.
class FakeProcessTable final : public earshot::ProcessTable {
 public:
  std::map<std::int32_t, std::int32_t> parents;

  std::optional<std::int32_t> parentPid(std::int32_t pid) override {
    const auto it = parents.find(pid);
    if (it == parents.end()) return std::nullopt;
    return it->second;
  }

  // Links a chain child -> ... -> top: pid top+n has parent top+n-1, down to `top`.
  void addChain(std::int32_t top, int generations) {
    for (int i = 1; i <= generations; ++i) parents[top + i] = top + i - 1;
  }
};

}  // namespace fakes
