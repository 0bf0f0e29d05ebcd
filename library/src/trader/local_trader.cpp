// LocalTrader: construction with the one-time instrument load, the per-row update, the interface operations,
// the subscription forwarding tasks and the active-order tick task.
#include "kestrelia/trader/local_trader.hpp"

#include <algorithm>
#include <utility>

#include <fmt/format.h>

#include "internal/time_text.hpp"
#include "kestrelia/datasource/candle.hpp"
#include "kestrelia/trader/common.hpp"
#include "kestrelia/trader/flags.hpp"
#include "kestrelia/trader/order_pool.hpp"
#include "trader/local/engine.hpp"
#include "trader/local/forward.hpp"
#include "zt_core/domain/exchanges/unified_rest_client.hpp"
#include "zt_core/log.hpp"
#include "zt_core/text/debug.hpp"
#include "zt_core/text/float.hpp"
#include "zt_core/utils/uuid.hpp"
#include "zt_exchanges/client/client.hpp"
#include "zt_exchanges/common/unread_instruments.hpp"

namespace kestrelia::trader {

namespace {

using zt_core::domain::exchanges::entities::Environment;
using zt_core::text::dbg;

// What construction takes from either kind of parameters.
struct Setup {
  Exchange exchange;
  std::vector<std::string> candle_topics;
  DateTime start_date;
  DateTime end_date;
  double initial_capital;
  std::uint64_t active_order_interval;
  std::string permutation_id;
  bool hedge_mode;
};

Setup setup_of(LocalTraderParams params) {
  if (auto* backtest = std::get_if<strategy::BacktestStrategyParams>(&params))
    return Setup{backtest->exchange,   std::move(backtest->candle_topics),      backtest->start_date,
                 backtest->end_date,   backtest->initial_capital,               backtest->active_order_interval,
                 std::move(backtest->permutation_id), backtest->hedge_mode};
  // A paper run has no period of its own: it starts now, and its single performance record spans no time.
  auto& live = std::get<strategy::LiveStrategyParams>(params);
  const auto now = std::chrono::time_point_cast<std::chrono::milliseconds>(std::chrono::system_clock::now());
  return Setup{live.exchange,
               std::move(live.candle_topics),
               DateTime{now},
               DateTime{now},
               live.initial_capital,
               live.active_order_interval,
               std::string{LocalTrader::kPaperPermutation},
               live.hedge_mode};
}

asio::awaitable<Result<std::shared_ptr<const UnifiedRestClient>>> unified_connectors(ExchangeCredentials credentials,
                                                                                     zt_core::cache::SharedCache cache) {
  auto connector = co_await zt_exchanges::client::Client::unified_rest_client(std::move(credentials), std::move(cache));
  if (!connector) co_return std::unexpected(connector.error());
  co_return std::shared_ptr<const UnifiedRestClient>{std::move(*connector)};
}

// The candle the pair trades on when a longer candle closes after a gap in its shorter interval. The longer
// candle's open, high and low may come from the minutes already replayed, before a resting order was placed,
// so only what the missing candles must have traded is taken: the move from the pair's last close to the longer
// close, through a close that came between (a longer candle's inside a missing one). It stands in for the
// shorter candle that would have closed with it, and so starts one shorter interval before the close. The
// longer candle's volume is the most it can have traded.
MarketData across_gap(const MarketData& latest, MarketData longer) {
  const double from = latest.close;
  const double to = longer.close;
  const double high_price = std::max({from, latest.last_close, to});
  const double low_price = std::min({from, latest.last_close, to});
  const auto text = [](double value) { return zt_core::text::display_float(value); };
  const DateTime start = longer.closes_at - (latest.closes_at - latest.current_time);
  const std::string start_text =
      std::to_string(std::chrono::floor<std::chrono::milliseconds>(start).time_since_epoch().count());
  const std::string open = text(from), high = text(high_price), low = text(low_price);
  const std::string close = text(to), volume = text(longer.last_volume);
  longer.candle = datasource::Row::make(
      {{"start", start_text}, {"open", open}, {"high", high}, {"low", low}, {"close", close}, {"volume", volume}});
  longer.current_time = start;
  longer.prices_from = latest.closes_at;
  longer.open = from;
  longer.high = high_price;
  longer.low = low_price;
  return longer;
}

std::chrono::milliseconds span(const MarketData& market) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(market.closes_at - market.current_time);
}

// Whether a longer candle closing after the pair's latest one closes where a shorter candle would have: then the
// shorter candles up to its close are missing. One whose close falls inside a shorter candle (a 5-minute close
// at minute 10 of a pair on 3 minutes) says nothing of where that shorter candle closes, nor of any missing one.
bool closes_on_shorter_grid(const MarketData& latest, const MarketData& longer) {
  const auto shorter = span(latest);
  return shorter.count() > 0 && (longer.closes_at - latest.closes_at) % shorter == std::chrono::milliseconds::zero();
}

// The simulated trader trades a pair as Bybit's linear market of that pair: its rules, and its quantities in the
// base coin. An inverse market counts its quantities in USD (contracts of USD on some venues), so a run of one
// would trade silently in another unit than its market's: refused before anything is asked of anyone.
Result<> simulated_market(Exchange exchange) {
  if (!zt_core::domain::exchanges::entities::is_inverse(exchange)) return {};
  return fail(fmt::format(
      "Backtest and Paper runs simulate every market on Bybit's linear instrument rules, counting quantities in the "
      "base coin; {} is an inverse market, which counts them in USD (coin-settled contracts), and is not "
      "simulated: backtest the pair on a linear or spot market",
      to_string(exchange)));
}

std::string not_listed(Exchange exchange, const CurrencyPair& pair, const std::string& bybit_symbol) {
  return fmt::format("Backtest and Paper runs simulate {} of {} on Bybit's linear instrument rules; {} is not "
                     "listed there", pair.to_string(), to_string(exchange), bybit_symbol);
}

// "Backtest and Paper runs simulate BTC/USDT of okx_linear on Bybit's linear instrument rules: BTCUSDT cannot be
// traded on bybit_linear: the venue's instrument list has it, but its record does not read (…)".
std::string unreadable(Exchange exchange, const CurrencyPair& pair, const zt_core::Error& refusal) {
  return fmt::format("Backtest and Paper runs simulate {} of {} on Bybit's linear instrument rules: {}",
                     pair.to_string(), to_string(exchange), refusal.message());
}

void debug_channel_end(std::string& out, std::string_view field, std::string_view kind, std::size_t capacity) {
  out += field;
  out += ": ";
  out += kind;
  out += " { capacity: " + std::to_string(capacity) + " }, ";
}

}  // namespace

