// ExchangeTrader: the trader of a real exchange account. It builds the account's REST connector through the
// unified factory, checks a Bybit linear account's position mode against the trader's own hedge mode, places and
// cancels orders, answers balances, positions and open orders, and turns the account's private streams into order
// updates (Bybit: one private order stream per trader, shared by every subscriber) and position and wallet streams
// (through the unified listeners).
//
//   auto trader = co_await ExchangeTrader::create(credentials, cache, params);          // a strategy's trader
//   auto follower = co_await ExchangeTrader::for_account(credentials, /*hedge_mode=*/false);   // no strategy
//   auto updates = co_await (*follower)->subscribe_order_update();
//
// Everything the trader starts (the active-order tick, the position-mode re-check, the order stream and the
// forwarding tasks' upstream) stops when the trader is dropped. Log target "kestrelia::trader::exchange_trader".
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kestrelia/error.hpp"
#include "kestrelia/strategy/params.hpp"
#include "kestrelia/trader/trader.hpp"
#include "zt_core/cache/cache.hpp"
#include "zt_core/domain/exchanges/entities/balance.hpp"
#include "zt_core/domain/exchanges/entities/credentials.hpp"
#include "zt_core/domain/exchanges/entities/open_orders.hpp"
#include "zt_core/domain/exchanges/entities/open_positions.hpp"
#include "zt_core/domain/exchanges/entities/order_request.hpp"
#include "zt_core/domain/exchanges/entities/position.hpp"
#include "zt_core/domain/exchanges/entities/unified_order.hpp"
#include "zt_core/runtime.hpp"
#include "zt_core/sync/mpsc.hpp"

namespace kestrelia::trader {

using zt_core::domain::exchanges::entities::CancelAllOrdersRequest;
using zt_core::domain::exchanges::entities::Environment;
using zt_core::domain::exchanges::entities::ExchangeCredentials;
using zt_core::domain::exchanges::entities::ExtraParams;
using zt_core::domain::exchanges::entities::UnifiedBalance;
using zt_core::domain::exchanges::entities::UnifiedGetOrder;
using zt_core::domain::exchanges::entities::UnifiedOpenOrders;
using zt_core::domain::exchanges::entities::UnifiedPosition;

inline constexpr std::string_view kExchangeTraderTarget = "kestrelia::trader::exchange_trader";

using PositionUpdates = zt_core::sync::mpsc::Receiver<std::vector<UnifiedPosition>>;
using WalletUpdates = zt_core::sync::mpsc::Receiver<std::vector<UnifiedBalance>>;

// An order of the account as the exchange's own records list it.
struct ListedOrder {
  std::string exchange_order_id;
  bool open = false;  // New, partially filled, or a conditional order waiting for its trigger
};
// Finds the account's order by its client id on a pair: nullopt when the records list it nowhere; an error when
// they cannot be read, which says nothing of the order.
using OrderFinder =
    std::function<asio::awaitable<Result<std::optional<ListedOrder>>>(std::string client_id, CurrencyPair pair)>;

// Time constants of the trader; tests shorten them.
struct ExchangeTraderOptions {
  // The unit of active_order_interval: the tick period is active_order_interval of these.
  std::chrono::steady_clock::duration minute = std::chrono::minutes{1};
  // How long after construction a Bybit linear account's position mode is checked once more.
  std::chrono::steady_clock::duration recheck_delay = std::chrono::seconds{300};
  // The private streams' waits between reconnection attempts count in these (1, 2, 4 … up to 60 of them), and so
  // do the order stream's waits between failed re-reads of the open orders after it logged in again; an order
  // the exchange does not list at all is asked for during 30 of them before it is no longer followed. A placement
  // that got no answer is looked for by its client id at once, after 1 and after 2 more of them.
  std::chrono::steady_clock::duration reconnect_delay_unit = std::chrono::seconds{1};
  // Of each channel the trader publishes on and of each subscription's: the updates a slow reader may fall behind
  // by. Every slot is allocated with its channel, so a trader whose readers keep up (a copy-trading follower's)
  // takes a smaller one.
  std::size_t channel_capacity = 65535;
  // The longest the order stream's first connection waits for its turn within the venue's limit on connections
  // from the address: further off, subscribe_order_update fails at once, its error carrying how long
  // (zt_core::client::ws::HeldBack), so a caller that must answer in time (a follower's creation) can say when to
  // come back. None: as long as it takes. Its reconnections always wait their turn.
  std::optional<std::chrono::steady_clock::duration> first_stream_turn;
};

class ExchangeTrader final : public StatefulTrader {
 public:
  static constexpr std::size_t kChannelCapacity = 65535;
  static constexpr std::size_t kCacheEntries = 1000;
  static constexpr double kOpeningBalance = 10'000.0;

