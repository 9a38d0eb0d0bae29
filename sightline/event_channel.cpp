#include "sightline/event_channel.hpp"

#include <atomic>
#include <cerrno>
#include <string>

#include <unistd.h>

#include "common/json_line.hpp"
#include "sightline/globals.hpp"

namespace sightline {

std::mutex stdoutLock;

namespace {

std::atomic<int> eventDescriptor{STDOUT_FILENO};
std::atomic<int> diagnosticDescriptor{STDERR_FILENO};

// Hands all bytes to the descriptor: a short write is completed and an interrupted one retried.
// Other write errors are not reported; a closed pipe ends the process through SIGPIPE.
void writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
}

}  // namespace

void setOutputDescriptors(int eventFd, int diagnosticFd) {
  eventDescriptor = eventFd;
  diagnosticDescriptor = diagnosticFd;
}

void emit(const nlohmann::json& event) {
  const std::optional<std::string> line = common::toJsonLine(event);
  if (!line) return;
  std::lock_guard lock(stdoutLock);
  writeAll(eventDescriptor, *line);
}

void emitError(std::string_view message) {
  emit({{"event", "error"}, {"msg", message}});
}

void stderrLine(std::string_view text) {
  std::string line(text);
  line += '\n';
  writeAll(diagnosticDescriptor, line);
}

void log(std::string_view text) {
  if (debugMode) stderrLine(text);
}

}  // namespace sightline
