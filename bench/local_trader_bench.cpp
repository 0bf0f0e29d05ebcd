// Cost per candle row of the simulated trader's update (market snapshot, balance point, execution pass), next to
// the cost of one hop through the runtime's queue: run `local_trader_bench` and read nanoseconds per row. A
// backtest replays 100 000+ rows, so a row must cost less than the hop that delivers it.
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "kestrelia/trader/local_trader.hpp"
#include "zt_core/domain/exchanges/unified_rest_client.hpp"
#include "zt_core/log.hpp"
#include "zt_core/runtime.hpp"

namespace {

using namespace kestrelia::trader;
namespace ex = zt_core::domain::exchanges;
using ex::entities::ExtraParams;
using ex::entities::OrderType;
using ex::rest_caller::Unified;
using ex::rest_caller::UnifiedRestClientError;

const CurrencyPair kPair = CurrencyPair::make("BTC", "USDT");
int kRows = 200'000;  // the first argument changes it

// Instrument information for one pair; nothing else is asked of it here.
class Instruments final : public ex::rest_caller::UnifiedRestClient {
 public:
  asio::awaitable<zt_core::Result<std::string>> base_url() const override { co_return std::string{}; }
  std::string client_id() const override { return "bench"; }
  Exchange exchange() const override { return Exchange::BybitLinear; }
  std::string debug() const override { return "bench"; }
  Unified<ex::traits::SymbolInfoMap> unified_symbol_info(std::optional<CurrencyPair>, ex::traits::MaybeExtra) const override {
    UnifiedSymbolInfo info;
    info.symbol = kPair;
    info.qty_step = 0.001;
    info.tick_size = 0.01;
    info.min_qty = 0.001;
    info.max_qty = 100;
    co_return ex::traits::SymbolInfoMap{{"BTCUSDT", info}};
  }
  Unified<OrderResponse> unified_create_order(ex::entities::OrderRequest) const override { co_return no(); }
  Unified<OrderResponse> unified_replace_order(ex::entities::ReplaceOrderRequest) const override { co_return no(); }
  Unified<OrderResponse> unified_cancel_order(ex::entities::CancelOrderRequest) const override { co_return no(); }
  Unified<void> unified_cancel_all_orders(ex::entities::CancelAllOrdersRequest) const override { co_return no(); }
  Unified<ex::entities::UnifiedOpenOrders> unified_get_open_orders(std::optional<CurrencyPair>,
                                                                   ex::traits::MaybeExtra) const override {
    co_return no();
  }
  Unified<ex::entities::OpenPositionListing> unified_get_open_positions(std::optional<CurrencyPair>,
                                                                        ex::traits::MaybeExtra) const override {
    co_return no();
  }
  Unified<std::vector<ex::entities::UnifiedBalance>> unified_get_wallet_balance(std::optional<std::vector<std::string>>,
                                                                                ex::traits::MaybeExtra) const override {
    co_return no();
  }
  Unified<ex::entities::UnifiedOrderBook> unified_order_book_snapshot(CurrencyPair, ex::traits::MaybeExtra) const override {
    co_return no();
  }
  Unified<ex::entities::UnifiedFundingRate> unified_funding_rate(CurrencyPair) const override { co_return no(); }
  Unified<std::vector<OrderResponse>> unified_batch_create_order(std::vector<ex::entities::OrderRequest>) const override {
    co_return no();
  }
  Unified<std::vector<OrderResponse>> unified_batch_replace_order(std::vector<ex::entities::ReplaceOrderRequest>) const override {
    co_return no();
  }
  Unified<std::vector<OrderResponse>> unified_batch_cancel_order(std::vector<ex::entities::CancelOrderRequest>) const override {
    co_return no();
  }

