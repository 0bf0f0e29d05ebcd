// The records a venue's list read, in the venue's order, offered as a read-only sequence: the part an open-order
// list and a position list share. What such a list left out is each list's own, and so are its questions.
#pragma once

#include <cstddef>
#include <utility>
#include <vector>

namespace zt_core::domain::exchanges::entities {

template <class T>
class ReadRecords {
 public:
  ReadRecords() = default;
  explicit ReadRecords(std::vector<T> records) : records_{std::move(records)} {}

  [[nodiscard]] const std::vector<T>& read() const& noexcept { return records_; }
  [[nodiscard]] std::vector<T> read() && noexcept { return std::move(records_); }
  [[nodiscard]] std::size_t size() const noexcept { return records_.size(); }
  [[nodiscard]] const T& operator[](std::size_t i) const noexcept { return records_[i]; }
  [[nodiscard]] const T& at(std::size_t i) const { return records_.at(i); }
  [[nodiscard]] const T& front() const noexcept { return records_.front(); }
  [[nodiscard]] const T& back() const noexcept { return records_.back(); }
  [[nodiscard]] auto begin() const noexcept { return records_.begin(); }
  [[nodiscard]] auto end() const noexcept { return records_.end(); }

  void add(T record) { records_.push_back(std::move(record)); }
  bool operator==(const ReadRecords&) const = default;

 protected:
  std::vector<T> records_;
};

}  // namespace zt_core::domain::exchanges::entities
