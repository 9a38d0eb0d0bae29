#include "earshot/platform/linux/proc_process_table.hpp"

#include <charconv>

#include "earshot/platform/linux/bounded_file.hpp"

namespace earshot::linux_platform {

std::optional<std::int32_t> parentPidFromStat(const std::string& stat) {
  const std::size_t close = stat.rfind(')');
  // After the name: a space, the one-letter state, a space, then the parent pid.
  if (close == std::string::npos || close + 4 >= stat.size()) return std::nullopt;
  const char* begin = stat.data() + close + 4;
  const char* end = stat.data() + stat.size();
  std::int32_t parent = 0;
  const auto [ptr, ec] = std::from_chars(begin, end, parent);
  if (ec != std::errc() || ptr == end || *ptr != ' ') return std::nullopt;
  return parent;
}

std::optional<std::int32_t> ProcProcessTable::parentPid(std::int32_t pid) {
  if (pid <= 0) return std::nullopt;
  const auto stat = readBoundedFile(procRoot_ + "/" + std::to_string(pid) + "/stat");
  if (!stat) return std::nullopt;
  return parentPidFromStat(*stat);
}

}  // namespace earshot::linux_platform
