#include "support/captured_output.hpp"

#include <sstream>

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

namespace testsupport {
namespace {

std::string readAll(int fd) {
  std::string text;
  char buf[4096];
  off_t offset = 0;
  for (;;) {
    const ssize_t n = ::pread(fd, buf, sizeof buf, offset);
    if (n <= 0) return text;
    text.append(buf, static_cast<size_t>(n));
    offset += n;
  }
}

}  // namespace

CapturedOutput::CapturedOutput()
    : stdoutFd_(::memfd_create("events", MFD_CLOEXEC)),
      stderrFd_(::memfd_create("diagnostics", MFD_CLOEXEC)) {}

CapturedOutput::~CapturedOutput() {
  ::close(stdoutFd_);
  ::close(stderrFd_);
}

std::string CapturedOutput::stdoutText() const { return readAll(stdoutFd_); }

std::string CapturedOutput::stderrText() const { return readAll(stderrFd_); }

std::vector<nlohmann::json> CapturedOutput::events() const {
  std::vector<nlohmann::json> events;
  std::istringstream lines(stdoutText());
  std::string line;
  while (std::getline(lines, line)) {
    auto event = nlohmann::json::parse(line, nullptr, false);
    EXPECT_FALSE(event.is_discarded()) << "not JSON: " << line;
    events.push_back(std::move(event));
  }
  return events;
}

void CapturedOutput::clear() {
  for (int fd : {stdoutFd_, stderrFd_}) {
    ::ftruncate(fd, 0);
    ::lseek(fd, 0, SEEK_SET);
  }
}

}  // namespace testsupport
