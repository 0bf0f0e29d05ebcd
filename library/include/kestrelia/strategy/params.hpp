// The parameter records of the two strategies: BacktestStrategyParams (Backtest mode) and LiveStrategyParams
// (Paper, Live and LiveTestnet). Plain values, copied by the runtime, its configuration and the server. Their
// debug texts leave out the market-data service's secret.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "zt_core/domain/exchanges/entities/exchange.hpp"
#include "zt_core/domain/exchanges/entities/json_fields.hpp"
#include "zt_core/json/describe.hpp"
#include "zt_core/utils/time.hpp"

namespace kestrelia::strategy {

using zt_core::domain::exchanges::entities::Exchange;

struct BacktestStrategyParams {
  Exchange exchange = Exchange::BybitLinear;
  std::vector<std::string> datasource_topics;  // non-candle data
  std::vector<std::string> candle_topics;
  zt_core::utils::time::DateTime start_date{};
  zt_core::utils::time::DateTime end_date{};
  double initial_capital = 0.0;
  std::uint16_t data_count = 0;  // rows of the initial window per topic
  bool hedge_mode = false;
  std::uint64_t active_order_interval = 0;  // minutes
  std::string api_key;                      // the market-data service's key
  std::string api_secret;                   // and secret: never shown
  std::string permutation_id;

  bool operator==(const BacktestStrategyParams&) const = default;
};

struct LiveStrategyParams {
  Exchange exchange = Exchange::BybitLinear;
  bool hedge_mode = false;
  std::vector<std::string> datasource_topics;
  std::vector<std::string> candle_topics;
  std::uint16_t data_count = 0;
  std::uint64_t active_order_interval = 0;  // minutes
  std::optional<std::string> exchange_keys_path;
  std::string api_key;
  std::string api_secret;  // never shown
  // What a Paper run's simulated account starts with (Live and LiveTestnet trade the exchange's own). Not part of
  // the described form, which peers read.
  double initial_capital = 10'000.0;

  bool operator==(const LiveStrategyParams&) const = default;
};

}  // namespace kestrelia::strategy

template <>
struct zt_core::json::Describe<kestrelia::strategy::BacktestStrategyParams> {
  using T = kestrelia::strategy::BacktestStrategyParams;
  static constexpr std::string_view name = "BacktestStrategyParams";
  static constexpr std::tuple fields{field("exchange", &T::exchange),
                                     field("datasource_topics", &T::datasource_topics),
                                     field("candle_topics", &T::candle_topics),
                                     field("start_date", &T::start_date),
                                     field("end_date", &T::end_date),
                                     field("initial_capital", &T::initial_capital),
                                     field("data_count", &T::data_count),
                                     field("hedge_mode", &T::hedge_mode),
                                     field("active_order_interval", &T::active_order_interval),
                                     field("api_key", &T::api_key),
                                     field("api_secret", &T::api_secret).skip_debug(),
                                     field("permutation_id", &T::permutation_id)};
};

template <>
struct zt_core::json::Describe<kestrelia::strategy::LiveStrategyParams> {
  using T = kestrelia::strategy::LiveStrategyParams;
  static constexpr std::string_view name = "LiveStrategyParams";
  static constexpr std::tuple fields{field("exchange", &T::exchange),
                                     field("hedge_mode", &T::hedge_mode),
                                     field("datasource_topics", &T::datasource_topics),
                                     field("candle_topics", &T::candle_topics),
                                     field("data_count", &T::data_count),
                                     field("active_order_interval", &T::active_order_interval),
                                     field("exchange_keys_path", &T::exchange_keys_path),
                                     field("api_key", &T::api_key),
                                     field("api_secret", &T::api_secret).skip_debug()};
};
