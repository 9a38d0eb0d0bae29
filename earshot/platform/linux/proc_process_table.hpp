#pragma once

#include <string>

#include "earshot/platform/process_table.hpp"

namespace earshot::linux_platform {

// Parents from /proc/PID/stat.
class ProcProcessTable final : public ProcessTable {
 public:
  explicit ProcProcessTable(std::string procRoot = "/proc") : procRoot_(std::move(procRoot)) {}
  std::optional<std::int32_t> parentPid(std::int32_t pid) override;

 private:
  std::string procRoot_;
};

// The parent pid in the text of a /proc/PID/stat file: the fourth field, read after the last
// ")" because the command name in the second field may hold spaces and parentheses.
std::optional<std::int32_t> parentPidFromStat(const std::string& stat);

}  // namespace earshot::linux_platform