  // Builds the trader of `credentials`' account over `cache` (null: a cache of its own of kCacheEntries), trading
  // the pairs of params.candle_topics, in the hedge mode params.hedge_mode. For Bybit linear it reads the account
  // information and checks every pair's position mode against that hedge mode, and re-checks it once after
  // options.recheck_delay. Each pair's instrument information is looked up under the exchange's own symbol text.
  // An active_order_interval of 0 starts no tick task. Fails, leaving nothing running, when a connector cannot be
  // built, a query fails, a pair is unknown, a candle topic names no pair or the position mode contradicts.
  [[nodiscard]] static asio::awaitable<Result<std::unique_ptr<ExchangeTrader>>> create(
      ExchangeCredentials credentials, zt_core::cache::SharedCache cache, strategy::LiveStrategyParams params,
      ExchangeTraderOptions options = {});

  // A trader without a strategy (the Python Trader, a copy-trading follower): no pairs, no active-order ticks,
  // the account's orders streamed for any pair it trades.
  [[nodiscard]] static asio::awaitable<Result<std::unique_ptr<ExchangeTrader>>> for_account(
      ExchangeCredentials credentials, bool hedge_mode, ExchangeTraderOptions options = {});
  [[nodiscard]] static asio::awaitable<Result<std::unique_ptr<ExchangeTrader>>> for_account(
      Exchange exchange, std::string api_key, std::string api_secret, Environment environment, bool hedge_mode,
      ExchangeTraderOptions options = {});

  // Whether the trader can stream `exchange`'s order updates: Bybit spot, linear, option and inverse accounts
  // only ("<exchange> is not supported at the moment"). Asks nothing of the exchange.
  [[nodiscard]] static Result<> streams_order_updates(Exchange exchange);

  ExchangeTrader(const ExchangeTrader&) = delete;
  ExchangeTrader& operator=(const ExchangeTrader&) = delete;
  ~ExchangeTrader() override;  // stops every task the trader started

