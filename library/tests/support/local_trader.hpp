// Building a LocalTrader for tests: an in-memory instrument connector in place of the exchange, candle rows by
// minute, and the order requests the scenarios place.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "kestrelia/trader/local_trader.hpp"
#include "zt_core/domain/exchanges/unified_rest_client.hpp"
#include "zt_core/runtime.hpp"
#include "zt_core/text/float.hpp"
#include "zt_core/utils/precision.hpp"

namespace kestrelia::testing {

using namespace kestrelia::trader;
namespace ex = zt_core::domain::exchanges;
using ex::entities::Direction;
using ex::entities::Environment;
using ex::entities::ExtraParams;
using ex::entities::OrderType;
using ex::rest_caller::Unified;
using ex::rest_caller::UnifiedRestClientError;

inline const CurrencyPair kBtcUsdt = CurrencyPair::make("BTC", "USDT");
inline const DateTime kT0 = DateTime{std::chrono::sys_days{std::chrono::year{2024} / 1 / 1}};

// Answers unified_symbol_info from a fixed list keyed by the Bybit symbol text, the way the Bybit linear
// connector does; every other operation is refused.
class FakeInstruments final : public ex::rest_caller::UnifiedRestClient {
 public:
  explicit FakeInstruments(std::vector<UnifiedSymbolInfo> infos) : infos_{std::move(infos)} {}

  std::vector<CurrencyPair> asked() const {
    std::lock_guard lock{mutex_};
    return asked_;
  }

  asio::awaitable<Result<std::string>> base_url() const override { co_return std::string{"https://fake"}; }
  std::string client_id() const override { return "fake-instruments"; }
  Exchange exchange() const override { return Exchange::BybitLinear; }
  std::string debug() const override { return "FakeInstruments"; }

  Unified<ex::traits::SymbolInfoMap> unified_symbol_info(std::optional<CurrencyPair> pair,
                                                         ex::traits::MaybeExtra) const override {
    if (!pair) {  // the whole list, as the connector holds it
      ex::traits::SymbolInfoMap all;
      for (const auto& info : infos_) all.emplace(info.symbol.symbol(), info);
      co_return all;
    }
    {
      std::lock_guard lock{mutex_};
      asked_.push_back(*pair);
    }
    for (const auto& info : infos_)
      if (info.symbol == *pair) co_return ex::traits::SymbolInfoMap{{pair->symbol(), info}};
    co_return std::unexpected(UnifiedRestClientError{Error{"Unable to find symbol info for " + pair->symbol()}});
  }

  Unified<OrderResponse> unified_create_order(ex::entities::OrderRequest) const override { co_return refused(); }
  Unified<OrderResponse> unified_replace_order(ex::entities::ReplaceOrderRequest) const override { co_return refused(); }
  Unified<OrderResponse> unified_cancel_order(ex::entities::CancelOrderRequest) const override { co_return refused(); }
  Unified<void> unified_cancel_all_orders(ex::entities::CancelAllOrdersRequest) const override { co_return refused(); }
  Unified<ex::entities::UnifiedOpenOrders> unified_get_open_orders(std::optional<CurrencyPair>,
                                                                   ex::traits::MaybeExtra) const override {
    co_return refused();
  }
  Unified<ex::entities::OpenPositionListing> unified_get_open_positions(std::optional<CurrencyPair>,
                                                                        ex::traits::MaybeExtra) const override {
    co_return refused();
  }
  Unified<std::vector<ex::entities::UnifiedBalance>> unified_get_wallet_balance(std::optional<std::vector<std::string>>,
                                                                                ex::traits::MaybeExtra) const override {
    co_return refused();
  }
  Unified<ex::entities::UnifiedOrderBook> unified_order_book_snapshot(CurrencyPair, ex::traits::MaybeExtra) const override {
    co_return refused();
  }
  Unified<ex::entities::UnifiedFundingRate> unified_funding_rate(CurrencyPair) const override { co_return refused(); }
  Unified<std::vector<OrderResponse>> unified_batch_create_order(std::vector<ex::entities::OrderRequest>) const override {
    co_return refused();
  }
  Unified<std::vector<OrderResponse>> unified_batch_replace_order(
      std::vector<ex::entities::ReplaceOrderRequest>) const override {
    co_return refused();
  }
  Unified<std::vector<OrderResponse>> unified_batch_cancel_order(
      std::vector<ex::entities::CancelOrderRequest>) const override {
    co_return refused();
  }

