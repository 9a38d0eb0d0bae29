#pragma once

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace sightline {

// A bounded set of expensive, single-threaded engines shared by the threads that recognise text.
// Engines are created on first demand, up to `capacity`, and kept for reuse; a caller that finds
// all of them busy waits until one is returned. A failed creation frees its place again, so a
// later caller may try anew.
template <class Engine>
class EnginePool {
 public:
  using Factory = std::function<std::unique_ptr<Engine>()>;

  // Gives an engine back to its pool when it goes out of scope.
  class Lease {
   public:
    Lease() = default;
    Lease(EnginePool* pool, std::unique_ptr<Engine> engine)
        : pool_(pool), engine_(std::move(engine)) {}
    Lease(Lease&& other) noexcept = default;
    Lease& operator=(Lease&&) = delete;
    ~Lease() {
      if (engine_) pool_->giveBack(std::move(engine_));
    }

    explicit operator bool() const { return engine_ != nullptr; }
    Engine& operator*() const { return *engine_; }
    Engine* operator->() const { return engine_.get(); }

   private:
    EnginePool* pool_ = nullptr;
    std::unique_ptr<Engine> engine_;
  };

  EnginePool(size_t capacity, Factory factory)
      : capacity_(capacity == 0 ? 1 : capacity), factory_(std::move(factory)) {}
  EnginePool(const EnginePool&) = delete;
  EnginePool& operator=(const EnginePool&) = delete;

  // An idle engine, a newly created one, or, once `capacity` exist, the next one given back.
  // An empty lease when the engine could not be created.
  Lease acquire() {
    {
      std::unique_lock lock(mutex_);
      returned_.wait(lock, [this] { return !idle_.empty() || created_ < capacity_; });
      if (!idle_.empty()) {
        std::unique_ptr<Engine> engine = std::move(idle_.back());
        idle_.pop_back();
        return Lease(this, std::move(engine));
      }
      ++created_;  // reserve the place; creation is slow and runs without the lock
    }
    std::unique_ptr<Engine> engine = factory_();
    if (!engine) {
      {
        std::lock_guard lock(mutex_);
        --created_;
      }
      returned_.notify_one();
      return Lease();
    }
    return Lease(this, std::move(engine));
  }

  // Engines in existence, busy or idle.
  size_t created() const {
    std::lock_guard lock(mutex_);
    return created_;
  }

 private:
  void giveBack(std::unique_ptr<Engine> engine) {
    {
      std::lock_guard lock(mutex_);
      idle_.push_back(std::move(engine));
    }
    returned_.notify_one();
  }

  const size_t capacity_;
  const Factory factory_;
  mutable std::mutex mutex_;
  std::condition_variable returned_;
  std::vector<std::unique_ptr<Engine>> idle_;
  size_t created_ = 0;
};

}  // namespace sightline