  // Trader
  // Refreshes the pair's market data and carries the last available balance forward to the candle's time.
  asio::awaitable<Result<>> update(datasource::DataRow data, CurrencyPair symbol,
                                   RowClose close = {}) override;
  // Applying a row never waits.
  std::optional<Result<>> update_now(const datasource::DataRow& data, const CurrencyPair& symbol,
                                     RowClose close = {}) override;
  // Completes the order (a client order id; the quantity through the market's lot step, cut toward zero to a
  // whole number of its lot and held to its least and most, a market order's to the market-order most where the
  // venue lists one; every price it carries on the instrument's tick by the simulator's rule (trader/tick.hpp): a
  // limit price between ticks a buy's down and a sell's up, a trigger toward zero, a take-profit and stop-loss
  // where their closing limit would rest, a price within a float's noise of a tick on it; "Referer" from
  // BYBIT_BROKER_CODE) and sends it. Fails without sending for a pair the trader does not trade, a quantity the
  // lot refuses, a tick that is not one or a value that has no decimal form. A placement that got no whole answer
  // (a time-out, a connection dropped after the write) is answered only once the account's records are read:
  // placed when they list the order, failed when they do not, and failed of unknown outcome (outcome.hpp, saying
  // kPlacementUnknown) when they cannot be read.
  asio::awaitable<Result<OrderResponse>> place_order(OrderRequest request) override;
  // The same placement path for an order sent as its caller gave it (the Python Trader's): nothing cut, no broker
  // code, no pair the trader must have been built for; a client order id is drawn when it has none, so that a
  // placement whose answer is lost can be looked for. Fails without sending for a price that is no price.
  [[nodiscard]] asio::awaitable<Result<OrderResponse>> place_as_given(OrderRequest request);
  // Answers with the trader's own exchange, the reply's ids and a null raw reply. A cancel that got no whole
  // answer is answered once the account's records are read, by the order's id: cancelled when they list it
  // cancelled, failed when they list it still open (after three looks) or ended otherwise, and failed of unknown
  // outcome (saying kCancelUnknown) when they cannot be read, list it nowhere, or the request names no pair.
  asio::awaitable<Result<OrderResponse>> cancel_order(CancelOrderRequest request) override;
  // Bybit spot, linear, option and inverse accounts only ("<exchange> is not supported at the moment"). The
  // first call opens the account's private order stream; every call gets a channel of its own fed from it. Each
  // time the stream logs in again, the orders the trader holds open (told open by the stream, or placed through
  // the trader since it opened) are read back from the exchange, and what they missed comes first.
  asio::awaitable<Result<Receiver<UnifiedOrderUpdate>>> subscribe_order_update() override;
  // The same, the stream kept whatever its first connection met but its turn: a first connection that failed (a
  // refused login, a refused or failed connect, no answer to the login) is told beside the receiver, and the stream
  // connects as it reconnects one that was lost, reading back what it missed before its first login as after any
  // outage. Only a first connection with no turn soon (HeldBack) fails it, and nothing of the stream is kept.
  asio::awaitable<Result<ConnectingOrderUpdates>> subscribe_order_update_connecting() override;
  asio::awaitable<Result<Receiver<Trade>>> subscribe_trades() override;
  // The live trader publishes no market updates: the receiver stays silent while the trader lives.
  asio::awaitable<Result<Receiver<MarketUpdate>>> subscribe_market_update() override;
  asio::awaitable<Result<Receiver<std::vector<ActiveOrder>>>> subscribe_active_order_interval() override;
  // The available balance of the coin the pair settles in on the trader's own exchange (quote for spot and
  // linear, base for inverse), asked of the exchange.
  asio::awaitable<Result<double>> get_current_available_balance(CurrencyPair symbol) override;
  [[nodiscard]] Result<Position> position(const CurrencyPair& symbol) const override;
  // "ExchangeTrader { rest: …, credential: …, cache: \"Cache\", state: \"TraderState\" }"; never a secret.
  std::string debug() const override;

  // StatefulTrader
  const TraderState& state() const override { return state_; }
  TraderState& state_mut() override { return state_; }
  // Refused: "Exchange Trader does not maintain an order-pool nor does it maintain user's stop-orders."
  [[nodiscard]] Result<LocalStates> local_states() override;
  bool is_local() const override { return false; }
  asio::awaitable<Result<>> apply_order_update(UnifiedOrderUpdate update) override;
  // The position-mode re-check, the active-order ticks and the private order stream's reader.
  asio::awaitable<void> stop() override;
  // The private order stream: its reader ends, with the connection and its reconnections; open_streams() or the
  // next order-update subscription opens it again.
  asio::awaitable<void> end_streams() override;
  // The private order stream, opened when it is not (as subscribe_order_update() opens it), for the channels
  // already subscribed; it makes no channel.
  asio::awaitable<Result<>> open_streams() override;
  // An order the exchange lists neither as open nor in its history once the order stream is back, for as long as
  // it is asked (30 delay units), is told here as it stops being followed.
  [[nodiscard]] std::optional<Sender<LostOrder>> lost_orders() const override { return lost_tx_; }
  // Told each time the order stream logged in again and its first read-back of the open orders has run.
  [[nodiscard]] std::optional<Receiver<StreamBack>> subscribe_stream_back() override {
    return stream_back_tx_.subscribe();
  }

  // TraderPrimitive: checks the update's status, records it with trader::common::handle_order_update and, when
  // a sender is given, publishes it there. Needs the trader state ("Exchange Trader will only receive state
  // parameter."); the local states and the connector are not used.
  static asio::awaitable<Result<>> handle_order_update(TraderState* state, std::optional<LocalStates> local_states,
                                                       std::optional<OrderUpdateSender> order_update_tx,
                                                       TradeSender trade_tx, UnifiedOrderUpdate update,
                                                       std::shared_ptr<UnifiedRestClient> rest);

