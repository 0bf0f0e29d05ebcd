// The Python RuntimeConfig's topic checks and its conversion into the library configuration. No Python here:
// the binding converts a copy of the configuration when a runtime connects.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/core.h>

#include "kestrelia/datasource/topic.hpp"
#include "models/types.hpp"

namespace kestrelia::models {

namespace {

std::size_t count_parts(std::string_view text, char separator) {
  std::size_t parts = 1;
  for (const char c : text) parts += c == separator ? 1 : 0;
  return parts;
}

std::string_view nth_part(std::string_view text, char separator, std::size_t index) {
  for (std::size_t i = 0; i < index; ++i) text.remove_prefix(text.find(separator) + 1);
  return text.substr(0, text.find(separator));
}

// The market-data service serves the normalised form of every topic under this ending; the runtime strips it
// again to key its buffers by the topic as the user wrote it.
constexpr std::string_view kNormalized = "|Normalized";

bool is_candles(std::string_view kind) {
  constexpr std::string_view kCandles = "candles";
  if (kind.size() != kCandles.size()) return false;
  for (std::size_t i = 0; i < kind.size(); ++i) {
    const char c = kind[i] >= 'A' && kind[i] <= 'Z' ? static_cast<char>(kind[i] - 'A' + 'a') : kind[i];
    if (c != kCandles[i]) return false;
  }
  return true;
}

}  // namespace

// Each refusal names the topic, what is wrong with it and the form a candle topic takes.
std::optional<std::string> candle_topic_error(std::string_view topic) {
  const auto form = fmt::format(" A candle topic reads {}, as candles-1m-BTC/USDT-bybit.",
                                kestrelia::datasource::kCandleTopicForm);
  if (count_parts(topic, '-') < 4)
    return fmt::format("Invalid topic passed in for candle topic: {}. Perhaps exchange was not specified?{}", topic,
                       form);
  const std::string_view kind = nth_part(topic, '-', 0);
  if (!is_candles(kind))
    return fmt::format("Irrelevant topic passed in for candle topic: {}: its kind is \"{}\", not \"candles\".{}",
                       topic, kind, form);
  if (count_parts(nth_part(topic, '-', 2), '/') < 2)
    return fmt::format("Invalid topic passed in for candle topic: {}: its pair {} is not BASE/QUOTE.{}", topic,
                       nth_part(topic, '-', 2), form);
  if (auto interval = kestrelia::datasource::parse_topic_interval(topic); !interval)
    return fmt::format("Invalid topic passed in for candle topic: {}: {} is not an interval; the intervals are {}.{}",
                       topic, nth_part(topic, '-', 1), kestrelia::datasource::kCandleTopicIntervals, form);
  return std::nullopt;
}

std::string normalized_topic(std::string topic) {
  if (!topic.ends_with(kNormalized)) topic += kNormalized;
  return topic;
}

std::string_view written_topic(std::string_view topic) {
  if (topic.ends_with(kNormalized)) topic.remove_suffix(kNormalized.size());
  return topic;
}

std::optional<std::string> datasource_topic_error(std::string_view topic) {
  if (count_parts(topic, '|') < 3) return fmt::format("Invalid topic passed in for datasource topic: {}.", topic);
  return std::nullopt;
}

namespace {

Result<void> check_candle_topics(const std::vector<std::string>& topics) {
  for (const std::string& topic : topics)
    if (auto error = candle_topic_error(written_topic(topic))) return fail(std::move(*error));
  return {};
}

// Every mode reports a missing data_count with the Backtest text.
constexpr std::string_view kDataCountMissing = "`data_count` is required when `mode` is RuntimeMode.Backtest";

Result<DateTime> required_time(const std::optional<Timestamp>& time, std::string_view name) {
  if (!time) return fail(fmt::format("`{}` is required when `mode` is RuntimeMode.Backtest", name));
  auto converted = time->to_date_time();
  if (!converted) return fail(fmt::format("`{}` {}", name, converted.error().message()));
  return converted;
}

template <class Variant>
Result<kestrelia::runtime::RuntimeConfig> live_variant(RuntimeConfig& config) {
  if (!config.data_count) return fail(std::string{kDataCountMissing});
  if (auto topics = check_candle_topics(config.candle_topics); !topics) return std::unexpected(topics.error());
  Variant variant{};
  variant.params = kestrelia::strategy::LiveStrategyParams{
      .exchange = to_core(config.exchange),
      .hedge_mode = config.hedge_mode,
      .datasource_topics = std::move(config.datasource_topics),
      .candle_topics = std::move(config.candle_topics),
      .data_count = *config.data_count,
      .active_order_interval = config.active_order_interval,
      .exchange_keys_path = std::move(config.exchange_keys),
      .api_key = std::move(config.api_key),
      .api_secret = std::move(config.api_secret),
      .initial_capital = config.initial_capital.value_or(10'000.0),
  };
  if constexpr (requires { variant.secret_id; }) {
    variant.secret_id = std::move(config.secret_id).value_or("");
    variant.access_token = std::move(config.access_token).value_or("");
  }
  return kestrelia::runtime::RuntimeConfig{std::move(variant)};
}

}  // namespace

Result<kestrelia::runtime::RuntimeConfig> try_from(RuntimeConfig config) {
  namespace variants = kestrelia::runtime::config;
  switch (config.mode) {
    case RuntimeMode::Paper: return live_variant<variants::Paper>(config);
    case RuntimeMode::Live: return live_variant<variants::Live>(config);
    case RuntimeMode::LiveTestnet: return live_variant<variants::LiveTestnet>(config);
    case RuntimeMode::Backtest: break;
  }
  auto start = required_time(config.start_time, "start_time");
  if (!start) return std::unexpected(start.error());
  auto end = required_time(config.end_time, "end_time");
  if (!end) return std::unexpected(end.error());
  if (!config.initial_capital) return fail("Initial capital must be given in backtests");
  if (!config.data_count) return fail(std::string{kDataCountMissing});
  if (auto topics = check_candle_topics(config.candle_topics); !topics) return std::unexpected(topics.error());
  return kestrelia::runtime::RuntimeConfig{variants::Backtest{
      .params =
          kestrelia::strategy::BacktestStrategyParams{
              .exchange = to_core(config.exchange),
              .datasource_topics = std::move(config.datasource_topics),
              .candle_topics = std::move(config.candle_topics),
              .start_date = *start,
              .end_date = *end,
              .initial_capital = *config.initial_capital,
              .data_count = *config.data_count,
              .hedge_mode = config.hedge_mode,
              .active_order_interval = config.active_order_interval,
              .api_key = std::move(config.api_key),
              .api_secret = std::move(config.api_secret),
              .permutation_id = std::move(config.permutation_id),
          },
      .notification = nullptr,
  }};
}

}  // namespace kestrelia::models
