// The records a venue's list read, in the venue's order, offered as a read-only sequence, and what such a list left
// out: the parts an open-order list and a position list share. What a record left out names is each list's own,
// and so are the questions asked of it, but whether the list is complete is asked of the list, alike for both.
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

// What a list left out, each record of type `L` (an order, a position), in the order it was left out.
template <class L>
class LeftOutRecords {
 public:
  LeftOutRecords() = default;
  explicit LeftOutRecords(std::vector<L> left_out) : left_out_{std::move(left_out)} {}

  [[nodiscard]] const std::vector<L>& left_out() const noexcept { return left_out_; }
  void leave_out(L record) { left_out_.push_back(std::move(record)); }
  // Whether the list left nothing out: only then is what it lacks not on the venue.
  [[nodiscard]] bool complete() const noexcept { return left_out_.empty(); }
  bool operator==(const LeftOutRecords&) const = default;

 protected:
  std::vector<L> left_out_;
};

}  // namespace zt_core::domain::exchanges::entities
