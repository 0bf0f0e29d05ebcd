// Topic keys, topic descriptions and ring buffers.
#include "topics.hpp"

#include "kestrelia/datasource/topic.hpp"

namespace kestrelia::runtime::detail {

std::string_view topic_key(std::string_view topic) noexcept {
  const auto last = topic.rfind('|');
  return last == std::string_view::npos ? std::string_view{} : topic.substr(0, last);
}

bool is_candle_topic(std::string_view topic) noexcept { return topic.substr(0, topic.find('-')) == "candles"; }

TopicInfo describe_topic(std::string topic) {
  TopicInfo info;
  info.key = std::string{topic_key(topic)};
  info.candles = is_candle_topic(topic);
  if (info.candles) info.pair = datasource::parse_topic_symbol(topic);
  info.topic = std::move(topic);
  return info;
}

RingBuffers make_ring_buffers(const std::vector<std::string>& topics, std::size_t capacity) {
  RingBuffers buffers;
  for (const std::string& topic : topics) buffers.insert_or_assign(std::string{topic_key(topic)},
                                                                   utils::RingBuffer<DataRow>{capacity});
  return buffers;
}

RowsByTopic callback_rows(std::string_view key, const utils::RingBuffer<DataRow>& buffer) {
  RowsByTopic rows;
  rows.emplace(std::string{key}, datasource::TopicRows{buffer.buf.begin(), buffer.buf.end()});
  return rows;
}

}  // namespace kestrelia::runtime::detail
