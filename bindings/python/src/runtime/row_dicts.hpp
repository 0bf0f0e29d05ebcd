// Rows as Python dicts, built once per row: a candle sits in the strategy's window for many calls, so each call
// hands out a copy of the row's cached dict (a strategy may change what it gets without reaching the next call).
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include <nanobind/nanobind.h>

#include "bridge/interpreter.hpp"
#include "kestrelia/datasource/rows.hpp"

namespace kestrelia::runtime::binding {

// Needs the interpreter lock for every call; may be destroyed without it.
class RowDicts {
 public:
  // A new dict from each topic to a new list of row dicts, in the rows' order.
  nanobind::dict by_topic(const datasource::RowsByTopic& rows);
  // The str of a field or topic name: one interned object per name, as the same few names come with every row.
  nanobind::object name(std::string_view text);

 private:
  struct Entry {
    datasource::RowPtr row;  // keeps the key's address from being reused while the entry lives
    bridge::PyRef dict;
    std::uint64_t generation = 0;
  };
  using Names = std::map<std::string, bridge::PyRef, std::less<>>;
  // name(text), and where the map keeps it: names_.end() once the map is full.
  std::pair<nanobind::object, Names::const_iterator> named(std::string_view text);
  nanobind::object copy_of(const datasource::RowPtr& row);
  nanobind::object dict_of(const datasource::Row& row);

  std::unordered_map<const datasource::Row*, Entry> entries_;
  Names names_;
  // The names of the last row made, in its order: the rows of a topic come with the same fields in the same
  // order, so a field's name is nearly always the one found at its place last time.
  std::vector<Names::const_iterator> last_row_names_;
  std::uint64_t generation_ = 0;
};

}  // namespace kestrelia::runtime::binding