 private:
  static std::unexpected<UnifiedRestClientError> refused() {
    return std::unexpected(UnifiedRestClientError{Error{"FakeInstruments only answers unified_symbol_info"}});
  }

  std::vector<UnifiedSymbolInfo> infos_;
  mutable std::mutex mutex_;
  mutable std::vector<CurrencyPair> asked_;
};

// An instrument whose orders take from one lot (10^-quantity_places) to `max_qty`, priced in ticks of
// 10^-price_places.
inline UnifiedSymbolInfo symbol_info(const CurrencyPair& pair, std::uint8_t quantity_places = 3,
                                     std::uint8_t price_places = 2, double max_qty = 1'000'000) {
  UnifiedSymbolInfo info;
  info.symbol = pair;
  info.qty_step = zt_core::utils::precision::step_of_places(quantity_places);
  info.tick_size = zt_core::utils::precision::step_of_places(price_places);
  info.exchange = Exchange::BybitLinear;
  info.min_qty = std::pow(10.0, -static_cast<int>(quantity_places));
  info.max_qty = max_qty;
  return info;
}

// What the connector factory was asked for, and the connector it hands out.
struct InstrumentSource {
  std::shared_ptr<FakeInstruments> connector =
      std::make_shared<FakeInstruments>(std::vector<UnifiedSymbolInfo>{symbol_info(kBtcUsdt)});
  std::vector<ExchangeCredentials> credentials;
  std::vector<zt_core::cache::SharedCache> caches;

  InstrumentConnectorFactory factory() {
    return [this](ExchangeCredentials credentials,
                  zt_core::cache::SharedCache cache) -> asio::awaitable<Result<std::shared_ptr<const UnifiedRestClient>>> {
      this->credentials.push_back(credentials);
      caches.push_back(cache);
      co_return std::shared_ptr<const UnifiedRestClient>{connector};
    };
  }
};

inline strategy::BacktestStrategyParams backtest_of(std::vector<std::string> candle_topics, double capital = 10'000.0) {
  strategy::BacktestStrategyParams params;
  params.exchange = Exchange::BybitLinear;
  params.candle_topics = std::move(candle_topics);
  params.start_date = kT0;
  params.end_date = kT0 + std::chrono::hours{24};
  params.initial_capital = capital;
  params.active_order_interval = 1;
  params.permutation_id = "p0";
  return params;
}

// Runs `work` on the runtime and waits for its result (which need not be default-constructible).
template <class T>
T run(asio::awaitable<T> work) {
  std::optional<T> out;
  zt_core::block_on([&]() -> asio::awaitable<void> { out.emplace(co_await std::move(work)); }());
  return std::move(*out);
}

inline std::unique_ptr<LocalTrader> make_trader(InstrumentSource& source, LocalTraderParams params,
                                                std::chrono::steady_clock::duration minute = std::chrono::minutes{1}) {
  auto made = run(LocalTrader::create(std::move(params), LocalTraderOptions{source.factory(), minute}));
  EXPECT_TRUE(made.has_value()) << made.error().message();
  return made ? std::move(*made) : nullptr;
}

// A candle row starting `minute` minutes after kT0.
inline datasource::DataRow candle(int minute, double low, double high, double close, double volume) {
  const auto start = std::chrono::duration_cast<std::chrono::milliseconds>(kT0.time_since_epoch()).count() +
                     std::int64_t{minute} * 60'000;
  auto text = [](double v) { return zt_core::text::display_float(v); };
  const std::string start_text = std::to_string(start);
  const std::string open = text(close), high_text = text(high), low_text = text(low), volume_text = text(volume);
  return datasource::Row::make({{"start", start_text}, {"open", open}, {"high", high_text}, {"low", low_text},
                                {"close", open}, {"volume", volume_text}, {"confirm", "true"}});
}

// A copy of `row` with the field set to `value`, or without the field when `value` is absent.
inline datasource::DataRow with_field(const datasource::DataRow& row, const std::string& name,
                                      std::optional<std::string> value) {
  auto fields = row->to_map();
  if (value)
    fields[name] = std::move(*value);
  else
    fields.erase(name);
  std::vector<datasource::Row::Input> inputs(fields.begin(), fields.end());
  return datasource::Row::make(inputs);
}

inline DateTime minute_time(int minute) { return kT0 + std::chrono::minutes{minute}; }

}  // namespace kestrelia::testing
