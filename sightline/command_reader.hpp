#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace sightline {

class CommandDispatcher;

// Collects bytes from standard input and hands out whole lines (without their line feed). An
// unfinished line stays until its line feed arrives. A line longer than `maxLineBytes` is no
// command: it is dropped up to its line feed without being kept, so the buffer never holds much
// more than that.
class LineBuffer {
 public:
  static constexpr size_t maxLineBytes = 1024 * 1024;

  void append(std::string_view bytes);
  std::optional<std::string> nextLine();

  // Bytes held: the unfinished line and lines not yet handed out.
  size_t bufferedBytes() const { return bytes_.size() - start_; }

 private:
  std::string bytes_;
  size_t start_ = 0;    // first byte not yet handed out
  size_t scanned_ = 0;  // bytes before this offset hold no line feed
  bool discarding_ = false;  // inside an over-long line: drop bytes up to its line feed
};

// Handles one input line: skips it when empty, drops it silently unless it is a JSON object,
// and otherwise runs it as a command.
void processLine(std::string_view line, CommandDispatcher& dispatcher);

// Starts the command reader on its own thread and returns. The reader blocks on `fd`, runs each
// command on its thread in arrival order, and ends the process with status 0 at end of input.
// The dispatcher must live as long as the process.
void startStdinReader(int fd, CommandDispatcher& dispatcher);

}  // namespace sightline
