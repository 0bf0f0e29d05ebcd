// Candle topic parsers.
#include "kestrelia/datasource/topic.hpp"

#include <optional>
#include <string>

namespace kestrelia::datasource {

namespace {

using zt_core::domain::exchanges::entities::CurrencyPair;
using zt_core::domain::exchanges::entities::Interval;

// The part at `index` of `text` split at every `separator` (empty parts count), if there is one.
std::optional<std::string_view> part(std::string_view text, char separator, std::size_t index) {
  std::size_t begin = 0;
  for (std::size_t i = 0; i < index; ++i) {
    const std::size_t next = text.find(separator, begin);
    if (next == std::string_view::npos) return std::nullopt;
    begin = next + 1;
  }
  const std::size_t end = text.find(separator, begin);
  return text.substr(begin, end == std::string_view::npos ? std::string_view::npos : end - begin);
}

}  // namespace

Result<Interval> parse_topic_interval(std::string_view topic) {
  const auto text = part(topic, '-', 1);
  const auto invalid = [&] {
    std::string message = text ? "Invalid interval \"" + std::string{*text} + "\"" : std::string{"No interval"};
    message += " in topic \"" + std::string{topic} + "\": the intervals are " + std::string{kCandleTopicIntervals} +
               " (a candle topic reads " + std::string{kCandleTopicForm} + ")";
    return message;
  };
  if (!text) return std::unexpected(Error::wrap(invalid(), Error{"no interval in topic " + std::string{topic}}));
  auto interval = zt_core::domain::exchanges::entities::parse_interval(*text);
  if (!interval) return std::unexpected(Error::wrap(invalid(), interval.error()));
  return *interval;
}

Result<CurrencyPair> parse_topic_symbol(std::string_view topic) {
  const auto symbol = part(topic, '-', 2);
  if (!symbol || symbol->find('/') == std::string_view::npos)
    return std::unexpected(
        Error::wrap("Invalid symbol from topic.", Error{"no BASE/QUOTE part in topic " + std::string{topic}}));
  return CurrencyPair::make(*part(*symbol, '/', 0), *part(*symbol, '/', 1));
}

}  // namespace kestrelia::datasource
