// A small StatefulTrader for the strategy tests: it records what the strategies ask of it, answers orders with
// the client order id they were sent with or a numbered one, can be told to refuse orders, and is either "local"
// (with order pools, stop books and permutations) or "live" (whose order updates go through the shared
// bookkeeping).
#pragma once

#include <atomic>
#include <string>
#include <utility>
#include <vector>

#include "kestrelia/trader/common.hpp"
#include "kestrelia/trader/order_pool.hpp"
#include "kestrelia/datasource/rows.hpp"
#include "kestrelia/trader/trader.hpp"
#include "zt_core/sync/event.hpp"
#include "zt_core/text/float.hpp"

namespace kestrelia::testing {

using namespace kestrelia::trader;

class FakeTrader final : public StatefulTrader {
 public:
  explicit FakeTrader(bool local) : local_{local} {}

  // Orders and cancels fail with this text while it is set.
  std::optional<std::string> refuse_orders;
  std::vector<OrderRequest> placed;
  std::vector<CancelOrderRequest> cancelled;
  std::vector<UnifiedOrderUpdate> applied;
  OrderPools order_pools;
  StopOrders stop_orders;
  std::vector<statistics::Performance> permutations;
  // What subscribers receive: tests publish through these. Order updates and trades keep one send order, as the
  // simulated trader's do.
  zt_core::sync::SendOrder order_events = zt_core::sync::make_send_order();
  Sender<UnifiedOrderUpdate> order_update_tx = zt_core::sync::broadcast<UnifiedOrderUpdate>(16, order_events).first;
  // Holds the channel open for withdraw_orders, whose updates a send with no receiver would refuse.
  Receiver<UnifiedOrderUpdate> withdrawn_updates = order_update_tx.subscribe();
  Sender<Trade> trade_tx = zt_core::sync::broadcast<Trade>(16, order_events).first;
  Sender<MarketUpdate> market_update_tx = zt_core::sync::broadcast<MarketUpdate>(16).first;
  Sender<std::vector<ActiveOrder>> active_orders_tx = zt_core::sync::broadcast<std::vector<ActiveOrder>>(16).first;
  // While set and not yet fired, update() waits for it: a strategy operation that takes its time.
  std::shared_ptr<zt_core::sync::Event> hold_updates;
  std::atomic<int> updates_started{0};
  // The same for cancel_order(): an order request the exchange takes its time over.
  std::shared_ptr<zt_core::sync::Event> hold_cancels;
  std::vector<datasource::DataRow> updates;
  // The same for end_streams(), which its callers await under the strategy's turn: while it waits, whoever asks for
  // that turn waits too.
  std::shared_ptr<zt_core::sync::Event> hold_end_streams;
  std::atomic<int> end_streams_started{0};

  // Makes the trader know `pair`: an empty history and a market snapshot of one candle at `close`.
  void know(const CurrencyPair& pair, double close) {
    state_.trades[pair];
    const std::string price = zt_core::text::display_float(close);
    state_.market[pair] = MarketData{
        datasource::Row::make({{"start", "0"}, {"open", price}, {"high", price}, {"low", price}, {"close", price}}),
        close, 1.0, {}};
    order_pools[pair];
    stop_orders[pair];
    if (std::find(state_.symbols.begin(), state_.symbols.end(), pair) == state_.symbols.end())
      state_.symbols.push_back(pair);
  }

