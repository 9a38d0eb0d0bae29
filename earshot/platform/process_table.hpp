#pragma once

#include <cstdint>
#include <optional>

namespace earshot {

// The operating system's process table.
class ProcessTable {
 public:
  virtual ~ProcessTable() = default;

  // The parent's process id; absent when the process can't be looked up (it has gone).
  virtual std::optional<std::int32_t> parentPid(std::int32_t pid) = 0;
};

}  // namespace earshot
