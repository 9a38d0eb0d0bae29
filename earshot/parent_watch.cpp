#include "earshot/parent_watch.hpp"

#include <cerrno>
#include <ctime>

#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace earshot {
namespace {

// Far more generations than any launcher chain; the walk ends at a process that can't be looked
// up or at init.
constexpr int kMaxGenerations = 64;

bool isAncestor(std::int32_t candidate, std::int32_t parent, ProcessTable& processTable) {
  std::int32_t pid = parent;
  for (int generation = 0; generation < kMaxGenerations && pid > 1; ++generation) {
    if (pid == candidate) return true;
    const auto next = processTable.parentPid(pid);
    if (!next) return false;
    pid = *next;
  }
  return false;
}

bool hasEnded(int pidfd) {
  pollfd entry{pidfd, POLLIN, 0};
  return ::poll(&entry, 1, 0) > 0;
}

timespec toTimespec(ParentWatch::Clock::duration duration) {
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(duration);
  timespec at{};
  at.tv_sec = static_cast<time_t>(seconds.count());
  at.tv_nsec = static_cast<long>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(duration - seconds).count());
  return at;
}

}  // namespace

ParentWatch::ParentWatch(std::int32_t hostPid, ProcessTable& processTable) {
  const std::int32_t parent = ::getppid();
  // Handed to init already: the process that started earshot ended before earshot got going.
  // (A host that is itself pid 1, as in a container, names itself as HOST_PID.)
  if (parent == 1 && hostPid != 1) ended_ = true;
  // Pid 0 is a parent outside earshot's pid namespace; it and init are not watched.
  if (parent > 1) {
    watch(parent);
    // A parent that ended before its pidfd was open has already handed earshot to a reaper (and
    // its pid may since name another process).
    if (::getppid() != parent) ended_ = true;
  }
  if (hostPid > 0 && hostPid != parent) {
    // Opened before the ancestry is checked, so that the pidfd is known to name the ancestor.
    const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, hostPid, 0));
    if (pidfd < 0) {
      // The host ended before earshot started; any other failure leaves it unwatched.
      if (errno == ESRCH) ended_ = true;
    } else if (hasEnded(pidfd)) {
      ended_ = true;
      ::close(pidfd);
    } else if (isAncestor(hostPid, parent, processTable)) {
      pidfds_.push_back(pidfd);
    } else {
      ::close(pidfd);
    }
  }
  for (const int pidfd : pidfds_) {
    if (hasEnded(pidfd)) ended_ = true;
  }
}

ParentWatch::~ParentWatch() {
  for (const int pidfd : pidfds_) ::close(pidfd);
}

void ParentWatch::watch(std::int32_t pid) {
  const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (pidfd >= 0) {
    pidfds_.push_back(pidfd);
  } else if (errno == ESRCH) {
    ended_ = true;
  }
  // Without pidfds (a kernel before 5.3, or a sandbox that forbids them) earshot runs unwatched.
}

bool ParentWatch::waitUntil(Clock::time_point deadline) {
  std::vector<pollfd> entries;
  for (const int pidfd : pidfds_) entries.push_back({pidfd, POLLIN, 0});
  for (;;) {
    const auto left = deadline - Clock::now();
    if (left <= Clock::duration::zero()) return true;
    const timespec timeout = toTimespec(left);
    const int ready = ::ppoll(entries.data(), entries.size(), &timeout, nullptr);
    if (ready > 0) return false;
    if (ready < 0 && errno != EINTR) {
      // Not expected; sleep out the interval rather than spin.
      const timespec rest = toTimespec(left);
      ::nanosleep(&rest, nullptr);
      return true;
    }
  }
}

}  // namespace earshot
