// A list read record by record: each element that does not read is kept aside, with its place, its name and the
// field that did not read, and the others are read on; only a value that is no list fails. For a pushed or
// read-back list whose one record of a contract listed since (or of a value the venue added) must not lose the rest.
// The two halves are members, not a vector and a side list: no call can take the list as its records alone and
// drop what was left out without naming `read`.
//
//   struct Push { Records<Position> data; };          // Describe<Position>::named_by = "symbol"
//   for (const Position& position : push->data.read) ...
//   for (const Unread& unread : push->data.unread) warn(unread.name, describe(unread));
#pragma once

#include <cstddef>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "zt_core/json/read.hpp"
#include "zt_core/json/write.hpp"
#include "zt_core/text/debug.hpp"

namespace zt_core::json {

// An element of a list that did not read.
struct Unread {
  std::size_t index = 0;  // its place in the list, from 0
  std::string name;       // the text of its record's `named_by` field (its contract or coin), else empty
  std::string side;       // the text of its record's `sided_by` field (its hedge side: a text, or an unsigned
                          // integer in decimal), else empty
  std::string field;      // the key, as given (an alias too), whose value does not read, or the field missing
                          // though required; else empty (the element is no object, or a key is given twice)
  std::string error;      // the reader's error
  bool operator==(const Unread&) const = default;
};

// "record 1 (field `qty`): invalid value ...": what a warning shows of an unread element.
[[nodiscard]] std::string describe(const Unread& unread);

// The elements of a list that read, in order, and those that did not. Two lists are equal when both halves are;
// it writes and prints as its records.
template <class T>
struct Records {
  std::vector<T> read;
  std::vector<Unread> unread;

  bool operator==(const Records&) const = default;

  // `more`'s elements after these (a list given in pages), each unread one at its place in the whole list.
  void append(Records more) {
    const std::size_t before = read.size() + unread.size();
    for (Unread& element : more.unread) element.index += before;
    std::move(more.read.begin(), more.read.end(), std::back_inserter(read));
    std::move(more.unread.begin(), more.unread.end(), std::back_inserter(unread));
  }
  // How many elements the list had, read or not (a page is full by this).
  [[nodiscard]] std::size_t size() const noexcept { return read.size() + unread.size(); }
};

namespace detail {

// What is said of element `index`, which failed with `error`: its name (from the field `named_by`, or under one
// of its aliases) and its first field that is missing though required or does not read on its own. `scratch` is
// a record of `info` that the fields may be read into.
[[nodiscard]] Unread unread(Node element, std::size_t index, const Error& error, const RecordInfo& info,
                            std::string_view named_by, std::string_view sided_by, void* scratch);

template <class T>
constexpr std::string_view named_by() {
  if constexpr (requires { Describe<T>::named_by; }) {
    return Describe<T>::named_by;
  } else {
    return {};
  }
}

template <class T>
constexpr std::string_view sided_by() {
  if constexpr (requires { Describe<T>::sided_by; }) {
    return Describe<T>::sided_by;
  } else {
    return {};
  }
}

}  // namespace detail

// A record may name the field that names it in warnings: `static constexpr std::string_view named_by = "symbol";`
// in its Describe, and the field that holds the hedge side it is kept under: `sided_by = "posSide"`.
template <Record T>
struct Codec<Records<T>> {
  static Result<Records<T>> read(Node node) {
    if (!node.is_array()) return std::unexpected(invalid_type(node, "a sequence"));
    Records<T> out;
    out.read.reserve(node.size());
    std::size_t index = 0;
    for (Node element : node.elements()) {
      Error error;
      T& record = out.read.emplace_back();
      if (!detail::read_into(element, record, error)) {
        out.unread.push_back(detail::unread(element, index, error, detail::RecordTable<T>::info,
                                            detail::named_by<T>(), detail::sided_by<T>(), &record));
        out.read.pop_back();
      }
      ++index;
    }
    return out;
  }
  static void write(const Records<T>& value, Writer& w) { json::write(value.read, w); }
  static void debug(const Records<T>& value, std::string& out) { text::debug_to(out, value.read); }
};

}  // namespace zt_core::json