struct LocalTrader::Parts : local::Channels<kChannelCapacity> {
  TraderState state;
  StopOrders stop_orders;
  OrderPools order_pools;
  std::vector<statistics::Performance> permutations;
};

LocalTrader::LocalTrader(Parts parts)
    : order_update_tx_{std::move(parts.order_updates.first)},
      order_update_rx_{std::move(parts.order_updates.second)},
      trade_tx_{std::move(parts.trades.first)},
      trade_rx_{std::move(parts.trades.second)},
      market_update_tx_{std::move(parts.market_updates.first)},
      market_update_rx_{std::move(parts.market_updates.second)},
      active_order_interval_rx_{std::move(parts.active_orders.second)},
      state_{std::move(parts.state)},
      stop_orders_{std::move(parts.stop_orders)},
      order_pools_{std::move(parts.order_pools)},
      permutations_{std::move(parts.permutations)},
      // Kept apart from the account a run trades on: the active-order list is the trader's one, which its tick
      // task reads, so the copy holds none.
      opening_{[this] {
        Opening opening{state_, stop_orders_, order_pools_, permutations_};
        opening.state.active_orders = nullptr;
        return opening;
      }()} {}

LocalTrader::~LocalTrader() = default;

void LocalTrader::begin_run() {
  SharedActiveOrders active = state_.active_orders;
  state_ = opening_.state;
  active->write([](std::vector<ActiveOrder>& orders) { orders.clear(); });
  state_.active_orders = std::move(active);
  stop_orders_ = opening_.stop_orders;
  order_pools_ = opening_.order_pools;
  permutations_ = opening_.permutations;
}

