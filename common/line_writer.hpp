#pragma once

#include <mutex>
#include <string_view>

namespace common {

// Hands all bytes to the descriptor: a short write is completed, an interrupted one retried, and a
// descriptor in non-blocking mode (set by whoever handed it to us) is waited on until it takes
// more, so a line is never cut short or lost. Other write errors are not reported; a closed pipe
// ends the process through SIGPIPE.
void writeAll(int fd, std::string_view bytes);

enum class WriteOutcome {
  written,      // every byte was handed over
  failed,       // the descriptor refused the bytes (for example a closed pipe with SIGPIPE ignored)
  watchHungUp,  // the watched descriptor's other end went away while the write waited for room
};

// `writeAll` that, while it waits for room, also watches `watchFd`: once the writer of that pipe
// (or the peer of that socket) is gone, it stops waiting, with the line unfinished. A negative
// `watchFd` is not watched.
WriteOutcome writeAllWatching(int fd, std::string_view bytes, int watchFd);

// Writes whole lines to one descriptor. A line goes out under the writer's lock, in one write
// request when the descriptor takes it, so lines written from several threads at once never mix.
//
// With a `watchFd`, a write never blocks in the kernel: a pipe is written through a non-blocking
// description of its own (the one that was handed over keeps its flags, which its other holders
// share), and a wait for room ends when `watchFd` hangs up.
class LineWriter {
 public:
  explicit LineWriter(int fd, int watchFd = -1);
  ~LineWriter();
  LineWriter(const LineWriter&) = delete;
  LineWriter& operator=(const LineWriter&) = delete;

  // `line` carries its own line feed. False when `watchFd` hung up before the line was out.
  bool writeLine(std::string_view line);

 private:
  std::mutex lock_;
  const int fd_;
  const int writeFd_;  // fd_, or a non-blocking description of the same pipe
  const int watchFd_;
};

}  // namespace common
