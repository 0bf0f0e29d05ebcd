// The library run configuration: one variant per run mode, each with the strategy parameters of that mode, the
// optional notification hook and, in the live modes, the management-service secret id and access token.
//
//   RuntimeConfig config{config::Backtest{.params = params}};
//   config.mode() == "Backtest"; config.exchange() == params.exchange
//   text::debug(config)  // the access token is never shown, nor the market-data secret of the parameters
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "kestrelia/error.hpp"
#include "kestrelia/strategy/params.hpp"
#include "zt_core/domain/exchanges/entities/exchange.hpp"
#include "zt_core/json/describe.hpp"

namespace kestrelia::strategy {
class Notification;
}

namespace kestrelia::runtime {

// Shared, not duplicated, when a configuration is copied.
using SharedNotification = std::shared_ptr<strategy::Notification>;

namespace config {

struct Backtest {
  strategy::BacktestStrategyParams params;
  SharedNotification notification;
};

struct Paper {
  strategy::LiveStrategyParams params;
  SharedNotification notification;
};

// secret_id and access_token name and unlock the exchange secret stored at the management service; both are
// empty when the user gave none.
struct Live {
  strategy::LiveStrategyParams params;
  SharedNotification notification;
  std::string secret_id;
  std::string access_token;  // never shown
};

struct LiveTestnet {
  strategy::LiveStrategyParams params;
  SharedNotification notification;
  std::string secret_id;
  std::string access_token;  // never shown
};

}  // namespace config

// The variant's index is the mode's ordinal.
struct RuntimeConfig : std::variant<config::Backtest, config::Paper, config::Live, config::LiveTestnet> {
  using variant::variant;

  // "Backtest", "Paper", "Live" or "LiveTestnet".
  std::string_view mode() const noexcept;
  zt_core::domain::exchanges::entities::Exchange exchange() const noexcept;
};

// What the numeric settings must be, as their refusals say. A count of rows is what the buffers hold per topic;
// the interval is a period of the machine's clock, in minutes, of which 0 asks for no calls at all.
namespace setting {
inline constexpr std::string_view kInitialCapital = "a finite number of at least 0";
inline constexpr std::uint16_t kMostDataCount = 65'535;
inline constexpr std::string_view kDataCount = "a whole number from 0 to 65535";
inline constexpr std::uint64_t kMostActiveOrderInterval = 525'600;  // a year of minutes
inline constexpr std::string_view kActiveOrderInterval =
    "a whole number of minutes from 0 (no calls) to 525600 (a year)";

// "`data_count` must be a whole number from 0 to 65535, not -5": the setting, what it must be and the value as
// its caller wrote it.
[[nodiscard]] std::string refusal(std::string_view name, std::string_view must_be, std::string_view value);
}  // namespace setting

// A topic listed twice, in one list or in both, refused naming the list and the topic: "`candle_topics` lists
// \"candles-1m-BTC/USDT-bybit\" twice: give each topic once". A second copy is most often a slip for another topic
// (one pair written twice where two were meant), and running it once would run a strategy other than the one
// written; refused where the topics are given, before anything runs, it leaves the last run's performance.json as
// it was.
[[nodiscard]] Result<> check_topics_once(std::span<const std::string> candle_topics,
                                         std::span<const std::string> datasource_topics);

// The first setting of `config` that is no sound value, refused as setting::refusal words it: an initial capital
// that is negative, NaN or infinite (Backtest and Paper, which simulate an account), an active-order interval
// beyond a year, whose period the clock could not hold; then a topic listed twice (check_topics_once).
[[nodiscard]] Result<> check_settings(const RuntimeConfig& config);

}  // namespace kestrelia::runtime

// Debug: the variant name and its fields, "Live { params: LiveStrategyParams { … }, notification: None,
// secret_id: \"…\" }"; the access token is left out.
template <>
struct zt_core::json::Codec<kestrelia::runtime::RuntimeConfig> {
  static void debug(const kestrelia::runtime::RuntimeConfig& config, std::string& out);
};
