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
// sequences and OCR requests run here, so a flood of commands queues work instead of creating
// threads.
class TaskPool {
 public:
  explicit TaskPool(size_t threadCount);
  ~TaskPool();  // runs the tasks already queued, then joins the workers
  TaskPool(const TaskPool&) = delete;
  TaskPool& operator=(const TaskPool&) = delete;

  void submit(std::function<void()> task);

  // The pool size for this machine: one worker per core, at least two.
  static size_t defaultThreadCount();

 private:
  void work();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> queue_;
  bool stopping_ = false;
  std::vector<std::thread> workers_;
};

}  // namespace sightline
