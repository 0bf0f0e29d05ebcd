// A first-in first-out buffer of bounded length: the runtime keeps the latest data rows of each topic in one.
// It has no lock of its own; its owner serialises access.
//
//   RingBuffer<DataRow> rows{3};
//   rows.push(row);  // drops the oldest row once three are held (rows are shared: pushing copies a pointer)
#pragma once

#include <cstddef>
#include <deque>
#include <utility>

namespace kestrelia::utils {

template <class T>
struct RingBuffer {
  std::deque<T> buf;       // oldest first
  std::size_t capacity{};  // the most items kept; 0 keeps everything

  RingBuffer() = default;
  explicit RingBuffer(std::size_t max_items) : capacity{max_items} {}

  void push(T item) {
    if (capacity != 0 && buf.size() >= capacity) buf.pop_front();
    buf.push_back(std::move(item));
  }
};

}  // namespace kestrelia::utils
