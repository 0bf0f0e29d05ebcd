// The common shape of a historical reply read in one pass over its text, without building a document first: a
// million candles would otherwise be held three times over (text, parsed document, rows) while a backtest starts.
#pragma once

#include <optional>
#include <string_view>

#include "kestrelia/datasource/rows.hpp"

namespace kestrelia::datasource::detail {

// The rows of a reply that is an object of distinct topics, each an array of objects whose members are all
// strings without escapes; exactly what the general reader makes of such a reply. Anything else (the service's
// error, numbers, escapes, a repeated topic, text that is no JSON at all) gives nullopt, and the general reader,
// which has the words for every failure, reads the reply instead. `text` must be valid UTF-8.
[[nodiscard]] std::optional<RowsByTopic> read_plain_rows(std::string_view text);

}  // namespace kestrelia::datasource::detail