asio::awaitable<Result<std::unique_ptr<LocalTrader>>> LocalTrader::create(LocalTraderParams params,
                                                                         LocalTraderOptions options) {
  Parts parts;
  const bool paper = std::holds_alternative<strategy::LiveStrategyParams>(params);
  Setup setup = setup_of(std::move(params));
  if (auto simulated = simulated_market(setup.exchange); !simulated) co_return std::unexpected(simulated.error());
  if (!options.connectors) options.connectors = unified_connectors;
  // The instrument information always comes from Bybit linear, whatever exchange the run trades on.
  auto connector = co_await options.connectors(
      ExchangeCredentials::from_exchange_public(Exchange::BybitLinear, Environment::Mainnet),
      zt_core::cache::make_shared_cache(kInstrumentCacheEntries));
  if (!connector) co_return std::unexpected(connector.error());

  if (paper)
    ZT_LOG_INFO(kLocalTraderTarget, "[Runtime] The paper account starts with a capital of {}",
                zt_core::text::display_float(setup.initial_capital));
  auto symbols = common::symbols_of(setup.candle_topics);
  if (!symbols) co_return std::unexpected(symbols.error());

  TraderState& state = parts.state;
  state.bot_id = zt_core::utils::new_uuid_v4();
  state.exchange = setup.exchange;
  state.initial_capital = setup.initial_capital;
  state.hedge_mode = setup.hedge_mode;
  state.available_balances.push_back(ValueWithTime<double>{setup.initial_capital, setup.start_date});
  for (const CurrencyPair& symbol : *symbols) {
    // The connector keys by its own (Bybit's) symbol text, whatever exchange the run names: "BTCUSDT" stands
    // for OKX's "BTC-USDT-SWAP" and KuCoin's "XBTUSDTM" alike.
    const std::string bybit_symbol = symbol.symbol_by_exchange(Exchange::BybitLinear);
    auto infos = co_await (*connector)->unified_symbol_info(symbol, std::nullopt);
    if (!infos) {
      zt_core::Error error = infos.error().into_error();
      // Listed, but its record did not read: the run is refused naming that record's field, not "not listed".
      const zt_core::Error* refusal = &error;
      while (refusal != nullptr && refusal->payload<zt_exchanges::common::UnreadInstrument>() == nullptr)
        refusal = refusal->cause();
      if (refusal != nullptr)
        co_return std::unexpected(zt_core::Error::wrap(unreadable(setup.exchange, symbol, *refusal), error));
      // A pair Bybit's linear list lacks is the user's to mend, and the connector's words do not say why Bybit
      // was asked; a list that could not be read at all keeps the connector's error.
      auto listed = co_await (*connector)->unified_symbol_info(std::nullopt, std::nullopt);
      if (listed && !listed->contains(bybit_symbol)) co_return fail(not_listed(setup.exchange, symbol, bybit_symbol));
      co_return std::unexpected(infos.error().into_error());
    }
    const auto info = infos->find(bybit_symbol);
    if (info == infos->end()) co_return fail("Failed to find symbol info for '" + symbol.to_string() + "'");
    state.symbols.push_back(symbol);
    state.market.emplace(symbol, MarketData::before_first_row(setup.start_date));
    state.trades.emplace(symbol, TradeHistory{});
    state.symbol_info.emplace(symbol, info->second);
    parts.order_pools.try_emplace(symbol);
    parts.stop_orders.try_emplace(symbol);
  }

  auto first = statistics::Performance::create(setup.permutation_id, std::nullopt, setup.candle_topics,
                                               setup.start_date, setup.end_date, setup.initial_capital);
  if (!first) co_return std::unexpected(first.error());
  parts.permutations.push_back(std::move(*first));

  // Started last: nothing above can fail once it runs.
  auto tick_tx = std::move(parts.active_orders.first);
  SharedActiveOrders active = state.active_orders;
  const auto period = options.minute * static_cast<std::int64_t>(setup.active_order_interval);
  std::unique_ptr<LocalTrader> trader{new LocalTrader{std::move(parts)}};
  trader->forward_executor_ = std::move(options.forward_executor);
  // An interval of 0 asks for no ticks: the channel stays open, silent, until the trader is gone.
  trader->tick_task_ = zt_core::spawn(
      common::tick_active_orders(std::move(active), std::move(tick_tx), period, kLocalTraderTarget),
      "local_trader.active_orders");
  co_return trader;
}

asio::awaitable<Result<>> LocalTrader::update(datasource::DataRow data, CurrencyPair symbol, RowClose close) {
  co_return apply_row(std::move(data), symbol, close);
}

