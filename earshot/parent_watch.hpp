#pragma once

#include <chrono>
#include <cstdint>
#include <vector>

#include "earshot/platform/process_table.hpp"

namespace earshot {

// Ends earshot's life with its host's. Nobody reads earshot's events once the host is gone, and
// an orphan that keeps asking the sound server every two seconds only costs power, so earshot
// watches:
// - the process that started it (its parent at start-up), and
// - the host named by HOST_PID when that host is one of its ancestors at start-up. A host that
//   starts earshot through a shell that stays (`sh -c 'earshot app 4242; echo done'`) has the
//   shell as earshot's parent; the shell outlives a crashed host, the host's end is what counts.
// A HOST_PID that runs but is not an ancestor (a pid passed only to be left out of the reports,
// or one reused by another program) is not watched.
//
// Processes are watched through pidfds (Linux 5.3 and later), which become readable when the
// whole process has ended, not merely the thread that started earshot.
class ParentWatch {
 public:
  using Clock = std::chrono::steady_clock;

  // Opens the watch. ended() is true at once when the parent ended before earshot got going
  // (earshot's parent is init, or changed while the watch was opened) or when HOST_PID names a
  // process that no longer runs.
  ParentWatch(std::int32_t hostPid, ProcessTable& processTable);
  ~ParentWatch();
  ParentWatch(const ParentWatch&) = delete;
  ParentWatch& operator=(const ParentWatch&) = delete;

  bool ended() const { return ended_; }

  // Blocks until `deadline` or until a watched process ends, whichever comes first; false when a
  // watched process has ended.
  bool waitUntil(Clock::time_point deadline);

 private:
  void watch(std::int32_t pid);

  std::vector<int> pidfds_;
  bool ended_ = false;
};

}  // namespace earshot
