// What a list read record by record said of its records that did not read, for tests that feed it one such record:
// the list reads on, and the record is left out with its field and error.
//
//   EXPECT_TRUE(contains(unread_error<List>(text, [](const List& l) { return l.result; }), "missing field `x`"));
#pragma once

#include <string>
#include <string_view>

#include "zt_core/json/read.hpp"
#include "zt_core/json/records.hpp"

namespace unread_support {

// "record 1 (field `x`): …" of the first record `records(list)` left out; "read" when none was, or the list's own
// error when it failed whole.
template <class List, class RecordsOf>
std::string unread_error(std::string_view text, RecordsOf records) {
  auto list = zt_core::json::from_str<List>(text);
  if (!list) return "the list failed: " + list.error().to_string();
  const auto& read = records(*list);
  if (read.unread.empty()) return "read";
  return zt_core::json::describe(read.unread.front());
}

}  // namespace unread_support