 private:
  static std::unexpected<UnifiedRestClientError> no() {
    return std::unexpected(UnifiedRestClientError{zt_core::Error{"not in the benchmark"}});
  }
};

// Rows `first` to `first + count`, built just before they are replayed, as a backtest's parser hands them over.
std::vector<kestrelia::datasource::DataRow> rows(int first, int count) {
  std::vector<kestrelia::datasource::DataRow> out;
  out.reserve(count);
  for (int i = first; i < first + count; ++i) {
    const double close = 100.0 + (i % 7) * 0.5;
    const std::string start = std::to_string(1'700'000'000'000LL + i * 60'000LL), price = std::to_string(close),
                      high = std::to_string(close + 1), low = std::to_string(close - 1);
    out.push_back(kestrelia::datasource::Row::make({{"start", start}, {"open", price}, {"high", high}, {"low", low},
                                                    {"close", price}, {"volume", "12.5"}, {"confirm", "true"}}));
  }
  return out;
}

OrderRequest resting(std::string id, OrderType type, double price, std::string stop = {}) {
  OrderRequest r{.currency_pair = kPair, .side = OrderSide::Buy, .order_type = type, .quantity = 0.01,
                 .client_order_id = ClientOrderId{std::move(id)}, .price = price, .extra_params = ExtraParams{}};
  if (!stop.empty()) (*r.extra_params)["stop_price"] = stop;
  return r;
}

// Only the updates are timed; the rows of each batch are built (and warm in the cache) before it.
asio::awaitable<double> replay(LocalTrader& trader, int first) {
  constexpr int kBatch = 256;
  std::chrono::duration<double, std::nano> elapsed{};
  for (int done = 0; done < kRows; done += kBatch) {
    auto batch = rows(first + done, kBatch);
    const auto start = std::chrono::steady_clock::now();
    for (auto& row : batch) {
      auto applied = co_await trader.update(std::move(row), kPair);
      if (!applied) std::printf("row refused: %s\n", applied.error().message().c_str());
    }
    elapsed += std::chrono::steady_clock::now() - start;
  }
  co_return elapsed.count() / kRows;
}

asio::awaitable<double> hops(int count) {
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < count; ++i) co_await asio::post(zt_core::runtime().executor(), asio::use_awaitable);
  const std::chrono::duration<double, std::nano> elapsed = std::chrono::steady_clock::now() - start;
  co_return elapsed.count() / count;
}

std::unique_ptr<LocalTrader> trader() {
  kestrelia::strategy::BacktestStrategyParams params;
  params.candle_topics = {"candles-1m-BTC/USDT-bybit_linear"};
  params.initial_capital = 1e9;
  params.active_order_interval = 60;
  params.permutation_id = "bench";
  LocalTraderOptions options;
  options.connectors = [](ExchangeCredentials, zt_core::cache::SharedCache)
      -> asio::awaitable<zt_core::Result<std::shared_ptr<const UnifiedRestClient>>> {
    co_return std::make_shared<const Instruments>();
  };
  auto made = zt_core::block_on(LocalTrader::create(params, options));
  if (!made) {
    std::printf("cannot build the trader: %s\n", made.error().message().c_str());
    std::exit(1);
  }
  return std::move(*made);
}

// The part of a row's cost that is the row itself: reading it into a snapshot and freeing the one it replaces.
asio::awaitable<double> snapshots(int first) {
  constexpr int kBatch = 256;
  std::chrono::duration<double, std::nano> elapsed{};
  MarketData market;
  for (int done = 0; done < kRows; done += kBatch) {
    auto batch = rows(first + done, kBatch);
    const auto start = std::chrono::steady_clock::now();
    for (auto& row : batch) {
      auto next = market.apply_update(std::move(row));
      if (next) market = std::move(*next);
    }
    elapsed += std::chrono::steady_clock::now() - start;
  }
  co_return elapsed.count() / kRows;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1) kRows = std::max(256, std::atoi(argv[1]));
  zt_core::log::set_default_level(zt_core::log::Level::Error);  // the logs a backtest runs with: none per row
  std::printf("%-44s %8.1f ns/row\n", "the row alone (MarketData::apply_update)", zt_core::block_on(snapshots(0)));
  {
    auto idle = trader();
    std::printf("%-44s %8.1f ns/row\n", "update, no orders", zt_core::block_on(replay(*idle, 0)));
  }
  {
    auto busy = trader();
    (void)zt_core::block_on(busy->update(rows(0, 1).front(), kPair));
    for (int i = 0; i < 5; ++i)
      (void)zt_core::block_on(busy->place_order(resting("limit-" + std::to_string(i), OrderType::limit(), 50.0 + i)));
    for (int i = 0; i < 2; ++i)
      (void)zt_core::block_on(busy->place_order(resting("stop-" + std::to_string(i),
                                                        OrderType::stop_market(ex::entities::Direction::Up, 200.0 + i),
                                                        0, std::to_string(200 + i))));
    std::printf("%-44s %8.1f ns/row\n", "update, 5 resting limits and 2 stop keys",
                zt_core::block_on(replay(*busy, 1)));
  }
  std::printf("%-44s %8.1f ns/hop\n", "one hop through the runtime's queue", zt_core::block_on(hops(kRows)));
}
