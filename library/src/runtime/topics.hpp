// Topics and ring buffers of a run: the key under which a topic's rows are buffered (the topic without its last
// "|" part, so "candles-1m-BTC/USDT-bybit|Normalized" is buffered under "candles-1m-BTC/USDT-bybit"), what a
// topic says about its rows, and the map of buffers that start() and the data driver share.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "kestrelia/error.hpp"
#include "kestrelia/runtime/handler.hpp"
#include "kestrelia/utils/ring_buffer.hpp"
#include "zt_core/sync/mutex.hpp"

namespace kestrelia::runtime::detail {

// The empty text for a topic without "|".
[[nodiscard]] std::string_view topic_key(std::string_view topic) noexcept;

// True when the first "-" part is exactly "candles".
[[nodiscard]] bool is_candle_topic(std::string_view topic) noexcept;

// What the drivers need of one topic, worked out once rather than per row.
struct TopicInfo {
  std::string topic;
  std::string key;
  bool candles = false;
  // The pair of a candle topic (third "-" part split at "/"); the parse error otherwise.
  Result<CurrencyPair> pair = fail("not a candle topic");
};
[[nodiscard]] TopicInfo describe_topic(std::string topic);

using RingBuffers = std::map<std::string, utils::RingBuffer<DataRow>, std::less<>>;
using SharedRingBuffers = std::shared_ptr<zt_core::sync::Mutex<RingBuffers>>;

// One empty buffer of `capacity` rows per topic key, in topic order (a later topic with the same key replaces
// the earlier buffer, so both share one).
[[nodiscard]] RingBuffers make_ring_buffers(const std::vector<std::string>& topics, std::size_t capacity);

// The callback data: one entry, from the key to a copy of its buffered rows, oldest first.
[[nodiscard]] RowsByTopic callback_rows(std::string_view key, const utils::RingBuffer<DataRow>& buffer);

}  // namespace kestrelia::runtime::detail
