// Many threads emitting at once must produce only whole lines. Lines are far longer than the
// pipe's atomic write size, so without the lock their bytes would interleave.
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <unistd.h>

#include "sightline/event_channel.hpp"

namespace {

TEST(EmitConcurrency, ManyThreadsYieldOnlyWholeLines) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  sightline::EventChannel channel(false, fds[1], STDERR_FILENO);

  constexpr int threads = 8;
  constexpr int eventsPerThread = 40;
  std::string received;
  std::thread drain([&] {
    char buf[65536];
    for (;;) {
      const ssize_t n = ::read(fds[0], buf, sizeof buf);
      if (n <= 0) return;
      received.append(buf, static_cast<size_t>(n));
    }
  });

  std::vector<std::thread> writers;
  for (int t = 0; t < threads; ++t) {
    writers.emplace_back([t, &channel] {
      for (int i = 0; i < eventsPerThread; ++i) {
        // Each thread writes its own letter, so a mixed line shows up as mixed letters.
        const std::string body(20000 + 1000 * t, static_cast<char>('a' + t));
        channel.emit({{"event", "geometry"}, {"thread", t}, {"seq", i}, {"body", body}});
      }
    });
  }
  for (auto& w : writers) w.join();
  ::close(fds[1]);
  drain.join();
  ::close(fds[0]);

  std::vector<int> nextSeq(threads, 0);
  size_t start = 0;
  int lines = 0;
  while (start < received.size()) {
    const size_t end = received.find('\n', start);
    ASSERT_NE(end, std::string::npos) << "unterminated line";
    const auto event = nlohmann::json::parse(received.substr(start, end - start), nullptr, false);
    ASSERT_TRUE(event.is_object()) << "a line is not whole JSON";
    const int t = event["thread"];
    EXPECT_EQ(event["body"], std::string(20000 + 1000 * t, static_cast<char>('a' + t)));
    EXPECT_EQ(event["seq"], nextSeq[t]++) << "one thread's events out of order";
    start = end + 1;
    ++lines;
  }
  EXPECT_EQ(lines, threads * eventsPerThread);
}

}  // namespace