Result<> LocalTrader::apply_row(datasource::DataRow data, const CurrencyPair& symbol, RowClose close) {
  const auto market = state_.market.find(symbol);
  if (market == state_.market.end())
    return fail("[Runtime: Update] Unable to retrieve market data due to unrecognized symbol " + symbol.to_string());
  const auto history = state_.trades.find(symbol);
  if (history == state_.trades.end())
    return fail("[Runtime] Unable to retrieve trades from states due to unrecognized symbol " + symbol.to_string());
  const auto pool = order_pools_.find(symbol);
  const auto book = stop_orders_.find(symbol);
  if (pool == order_pools_.end() || book == stop_orders_.end())
    return fail("[Runtime: Update] Unable to retrieve the orders due to unrecognized symbol " + symbol.to_string());
  // The simulator trades on every price of the row: one it cannot read, or a candle that cannot have traded
  // (a price not finite and positive, an open or close outside its low and high), is refused, never skipped.
  if (!data) return fail("failed to update: no row");
  auto candle = datasource::read_candle(*data);
  if (!candle) return std::unexpected(Error::wrap("failed to update: " + candle.error().message(), candle.error()));
  MarketData snapshot = MarketData::of_candle(std::move(data), *candle);
  snapshot.closes_at = close.closes_at.value_or(snapshot.current_time);
  snapshot.prices_from = snapshot.current_time;
  snapshot.last_close = snapshot.close;
  snapshot.last_close_at = snapshot.closes_at;
  if (close.forming) return apply_forming(std::move(snapshot), symbol);
  state_.clock = std::max(state_.clock, snapshot.closes_at);
  MarketData& latest = market->second;
  if (latest.candle && snapshot.current_time == latest.current_time && snapshot.closes_at == latest.closes_at) {
    // The same candle again: what the orders filled on it counts against its volume, and only its growth trades.
    snapshot.previous_close = latest.previous_close;
    snapshot.previous_closes_at = latest.previous_closes_at;
    snapshot.filled_volume = latest.filled_volume;
    snapshot.grown = true;
  } else if (latest.candle) {
    snapshot.previous_close = latest.last_close;
    snapshot.previous_closes_at = latest.last_close_at;
    // A candle that closes with or before the pair's latest is a longer one whose span shorter candles have
    // already replayed: matching the orders against it again would fill them on prices gone by, and the pair
    // would step back in time. Only the strategy takes it.
    if (snapshot.closes_at < latest.closes_at ||
        (snapshot.closes_at == latest.closes_at && snapshot.current_time < latest.current_time))
      return {};
    // A longer one that closes later but started before the pair's latest candle closed comes after a gap in
    // the shorter interval, where it closes with a shorter candle: the pair moves to its close, over what the
    // missing candles must have traded. One whose close falls inside a shorter candle is the pair's price and
    // latest close, and trades nothing: its open, high and low may have come before any order resting now, and
    // that shorter candle, when it closes, holds the move. What fills at once fills at it, and an order placed
    // from then on trades on the move from it.
    if (snapshot.current_time < latest.closes_at && span(snapshot) > span(latest)) {
      if (!closes_on_shorter_grid(latest, snapshot)) {
        latest.last_price = snapshot.close;
        latest.last_close = snapshot.close;
        latest.last_close_at = snapshot.closes_at;
        return {};
      }
      snapshot = across_gap(latest, std::move(snapshot));
    }
  }
  if (const auto under_way = state_.forming.find(symbol); under_way != state_.forming.end()) {
    // The candle the resting orders traded on as it formed, closed: what they filled counts against its volume.
    if (under_way->second.current_time == snapshot.current_time && under_way->second.closes_at == snapshot.closes_at) {
      snapshot.filled_volume = under_way->second.filled_volume;
      snapshot.grown = true;
    }
    state_.forming.erase(under_way);
  }
  market->second = std::move(snapshot);
  const bool debug = zt_core::log::enabled(zt_core::log::Level::Debug, common::kLogTarget);
  if (debug) zt_core::log::emit_message(zt_core::log::Level::Debug, common::kLogTarget,
                                        "[UPDATE] Updated market data " + zt_core::text::debug(state_.market));

  if (state_.available_balances.empty()) return fail("`update` was called before `init`");
  const double balance = state_.available_balances.back().value;
  state_.available_balances.push_back(ValueWithTime<double>{balance, market->second.current_time});
  // The unrealised profit or loss is only logged, so the position is condensed only when the line is written.
  if (debug) log_row(symbol, market->second, history->second, balance);

  LocalStates parts = local();
  return local::execute_orders(parts, local::PairParts{symbol, market->second, history->second, pool->second, book->second},
                               order_update_tx_, trade_tx_);
}

