// The bounded key-value cache a trader shares with the connectors it builds: they keep each exchange market's
// instrument list there so that the second connector of a market reads it instead of fetching it again.
//
//   auto cache = zt_core::cache::make_shared_cache(1000);
//   (void)cache->insert("bybit_https://api.bybit.com_symbol_info", json_text);
//   auto text = cache->get(key);  // Result<std::optional<std::string>>
#pragma once

#include <algorithm>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "zt_core/error.hpp"

namespace zt_core::cache {

template <class K, class V>
class Cache {
 public:
  virtual ~Cache() = default;
  virtual Result<void> insert(K key, V value) = 0;
  virtual Result<std::optional<V>> get(const K& key) = 0;
};

// A fixed number of entries split over independently locked shards; a shard that would exceed its share of
// the capacity evicts its oldest insertion. The shares add up to the capacity exactly (the first shards take
// one entry more when it does not divide evenly). Callers rely only on the bound.
template <class K, class V>
class InMemoryCache final : public Cache<K, V> {
 public:
  explicit InMemoryCache(std::size_t capacity) : shards_(shard_count(capacity)) {
    capacity = std::max<std::size_t>(capacity, 1);
    for (std::size_t i = 0; i < shards_.size(); ++i)
      shards_[i].capacity = capacity / shards_.size() + (i < capacity % shards_.size() ? 1 : 0);
  }

  Result<void> insert(K key, V value) override {
    Shard& shard = shard_for(key);
    std::lock_guard lock{shard.mutex};
    auto [it, inserted] = shard.entries.insert_or_assign(key, std::move(value));
    if (inserted) {
      shard.order.push_back(std::move(key));
      while (shard.entries.size() > shard.capacity) {
        shard.entries.erase(shard.order.front());
        shard.order.pop_front();
      }
    }
    return {};
  }

  Result<std::optional<V>> get(const K& key) override {
    Shard& shard = shard_for(key);
    std::lock_guard lock{shard.mutex};
    auto it = shard.entries.find(key);
    if (it == shard.entries.end()) return std::optional<V>{};
    return std::optional<V>{it->second};
  }

  std::size_t size() const {
    std::size_t total = 0;
    for (auto& shard : shards_) {
      std::lock_guard lock{shard.mutex};
      total += shard.entries.size();
    }
    return total;
  }
  std::size_t capacity_bound() const noexcept {
    std::size_t total = 0;
    for (const auto& shard : shards_) total += shard.capacity;
    return total;
  }

 private:
  struct Shard {
    mutable std::mutex mutex;
    std::unordered_map<K, V> entries;
    std::deque<K> order;  // insertion order, oldest first
    std::size_t capacity = 1;
  };

  static std::size_t shard_count(std::size_t capacity) { return capacity >= 64 ? 16 : 1; }
  Shard& shard_for(const K& key) { return shards_[std::hash<K>{}(key) % shards_.size()]; }

  std::vector<Shard> shards_;
};

using SymbolCache = Cache<std::string, std::string>;
using SharedCache = std::shared_ptr<SymbolCache>;

inline SharedCache make_shared_cache(std::size_t capacity) {
  return std::make_shared<InMemoryCache<std::string, std::string>>(capacity);
}

}  // namespace zt_core::cache
