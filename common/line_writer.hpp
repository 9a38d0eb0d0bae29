#pragma once

#include <mutex>
#include <string_view>

namespace common {

// Hands all bytes to the descriptor: a short write is completed and an interrupted one retried.
// Other write errors are not reported; a closed pipe ends the process through SIGPIPE.
void writeAll(int fd, std::string_view bytes);

// Writes whole lines to one descriptor. A line goes out in one write request under the writer's
// lock, so lines written from several threads at once never mix.
class LineWriter {
 public:
  explicit LineWriter(int fd) : fd_(fd) {}
  LineWriter(const LineWriter&) = delete;
  LineWriter& operator=(const LineWriter&) = delete;

  // `line` carries its own line feed.
  void writeLine(std::string_view line);

 private:
  std::mutex lock_;
  const int fd_;
};

}  // namespace common