// A forming row has not closed: it is a price on a path of its own. Taken as the pair's candle, it would move the
// run's clock and every stamp ahead of the candles still to close before it, and a close that came after it would
// be dropped as closing before the pair's latest. It moves the pair's price; of the candle under way after the
// pair's latest close, and of no other, it is the growth that resting orders may trade on, each on the volume
// grown since. One of a candle further on (the candles before it missing so far) or of a longer interval is its
// price alone; one of a candle already closed says nothing new.
Result<> LocalTrader::apply_forming(MarketData forming, const CurrencyPair& symbol) {
  MarketData& latest = state_.market.at(symbol);
  // A pair has a price from its first closed candle on.
  if (!latest.candle) return {};
  if (span(forming) > span(latest) || forming.current_time > latest.closes_at) {
    latest.last_price = forming.last_price;
    return {};
  }
  if (forming.current_time < latest.closes_at) return {};
  if (const auto earlier = state_.forming.find(symbol);
      earlier != state_.forming.end() && earlier->second.closes_at == forming.closes_at) {
    forming.filled_volume = earlier->second.filled_volume;
    forming.grown = true;
  }
  forming.previous_close = latest.last_close;
  forming.previous_closes_at = latest.last_close_at;
  latest.last_price = forming.last_price;
  // The pass trades on the candle under way as the pair's own, so that what it places (an entry's exits) is
  // placed inside that candle, as a backtest would place it at its close; the pair then keeps its closed candle.
  MarketData closed = std::exchange(latest, std::move(forming));
  LocalStates parts = local();
  Result<> executed = local::execute_orders(parts, symbol, order_update_tx_, trade_tx_);
  state_.forming.insert_or_assign(symbol, std::exchange(state_.market.at(symbol), std::move(closed)));
  return executed;
}

Result<std::size_t> LocalTrader::withdraw_orders(const CurrencyPair& symbol,
                                                 const std::function<bool(const PooledOrder&)>& pred) {
  const auto market = state_.market.find(symbol);
  if (market == state_.market.end()) return 0;
  LocalStates parts = local();
  return withdraw_pooled_orders_if(parts, symbol, local::run_time(state_, market->second), order_update_tx_, pred);
}

void LocalTrader::log_row(const CurrencyPair& symbol, const MarketData& market, const TradeHistory& history,
                          double balance) const {
  const double price = market.last_price;
  double pnl = 0.0;
  auto condensed = history.condensed(state_.hedge_mode);
  if (condensed && condensed->has_value()) {
    for (const Trade& side : **condensed)
      pnl += side.side == OrderSide::Buy ? side.quantity * price - side.quantity * side.entry_price
                                         : side.quantity * side.entry_price - side.quantity * price;
  }
  zt_core::log::emit_message(
      zt_core::log::Level::Debug, common::kLogTarget,
      fmt::format("[UPDATE: {}] Current Time: {}, Unrealised Pnl: {}, Initial Capital: {} Available Balance: {}",
                  symbol.to_string(), internal::display_utc(market.current_time), zt_core::text::display_float(pnl),
                  zt_core::text::debug(state_.initial_capital), zt_core::text::display_float(balance)));
}

asio::awaitable<Result<OrderResponse>> LocalTrader::place_order(OrderRequest request) {
  co_return place(std::move(request));
}

asio::awaitable<Result<OrderResponse>> LocalTrader::cancel_order(CancelOrderRequest request) {
  co_return cancel(request);
}

asio::awaitable<Result<Receiver<UnifiedOrderUpdate>>> LocalTrader::subscribe_order_update() {
  co_return local::subscribe(order_update_rx_,
                             {"Failed to receive order update from LocalTrader: ",
                              "Failed to forward order update to client's order update channel: "},
                             kChannelCapacity, forward_executor_);
}

asio::awaitable<Result<Receiver<Trade>>> LocalTrader::subscribe_trades() {
  co_return local::subscribe(
      trade_rx_, {"Failed to receive trade from LocalTrader: ", "Failed to forward trade to client's  trade channel: "},
      kChannelCapacity, forward_executor_);
}

