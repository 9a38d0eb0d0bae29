#pragma once

#include <cstdint>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace sightline {

// Gives the windows of a desktop whose own ids are not 32-bit numbers (64-bit counters, UUIDs)
// the unsigned 32-bit window numbers the host protocol carries. A window keeps its number for as
// long as it is listed; a number is not given to another window while this object lives, so a
// host holding an old number can never reach a new window by it. Not thread-safe.
template <class Key, class Hash = std::hash<Key>>
class StableWindowIds {
 public:
  // Numbers for the windows of one complete listing, in its order. Windows no longer listed lose
  // their numbers.
  std::vector<uint32_t> numberListing(const std::vector<Key>& keys) {
    std::unordered_map<Key, uint32_t, Hash> kept;
    std::vector<uint32_t> numbers;
    numbers.reserve(keys.size());
    for (const Key& key : keys) {
      auto found = numbers_.find(key);
      const uint32_t number = found != numbers_.end() ? found->second : next_++;
      kept.emplace(key, number);
      numbers.push_back(number);
    }
    numbers_ = std::move(kept);
    keys_.clear();
    for (const auto& [key, number] : numbers_) keys_.emplace(number, key);
    return numbers;
  }

  // The window a number stands for, while it is listed.
  std::optional<Key> keyOf(uint32_t number) const {
    const auto found = keys_.find(number);
    if (found == keys_.end()) return std::nullopt;
    return found->second;
  }

 private:
  std::unordered_map<Key, uint32_t, Hash> numbers_;
  std::unordered_map<uint32_t, Key> keys_;
  // 0 stands for no window in the protocol; 2^32 - 1 windows in one run are out of reach.
  uint32_t next_ = 1;
};

}  // namespace sightline
