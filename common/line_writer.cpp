#include "common/line_writer.hpp"

#include <cerrno>
#include <string>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

namespace common {
namespace {

// A second open file description of the pipe at `fd`, in non-blocking mode. O_NONBLOCK belongs to
// the description, so setting it on `fd` itself would change it for every process sharing it (a
// terminal or a parent's pipe); a description of our own changes nothing for them. -1 when `fd`
// is no pipe or cannot be opened again.
int nonBlockingDescriptionOf(int fd) {
  struct stat info;
  if (::fstat(fd, &info) != 0 || !S_ISFIFO(info.st_mode)) return -1;
  const std::string path = "/proc/self/fd/" + std::to_string(fd);
  return ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
}

// Waits until `fd` takes bytes again. False when `watchFd` hung up first.
bool waitForRoom(int fd, int watchFd) {
  for (;;) {
    // POLLRDHUP reports a socket peer that shut down its sending side; a pipe whose writers are
    // gone reports POLLHUP, which poll always returns.
    pollfd fds[2] = {{fd, POLLOUT, 0}, {watchFd, POLLRDHUP, 0}};
    const int ready = ::poll(fds, 2, -1);
    if (ready < 0) {
      if (errno == EINTR) continue;
      return true;  // let the write report what is wrong
    }
    if (fds[1].revents & (POLLHUP | POLLRDHUP | POLLERR)) return false;
    if (fds[0].revents != 0) return true;
  }
}

}  // namespace

WriteOutcome writeAllWatching(int fd, std::string_view bytes, int watchFd) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        if (!waitForRoom(fd, watchFd)) return WriteOutcome::watchHungUp;
        continue;
      }
      return WriteOutcome::failed;
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return WriteOutcome::written;
}

void writeAll(int fd, std::string_view bytes) { writeAllWatching(fd, bytes, -1); }

LineWriter::LineWriter(int fd, int watchFd)
    : fd_(fd), writeFd_([&] {
        const int own = watchFd >= 0 ? nonBlockingDescriptionOf(fd) : -1;
        return own >= 0 ? own : fd;
      }()),
      watchFd_(watchFd) {}

LineWriter::~LineWriter() {
  if (writeFd_ != fd_) ::close(writeFd_);
}

bool LineWriter::writeLine(std::string_view line) {
  std::lock_guard lock(lock_);
  return writeAllWatching(writeFd_, line, watchFd_) != WriteOutcome::watchHungUp;
}

}  // namespace common