// Nothing is published on the market-update channel: the subscription delivers nothing until the trader goes.
asio::awaitable<Result<Receiver<MarketUpdate>>> LocalTrader::subscribe_market_update() {
  co_return local::subscribe(market_update_rx_,
                             {"Failed to receive market updates from LocalTrader: ",
                              "Failed to forward market updates to client's closed trade channel: "},
                             kChannelCapacity, forward_executor_);
}

asio::awaitable<Result<Receiver<std::vector<ActiveOrder>>>> LocalTrader::subscribe_active_order_interval() {
  co_return local::subscribe(active_order_interval_rx_,
                             {"Failed to receive active order intervals from ExchangeTrader: ",
                              "Failed to forward market updates to client's closed treade channel: "},
                             kChannelCapacity, forward_executor_);
}

asio::awaitable<Result<StepEvents>> LocalTrader::subscribe_step_events() {
  co_return StepEvents{order_update_rx_.resubscribe(), trade_rx_.resubscribe()};
}

asio::awaitable<Result<double>> LocalTrader::get_current_available_balance(CurrencyPair) {
  if (state_.available_balances.empty()) co_return fail("Get current available balance must be called after `init`");
  co_return state_.available_balances.back().value;
}

Result<Position> LocalTrader::position(const CurrencyPair& symbol) const { return trader::position(state_, symbol); }

asio::awaitable<Result<>> LocalTrader::apply_order_update(UnifiedOrderUpdate update) {
  co_return common::verify_order_update(update);
}

asio::awaitable<Result<>> LocalTrader::handle_order_update(TraderState*, std::optional<LocalStates> local_states,
                                                           std::optional<OrderUpdateSender> order_update_tx,
                                                           TradeSender trade_tx, UnifiedOrderUpdate update,
                                                           std::shared_ptr<UnifiedRestClient>) {
  if (!local_states) co_return fail("LocalTrader must pass in LocalTraderState");
  if (!order_update_tx) co_return fail("LocalTrader's handle_order_update must have order_update_tx");
  co_return local::hand_off(*local_states, *order_update_tx, trade_tx, update);
}

asio::awaitable<Result<>> LocalTrader::handle_order_execution(std::optional<LocalStates> local_states,
                                                              CurrencyPair symbol,
                                                              std::optional<OrderUpdateSender> order_update_tx,
                                                              TradeSender trade_tx) {
  if (!local_states) co_return fail("LocalTrader must pass 'local_state'");
  if (!order_update_tx) co_return fail("LocalTrader's handle_order_execution must have order_update_tx");
  co_return local::execute_orders(*local_states, symbol, *order_update_tx, trade_tx);
}

std::string LocalTrader::debug() const {
  std::string out = "LocalTrader { ";
  debug_channel_end(out, "order_update_tx", "Sender", order_update_tx_.capacity());
  debug_channel_end(out, "order_update_rx", "Receiver", order_update_tx_.capacity());
  debug_channel_end(out, "trade_tx", "Sender", trade_tx_.capacity());
  debug_channel_end(out, "trade_rx", "Receiver", trade_tx_.capacity());
  debug_channel_end(out, "market_update_tx", "Sender", market_update_tx_.capacity());
  debug_channel_end(out, "market_update_rx", "Receiver", market_update_tx_.capacity());
  out += "active_order_interval_rx: Receiver { .. }, state: ";
  zt_core::text::debug_to(out, state_);
  out += ", stop_orders: ";
  zt_core::text::debug_to(out, stop_orders_);
  out += ", order_pools: ";
  zt_core::text::debug_to(out, order_pools_);
  out += ", permutations: [";
  for (std::size_t i = 0; i < permutations_.size(); ++i) {
    const statistics::Performance& p = permutations_[i];
    out += i == 0 ? "" : ", ";
    out += "Performance { id: ";
    zt_core::text::debug_to(out, p.id);
    out += ", params: ";
    zt_core::text::debug_to(out, p.params);
    out += ", symbols: ";
    zt_core::text::debug_to(out, p.symbols);
    out += ", initial_capital: ";
    zt_core::text::debug_to(out, p.initial_capital);
    out += ", start_time: ";
    zt_core::text::debug_to(out, p.start_time);
    out += ", end_time: ";
    zt_core::text::debug_to(out, p.end_time);
    out += " }";
  }
  out += "] }";
  return out;
}

}  // namespace kestrelia::trader