  // The live trader's own operations: connector errors are logged at error level and returned. A cancel-all
  // that got no whole answer is answered once the pair's open orders are read back (at once, after one delay unit
  // and after two more): cancelled when none is listed, failed when some still are after the three reads, and
  // failed of unknown outcome (saying kCancelAllUnknown) when they cannot be read, or when a read left an order
  // out (one that does not read may be one still open).
  [[nodiscard]] asio::awaitable<Result<>> cancel_all_orders(CancelAllOrdersRequest request) const;
  // The orders that read, and each one left out: whether an order is still open is asked of the listing.
  [[nodiscard]] asio::awaitable<Result<UnifiedOpenOrders>> get_open_orders(
      std::optional<CurrencyPair> symbol, std::optional<ExtraParams> extra_params) const;
  // The positions that read, and each record left out: a symbol the list lacks is flat only if it is complete.
  [[nodiscard]] asio::awaitable<Result<zt_core::domain::exchanges::entities::OpenPositionListing>> get_open_positions(
      std::optional<CurrencyPair> symbol, std::optional<ExtraParams> extra_params) const;
  // The account's private position and wallet streams, through the unified listeners; each call opens a stream
  // of its own, which lives as long as its receiver. A market without a listener is refused ("Failed creating a
  // position listener: Unknown: This exchange is has no support yet").
  [[nodiscard]] asio::awaitable<Result<PositionUpdates>> subscribe_position_update() const;
  [[nodiscard]] asio::awaitable<Result<WalletUpdates>> subscribe_wallet_update() const;

  // The account's REST connector.
  const std::shared_ptr<UnifiedRestClient>& rest() const noexcept { return rest_; }
  const ExchangeCredentials& credential() const noexcept { return credential_; }
  bool hedge_mode() const noexcept { return state_.hedge_mode; }
  // True when the Bybit linear account reported unified margin (status 3 or 4) at construction.
  bool unified_margin_v1() const noexcept { return unified_margin_v1_; }
  // The look-up the trader makes of an order whose call got no answer, for a caller beside it (a follower's
  // server): it asks the exchange's records (open orders, then the history) and never goes through the trader's
  // calls. Empty where the account's orders cannot be looked for: not a Bybit account, or options, whose symbol
  // the pair does not give.
  [[nodiscard]] OrderFinder order_finder() const;

 private:
  struct Parts;
  struct OrderStream;
  struct OrderRecords;
  explicit ExchangeTrader(Parts parts);
  // Opens the order stream unless it is open. Its first connection's failure fails it, or with `keep_connecting`
  // (any failure but HeldBack) comes back as the value, the stream connecting on.
  [[nodiscard]] asio::awaitable<Result<std::optional<Error>>> open_order_stream(bool keep_connecting);
  Receiver<UnifiedOrderUpdate> order_update_subscription();

  std::shared_ptr<UnifiedRestClient> rest_;
  ExchangeCredentials credential_;
  zt_core::cache::SharedCache cache_;
  TraderState state_;
  std::vector<std::string> candle_topics_;
  std::vector<std::string> datasource_topics_;
  bool unified_margin_v1_ = false;
  ExchangeTraderOptions options_;
  // Where an order is looked for, after a call that got no answer or an outage of the order stream.
  std::shared_ptr<const OrderRecords> order_records_;
  OrderUpdateSender order_update_tx_;
  Receiver<UnifiedOrderUpdate> order_update_rx_;
  TradeSender trade_tx_;
  Receiver<Trade> trade_rx_;
  MarketUpdateSender market_update_tx_;
  Receiver<MarketUpdate> market_update_rx_;
  // Kept by the trader as well as the tick task, so that the channel stays open while the trader lives.
  Sender<std::vector<ActiveOrder>> active_order_tx_;
  Receiver<std::vector<ActiveOrder>> active_order_interval_rx_;
  Sender<LostOrder> lost_tx_ = zt_core::sync::broadcast<LostOrder>(64).first;
  Sender<StreamBack> stream_back_tx_ = zt_core::sync::broadcast<StreamBack>(8).first;
  // The private order stream, opened by the first order-update subscription.
  std::shared_ptr<OrderStream> order_stream_;
  // Last, so that they stop first.
  zt_core::Task recheck_task_;
  zt_core::Task tick_task_;
};

static_assert(TraderPrimitive<ExchangeTrader>);

}  // namespace kestrelia::trader
