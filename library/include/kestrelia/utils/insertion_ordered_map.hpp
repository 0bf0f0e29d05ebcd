// A map that iterates in insertion order, for state whose order reaches fills, trades or logs: the order in which
// two resting orders fill must not depend on their (random) ids, so that every run of a backtest is the same.
//
//   InsertionOrderedMap<std::string, int> m;
//   m["b"] = 1; m["a"] = 2;           // iterates b, then a
//   m.erase("b");                     // other iterators stay valid
#pragma once

#include <cstddef>
#include <functional>
#include <list>
#include <string>
#include <unordered_map>
#include <utility>

#include "zt_core/json/describe.hpp"
#include "zt_core/text/debug.hpp"

namespace kestrelia::utils {

// Look-up by key through a hash index, iteration along a list: erasing one entry leaves the iterators of every
// other entry valid, so a walk over the map may remove entries it has not reached or has passed.
template <class K, class V, class Hash = std::hash<K>>
class InsertionOrderedMap {
 public:
  using key_type = K;
  using mapped_type = V;
  using value_type = std::pair<const K, V>;
  using iterator = typename std::list<value_type>::iterator;
  using const_iterator = typename std::list<value_type>::const_iterator;

  InsertionOrderedMap() = default;
  InsertionOrderedMap(std::initializer_list<value_type> entries) {
    for (const auto& entry : entries) insert_or_assign(entry.first, entry.second);
  }
  InsertionOrderedMap(const InsertionOrderedMap& other) {
    for (const auto& [key, value] : other) try_emplace(key, value);
  }
  InsertionOrderedMap(InsertionOrderedMap&&) noexcept = default;  // list nodes move, so the index stays right
  InsertionOrderedMap& operator=(const InsertionOrderedMap& other) {
    if (this != &other) {
      InsertionOrderedMap copy{other};
      *this = std::move(copy);
    }
    return *this;
  }
  InsertionOrderedMap& operator=(InsertionOrderedMap&&) noexcept = default;

  iterator begin() noexcept { return entries_.begin(); }
  iterator end() noexcept { return entries_.end(); }
  const_iterator begin() const noexcept { return entries_.begin(); }
  const_iterator end() const noexcept { return entries_.end(); }
  std::size_t size() const noexcept { return entries_.size(); }
  bool empty() const noexcept { return entries_.empty(); }

  iterator find(const K& key) {
    const auto at = index_.find(key);
    return at == index_.end() ? entries_.end() : at->second;
  }
  const_iterator find(const K& key) const {
    const auto at = index_.find(key);
    return at == index_.end() ? entries_.end() : const_iterator{at->second};
  }
  bool contains(const K& key) const { return index_.contains(key); }

  // A new key goes to the end; an existing one keeps its place.
  template <class... Args>
  std::pair<iterator, bool> try_emplace(const K& key, Args&&... args) {
    if (auto at = index_.find(key); at != index_.end()) return {at->second, false};
    entries_.emplace_back(std::piecewise_construct, std::forward_as_tuple(key),
                          std::forward_as_tuple(std::forward<Args>(args)...));
    auto placed = std::prev(entries_.end());
    index_.emplace(key, placed);
    return {placed, true};
  }
  std::pair<iterator, bool> insert_or_assign(const K& key, V value) {
    auto [at, inserted] = try_emplace(key, std::move(value));
    if (!inserted) at->second = std::move(value);
    return {at, inserted};
  }
  V& operator[](const K& key) { return try_emplace(key).first->second; }

  iterator erase(const_iterator position) {
    index_.erase(position->first);
    return entries_.erase(position);
  }
  std::size_t erase(const K& key) {
    const auto at = index_.find(key);
    if (at == index_.end()) return 0;
    entries_.erase(at->second);
    index_.erase(at);
    return 1;
  }
  void clear() noexcept {
    index_.clear();
    entries_.clear();
  }

  // Equal entries in the same order.
  bool operator==(const InsertionOrderedMap& other) const { return entries_ == other.entries_; }

 private:
  std::list<value_type> entries_;
  std::unordered_map<K, iterator, Hash> index_;
};

// Removes the entries `pred` selects, in order; the number removed.
template <class K, class V, class H, class Pred>
std::size_t erase_if(InsertionOrderedMap<K, V, H>& map, Pred pred) {
  std::size_t removed = 0;
  for (auto it = map.begin(); it != map.end();) {
    if (pred(*it)) {
      it = map.erase(it);
      ++removed;
    } else {
      ++it;
    }
  }
  return removed;
}

}  // namespace kestrelia::utils

// Debug text as a map, in insertion order: {k: v, …}.
template <class K, class V, class H>
struct zt_core::json::Codec<kestrelia::utils::InsertionOrderedMap<K, V, H>> {
  static void debug(const kestrelia::utils::InsertionOrderedMap<K, V, H>& map, std::string& out) {
    out += '{';
    bool first = true;
    for (const auto& [key, value] : map) {
      if (!first) out += ", ";
      first = false;
      zt_core::text::debug_to(out, key);
      out += ": ";
      zt_core::text::debug_to(out, value);
    }
    out += '}';
  }
};
