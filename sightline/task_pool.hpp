#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace sightline {

// A fixed set of worker threads running submitted tasks in submission order. Capture start
// sequences and OCR requests each run on a pool of their own, so a flood of commands queues work
// instead of creating threads, and one kind never waits behind the other.
class TaskPool {
 public:
  explicit TaskPool(size_t threadCount);
  ~TaskPool();  // `shutdown`
  TaskPool(const TaskPool&) = delete;
  TaskPool& operator=(const TaskPool&) = delete;

  void submit(std::function<void()> task);

  // Runs the tasks already queued, then joins the workers. Tasks submitted afterwards never run.
  void shutdown();

  // Returns once no task is queued or running.
  void waitUntilIdle();

  // The pool size for this machine: one worker per core, at least two.
  static size_t defaultThreadCount();

 private:
  void work();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable idle_;
  std::deque<std::function<void()>> queue_;
  size_t running_ = 0;
  bool stopping_ = false;
  std::vector<std::thread> workers_;
};

}  // namespace sightline