  asio::awaitable<Result<>> update(datasource::DataRow data, CurrencyPair symbol,
                                   RowClose = {}) override {
    ++updates_started;
    if (hold_updates) (void)co_await hold_updates->wait();
    updates.push_back(data);
    co_return common::update(*this, std::move(data), std::move(symbol), zt_core::sync::broadcast<MarketUpdate>(1).first);
  }
  asio::awaitable<Result<OrderResponse>> place_order(OrderRequest request) override {
    placed.push_back(request);
    if (refuse_orders) co_return fail(*refuse_orders);
    co_return response(request.client_order_id ? request.client_order_id->value
                                               : "cid-" + std::to_string(placed.size()));
  }
  asio::awaitable<Result<OrderResponse>> cancel_order(CancelOrderRequest request) override {
    if (hold_cancels) (void)co_await hold_cancels->wait();
    cancelled.push_back(request);
    if (refuse_orders) co_return fail(*refuse_orders);
    co_return response(request.order_id.to_string());
  }
  asio::awaitable<Result<Receiver<UnifiedOrderUpdate>>> subscribe_order_update() override {
    co_return order_update_tx.subscribe();
  }
  asio::awaitable<void> end_streams() override {
    ++end_streams_started;
    if (hold_end_streams) (void)co_await hold_end_streams->wait();
  }
  asio::awaitable<Result<Receiver<Trade>>> subscribe_trades() override { co_return trade_tx.subscribe(); }
  asio::awaitable<Result<Receiver<MarketUpdate>>> subscribe_market_update() override {
    co_return market_update_tx.subscribe();
  }
  asio::awaitable<Result<Receiver<std::vector<ActiveOrder>>>> subscribe_active_order_interval() override {
    co_return active_orders_tx.subscribe();
  }
  asio::awaitable<Result<double>> get_current_available_balance(CurrencyPair) override {
    if (state_.available_balances.empty()) co_return fail("no balance yet");
    co_return state_.available_balances.back().value;
  }
  Result<Position> position(const CurrencyPair& symbol) const override { return trader::position(state_, symbol); }
  std::string debug() const override { return local_ ? "FakeTrader(local)" : "FakeTrader(live)"; }

  const TraderState& state() const override { return state_; }
  TraderState& state_mut() override { return state_; }
  // Takes the orders out as the simulated trader does, telling of each on order_update_tx.
  Result<std::size_t> withdraw_orders(const CurrencyPair& symbol,
                                      const std::function<bool(const PooledOrder&)>& pred) override {
    auto local = local_states();
    if (!local) return std::unexpected(local.error());
    const auto market = state_.market.find(symbol);
    const DateTime at = market == state_.market.end() ? DateTime{} : market->second.current_time;
    return withdraw_pooled_orders_if(*local, symbol, at, order_update_tx, pred);
  }
  Result<LocalStates> local_states() override {
    if (!local_) return fail("Exchange Trader does not maintain an order-pool nor does it maintain user's stop-orders.");
    return LocalStates{order_pools, stop_orders, state_, permutations};
  }
  bool is_local() const override { return local_; }
  asio::awaitable<Result<>> apply_order_update(UnifiedOrderUpdate update) override {
    applied.push_back(update);
    if (local_) co_return Result<>{};
    co_return co_await handle_order_update(&state_, std::nullopt, std::nullopt, trade_tx, std::move(update), nullptr);
  }

  // The live trader's kind of TraderPrimitive step: the shared bookkeeping on the trader state.
  static asio::awaitable<Result<>> handle_order_update(TraderState* state, std::optional<LocalStates>,
                                                      std::optional<OrderUpdateSender>, TradeSender trade_tx,
                                                      UnifiedOrderUpdate update, std::shared_ptr<UnifiedRestClient>) {
    if (state == nullptr) co_return fail("Exchange Trader will only receive state parameter.");
    if (auto verified = common::verify_order_update(update); !verified) co_return verified;
    co_return common::handle_order_update(*state, std::move(update), std::move(trade_tx));
  }

 private:
  static OrderResponse response(std::string client_order_id) {
    OrderResponse r;
    r.exchange = Exchange::BybitLinear;
    r.exchange_order_id.value = "x-" + client_order_id;
    r.client_order_id.value = std::move(client_order_id);
    return r;
  }

  bool local_;
  TraderState state_;
};

static_assert(TraderPrimitive<FakeTrader>);

}  // namespace kestrelia::testing
