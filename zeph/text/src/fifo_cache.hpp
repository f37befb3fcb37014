#pragma once

// A map that keeps at most `capacity` entries and, when full, forgets the
// entry inserted first. A hit does not refresh an entry's age; inserting a
// key already present changes nothing.

#include <cstddef>
#include <deque>
#include <unordered_map>

namespace zeph::text {

template <class Key, class Value, class Hash = std::hash<Key>>
class FifoCache {
 public:
  explicit FifoCache(std::size_t capacity) : capacity_(capacity) {}

  const Value* find(const Key& key) const {
    auto found = entries_.find(key);
    return found == entries_.end() ? nullptr : &found->second;
  }

  void insert(const Key& key, Value value) {
    if (entries_.contains(key)) return;
    if (entries_.size() >= capacity_ && !order_.empty()) {
      entries_.erase(order_.front());
      order_.pop_front();
    }
    entries_.emplace(key, std::move(value));
    order_.push_back(key);
  }

  // Empties the cache; the map keeps its buckets.
  void clear() {
    entries_.clear();
    order_.clear();
  }

  std::size_t size() const { return entries_.size(); }

 private:
  std::size_t capacity_;
  std::unordered_map<Key, Value, Hash> entries_;
  std::deque<Key> order_;
};

}  // namespace zeph::text
