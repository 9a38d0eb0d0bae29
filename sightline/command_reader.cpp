#include "sightline/command_reader.hpp"

#include <cerrno>
#include <functional>
#include <thread>

#include <unistd.h>

#include <nlohmann/json.hpp>

#include "sightline/command_dispatch.hpp"
#include "sightline/process_ending.hpp"

namespace sightline {

void LineBuffer::append(std::string_view bytes) {
  if (discarding_) {
    const size_t end = bytes.find('\n');
    if (end == std::string_view::npos) return;
    bytes.remove_prefix(end + 1);
    discarding_ = false;
  }
  // Drop what was handed out before growing, so a long run does not keep old lines.
  if (start_ > 0 && start_ >= bytes_.size() / 2) {
    bytes_.erase(0, start_);
    scanned_ -= start_;
    start_ = 0;
  }
  bytes_.append(bytes);
}

std::optional<std::string> LineBuffer::nextLine() {
  for (;;) {
    const size_t end = bytes_.find('\n', scanned_);
    if (end == std::string::npos) {
      if (bytes_.size() - start_ > maxLineBytes) {
        // The unfinished line is already too long: forget it and skip the rest of it as it comes.
        bytes_.clear();
        start_ = 0;
        scanned_ = 0;
        discarding_ = true;
      } else {
        scanned_ = bytes_.size();
      }
      return std::nullopt;
    }
    const size_t begin = start_;
    start_ = end + 1;
    scanned_ = start_;
    if (end - begin <= maxLineBytes) return bytes_.substr(begin, end - begin);
  }
}

void processLine(std::string_view line, CommandDispatcher& dispatcher) {
  if (line.empty()) return;
  const nlohmann::json command = nlohmann::json::parse(line, nullptr, /*allow_exceptions=*/false);
  if (!command.is_object()) return;
  dispatcher.handleCommand(command);
}

namespace {

[[noreturn]] void readCommands(int fd, CommandDispatcher& dispatcher) {
  LineBuffer buffer;
  char chunk[64 * 1024];
  for (;;) {
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    // End of input (or an input that can no longer be read) ends the process at once; a partial
    // line still in the buffer is never run.
    if (n <= 0) endAtEndOfInput();
    buffer.append(std::string_view(chunk, static_cast<size_t>(n)));
    while (std::optional<std::string> line = buffer.nextLine()) processLine(*line, dispatcher);
  }
}

}  // namespace

void startStdinReader(int fd, CommandDispatcher& dispatcher) {
  std::thread(readCommands, fd, std::ref(dispatcher)).detach();
}

}  // namespace sightline
