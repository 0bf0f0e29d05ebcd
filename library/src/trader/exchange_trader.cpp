// ExchangeTrader: construction with the account checks, the active-order tick and position-mode re-check tasks,
// order placement and cancellation, the queries, and the order, position and wallet streams.
#include "kestrelia/trader/exchange_trader.hpp"

#include <algorithm>
#include <cmath>
#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <fmt/format.h>

#include "datasource/text.hpp"
#include "kestrelia/trader/common.hpp"
#include "kestrelia/utils/log_err.hpp"
#include "trader/exchange/open_orders.hpp"
#include "trader/exchange/order_updates.hpp"
#include "trader/exchange/wallet_query.hpp"
#include "trader/local/forward.hpp"
#include "zt_core/domain/exchanges/unified_rest_client.hpp"
#include "zt_core/log.hpp"
#include "zt_core/sync/mutex.hpp"
#include "zt_core/text/debug.hpp"
#include "zt_core/text/float.hpp"
#include "zt_core/utils/precision.hpp"
#include "zt_core/utils/uuid.hpp"
#include "zt_exchanges/bybit/linear/rest/client.hpp"
#include "zt_exchanges/client/client.hpp"
#include "zt_exchanges/common/order_checks.hpp"
#include "zt_exchanges/common/step_cut.hpp"

namespace kestrelia::trader {

namespace exchange {

// Where an order whose placement or cancel got no whole answer is looked for, before the trader answers.
struct Unanswered {
  // Null where the account's order records cannot be read: not a Bybit account, or an option, whose symbol the
  // pair does not give.
  std::shared_ptr<const zt_exchanges::bybit::OrderLookup> lookup;
  std::string symbol;  // the exchange's own symbol text
  Exchange exchange = Exchange::BybitLinear;
  std::chrono::steady_clock::duration pause{};  // before the second look; doubled before the third
};

}  // namespace exchange

namespace {

using exchange::Unanswered;

namespace entities = zt_core::domain::exchanges::entities;
namespace ws_models = zt_core::client::ws::models;
namespace private_ = bybit::ws::client::private_;
using StreamOrder = ::bybit::ws::models::private_::Order;  // an order record as the lookup reads it
using StreamStatus = ::bybit::ws::models::OrderStatus;
using BybitLinear = zt_exchanges::bybit::linear::rest::Client;
using zt_core::text::dbg;

constexpr std::string_view kBrokerVariable = "BYBIT_BROKER_CODE";
constexpr std::string_view kHedgeAccount = "User's account Position Mode is contradicting. (Currently in Hedge mode.)";
constexpr std::string_view kOneWayAccount = "Contradicting . (Currently in One-Way mode.)";

// Whether the account holds the pair in hedge mode (position index 1 or 2), from its last position record;
// nullopt when Bybit lists no record for the pair, which tells nothing about the mode.
asio::awaitable<Result<std::optional<bool>>> account_hedge_mode(const BybitLinear& client, const CurrencyPair& pair) {
  ExtraParams query;
  query.emplace("symbol", pair.symbol_by_exchange(Exchange::BybitLinear));
  auto positions = co_await client.get_position_info(std::move(query));
  if (!positions) co_return std::unexpected(positions.error());
  if (positions->empty()) co_return std::optional<bool>{};
  co_return std::optional<bool>{positions->back().position_index != 0};
}

// The Bybit linear connector a Bybit linear trader reads the account information and position modes from.
asio::awaitable<Result<std::shared_ptr<const BybitLinear>>> bybit_linear(const ExchangeCredentials& credentials,
                                                                         zt_core::cache::SharedCache cache) {
  // Built before the co_await: GCC 12 destroys a converted temporary of a co_await expression twice.
  zt_core::domain::exchanges::config::RestConfigCachedWithAPI config{.client_id = std::nullopt,
                                                                     .cache = std::move(cache),
                                                                     .api_key = credentials.api_key(),
                                                                     .api_secret = credentials.api_secret(),
                                                                     .environment = credentials.environment(),
                                                                     .recv_window = std::nullopt};
  auto client = co_await BybitLinear::create(std::move(config));
  if (!client) co_return std::unexpected(client.error());
  co_return std::shared_ptr<const BybitLinear>{std::move(*client)};
}

// Seeds the pair's entries of the state and stores its instrument information, looked up under the exchange's
// own symbol text (each connector keys by it), the Bybit linear form being the last resort.
asio::awaitable<Result<>> add_pair(TraderState& state, const UnifiedRestClient& rest, const CurrencyPair& pair,
                                   DateTime built_at) {
  if (std::find(state.symbols.begin(), state.symbols.end(), pair) == state.symbols.end()) state.symbols.push_back(pair);
  state.market.try_emplace(pair, MarketData::before_first_row(built_at));
  state.trades.try_emplace(pair);
  // Made outside the co_await: GCC 12 destroys the converted temporaries of a co_await expression twice.
  auto asking = rest.unified_symbol_info(pair, std::nullopt);
  auto infos = co_await std::move(asking);
  if (!infos)
    co_return fail("Failed to retrieve symbol info for " + pair.to_string() + ": " + infos.error().to_string());
  auto info = infos->find(pair.symbol_by_exchange(state.exchange));
  if (info == infos->end()) info = infos->find(pair.symbol_by_exchange(Exchange::BybitLinear));
  if (info == infos->end()) co_return fail("Failed to retrieve symbol info for " + pair.to_string());
  state.symbol_info.try_emplace(pair, info->second);
  co_return Result<>{};
}

// The account must hold the pair in the trader's own position mode. A pair Bybit lists no position record for
// tells nothing about the mode: it is let through, with an info line. Bybit lists a record for a pair it is asked
// about whether or not a position is open ("Get Position Info": "If symbol passed, it returns data regardless of
// having position or not"), so that is an account or a stand-in that lists nothing, and no trouble in itself.
asio::awaitable<Result<>> check_position_mode(const BybitLinear& client, const CurrencyPair& pair, bool hedge_mode) {
  auto account = co_await account_hedge_mode(client, pair);
  if (!account) co_return std::unexpected(account.error());
  if (!account->has_value()) {
    ZT_LOG_INFO(kExchangeTraderTarget, "No position record for {}: its position mode was not verified",
                pair.to_string());
    co_return Result<>{};
  }
  if (**account && !hedge_mode) co_return fail(std::string{kHedgeAccount});
  if (!**account && hedge_mode) co_return fail(std::string{kOneWayAccount});
  co_return Result<>{};
}

// One more look at every pair's position mode, once, some time after construction: the account may have been
// switched in the meantime. A contradiction is logged at error level; trading goes on.
asio::awaitable<void> recheck_position_mode(std::shared_ptr<const BybitLinear> client,
                                            std::vector<CurrencyPair> symbols, bool hedge_mode,
                                            std::chrono::steady_clock::duration delay) {
  zt_core::SteadyTimer timer{co_await asio::this_coro::executor, delay};
  if (auto [ec] = co_await timer.async_wait(); ec) co_return;
  for (const CurrencyPair& pair : symbols) {
    auto account = co_await account_hedge_mode(*client, pair);
    if (!account) {
      ZT_LOG_WARN(kExchangeTraderTarget, "Failed to verify User's account's real-time mode: {}",
                  account.error().debug());
      continue;
    }
    if (!account->has_value()) {
      ZT_LOG_INFO(kExchangeTraderTarget, "No position record for {}: its position mode was not verified",
                pair.to_string());
      continue;
    }
    if (hedge_mode && !**account) {
      ZT_LOG_ERROR(kExchangeTraderTarget,
                   "Contradicting account position modes. Assigned mode: 'Hedge', Account mode: 'One-Way'");
      co_return;
    }
    if (!hedge_mode && **account) {
      ZT_LOG_ERROR(kExchangeTraderTarget,
                   "Contradicting account position modes. Assigned mode: 'One Way', Account mode: 'Hedge'");
      co_return;
    }
  }
}

Result<double> cut(double value, std::uint8_t places, std::string_view what) {
  auto cut = zt_core::utils::precision::round_with_precision(value, places);
  if (!cut) return std::unexpected(Error::wrap("[PLACE_ORDER] Invalid " + std::string{what}, cut.error()));
  return cut;
}

// The quantity as the connector will send it, through the one lot step of the pair's instrument (its quantity
// places, least and most): a quantity it would refuse is refused here, in the connector's words, naming what the
// caller passed.
Result<double> lot_quantity(double given, const entities::UnifiedSymbolInfo& info) {
  auto cut = zt_exchanges::common::lot_quantity(
      given, zt_exchanges::common::decimal_lot(info.quantity_precision, info.min_qty, info.max_qty));
  if (!cut) return std::unexpected(cut.error());
  return cut->to_double();
}

template <class T>
Result<T> logged(zt_core::Result<T, zt_core::domain::exchanges::rest_caller::UnifiedRestClientError> result) {
  result = utils::log_err(std::move(result));
  if (!result) return std::unexpected(result.error().into_error());
  if constexpr (std::is_void_v<T>)
    return {};
  else
    return std::move(*result);
}

// What the line after a placed order tells.
struct Placing {
  double balance = 0.0;
  Trade trade;
};

void log_placed(const OrderResponse& placed, const Placing& placing) {
  ZT_LOG_DEBUG(kExchangeTraderTarget, "[PLACE_ORDER] place order response: {}", dbg(placed));
  ZT_LOG_INFO(kExchangeTraderTarget, "[PLACED ORDER] available_balance: {}, {}",
              zt_core::text::display_float(placing.balance), dbg(placing.trade));
}

// The call's answer, logged as every call's is; `unanswered` tells whether it failed without a whole answer (the
// connectors say so of a time-out, a connection dropped after the write, a gateway's 504 and a venue's own "the
// back end did not answer in time").
Result<OrderResponse> answer_of(
    zt_core::Result<OrderResponse, zt_core::domain::exchanges::rest_caller::UnifiedRestClientError> sent,
    bool& unanswered) {
  const zt_core::Error* exchange = sent ? nullptr : sent.error().exchange_error();
  const auto* failure =
      exchange ? exchange->find_payload<zt_core::domain::exchanges::common::ExchangeError>() : nullptr;
  unanswered = failure != nullptr && failure->unanswered;
  return logged(std::move(sent));
}

// What the looks for an order whose call got no answer found: the last record read, unless the last look failed
// (`unread`) or the trader stopped meanwhile.
struct Looked {
  std::optional<StreamOrder> record;
  std::optional<Error> unread;
  bool stopped = false;
};

// Asks for the order by its id (by its client id when `order_id` is empty) at once, after one pause and after two
// more, until `settles` holds of the record read: the records may trail the call by a moment.
template <class Settles>
asio::awaitable<Looked> look_for(const Unanswered& where, const std::string& order_id, const std::string& link_id,
                                 Settles settles) {
  constexpr int kLooks = 3;
  Looked looked;
  for (int look = 0; look < kLooks; ++look) {
    // A caller that gave up on the call (a follower that stops cuts its call off) waits for no look: on an exchange
    // that answers nothing, each would wait out its own deadline before the caller's stop could go on.
    const asio::cancellation_state state = co_await asio::this_coro::cancellation_state;
    if (state.cancelled() != asio::cancellation_type::none ||
        (look > 0 && !co_await zt_core::sleep_for(where.pause * (1 << (look - 1))))) {
      looked.stopped = true;
      co_return looked;
    }
    auto found = co_await where.lookup->find(where.symbol, order_id, link_id);
    if (!found) {
      looked.unread = std::move(found.error());
      continue;
    }
    looked.unread.reset();
    looked.record = std::move(*found);
    if (looked.record && settles(*looked.record)) break;
  }
  co_return looked;
}

// A placement that got no whole answer may have been taken: told failed, a strategy or a follower would place the
// order again, and hold it twice. Found by its client id, the order is placed; listed nowhere after three looks
// (the records may trail the placement by a moment), it was not; when the exchange cannot be asked, the failure
// is of unknown outcome, and the order stays followed, so that the stream's next read-back tells of it if it is.
asio::awaitable<Result<OrderResponse>> settle_unanswered(Error failure, std::string link_id, Unanswered where) {
  const auto unknown = [&](std::string why) {
    return std::unexpected(outcome_unknown_error(fmt::format("{}; {}: {}", failure.message(), kPlacementUnknown, why)));
  };
  if (!where.lookup || link_id.empty()) co_return unknown("the account's orders cannot be looked up");
  Looked looked = co_await look_for(where, "", link_id, [](const StreamOrder&) { return true; });
  if (looked.stopped) co_return unknown("the trader stopped looking for order " + zt_core::text::debug_str(link_id));
  if (looked.record) {
    ZT_LOG_WARN(kExchangeTraderTarget, "[PLACE_ORDER] The placement of order {} got no answer ({}); the exchange "
                "lists it as order {}: it is placed", zt_core::text::debug_str(link_id), failure.message(),
                zt_core::text::debug_str(looked.record->order_id));
    co_return OrderResponse{where.exchange, entities::ExchangeOrderId{std::move(looked.record->order_id)},
                            entities::ClientOrderId{std::move(link_id)}, zt_core::json::Value{}};
  }
  if (looked.unread)
    co_return unknown("the exchange could not be asked for order " + zt_core::text::debug_str(link_id) + ": " +
                      looked.unread->message());
  co_return fail(fmt::format("{}; the exchange lists no order {}: it was not placed", failure.message(),
                             zt_core::text::debug_str(link_id)));
}

bool cancelled(StreamStatus status) {
  return status == StreamStatus::Cancelled || status == StreamStatus::PartiallyFilledCancelled ||
         status == StreamStatus::Deactivated;
}

// A cancel that got no whole answer may have taken effect, as a placement may: told failed, a strategy would hold
// an order for open that is gone. The order is looked up as a placement is, until it is seen ended: cancelled, the
// cancel succeeds; ended otherwise (filled, say), or still open after the three looks, it failed; when the
// exchange cannot be asked, or lists the order nowhere, the failure is of unknown outcome.
asio::awaitable<Result<OrderResponse>> settle_unanswered_cancel(Error failure, std::string order_id,
                                                                std::string link_id, Unanswered where) {
  const std::string named = zt_core::text::debug_str(order_id.empty() ? link_id : order_id);
  const auto unknown = [&](std::string why) {
    return std::unexpected(outcome_unknown_error(fmt::format("{}; {}: {}", failure.message(), kCancelUnknown, why)));
  };
  if (!where.lookup || where.symbol.empty()) co_return unknown("the account's orders cannot be looked up");
  Looked looked = co_await look_for(where, order_id, link_id,
                                    [](const StreamOrder& record) { return !exchange::is_open(record.order_status); });
  if (looked.stopped) co_return unknown("the trader stopped looking for order " + named);
  if (looked.unread)
    co_return unknown("the exchange could not be asked for order " + named + ": " + looked.unread->message());
  if (!looked.record) co_return unknown("the exchange lists no order " + named);
  StreamOrder& record = *looked.record;
  if (cancelled(record.order_status)) {
    ZT_LOG_WARN(kExchangeTraderTarget, "[CANCEL_ORDER] The cancel of order {} got no answer ({}); the exchange lists "
                "it as {}: it is cancelled", named, failure.message(), zt_core::text::dbg(record.order_status));
    co_return OrderResponse{where.exchange, entities::ExchangeOrderId{std::move(record.order_id)},
                            entities::ClientOrderId{std::move(record.order_link_id)}, zt_core::json::Value{}};
  }
  if (exchange::is_open(record.order_status))
    co_return fail(fmt::format("{}; the exchange lists order {} as still open: it was not cancelled",
                               failure.message(), named));
  co_return fail(fmt::format("{}; the exchange lists order {} as {}: it was not cancelled", failure.message(), named,
                             zt_core::text::dbg(record.order_status)));
}

// An order's send and the lines after it, in a frame of their own: the checks before it need none, and a frame
// that held them too would be larger than the blocks Asio reuses. The lines are written by a plain function, so
// that what they format stays out of the frame as well.
asio::awaitable<Result<OrderResponse>> send_order(std::shared_ptr<UnifiedRestClient> rest, OrderRequest order,
                                                  std::optional<Placing> placing, exchange::Following following,
                                                  Unanswered unanswered) {
  // Followed before it is sent: a re-read of the open orders that runs while the answer is on its way must look
  // for it too, or what the order did while the stream was away would be told only after the stream's next outage.
  std::string link_id = order.client_order_id ? order.client_order_id->to_string() : std::string{};
  const bool announced = following.orders && !link_id.empty();
  if (announced) following.orders->placing(link_id, following.symbol);
  bool unsure = false;
  auto placed = answer_of(co_await rest->unified_create_order(std::move(order)), unsure);
  if (unsure) placed = co_await settle_unanswered(std::move(placed.error()), link_id, std::move(unanswered));
  if (placing && placed) log_placed(*placed, *placing);
  // Named by the client id it was announced under: that is the one sent.
  if (placed && following.orders)
    following.orders->placed(placed->exchange_order_id.to_string(),
                             announced ? std::move(link_id) : placed->client_order_id.to_string(),
                             std::move(following.symbol));
  else if (!placed && announced && !outcome_unknown(placed.error()))
    following.orders->not_placed(link_id);
  co_return placed;
}

ws_models::SubscriptionSettings subscription_settings() {
  return ws_models::SubscriptionSettings{ws_models::Retries::of(5), std::chrono::seconds{1}, std::chrono::seconds{10}};
}

ws_models::HeartbeatSettings heartbeat_settings() {
  return ws_models::HeartbeatSettings{ws_models::Retries::of(5), std::chrono::seconds{1}, std::chrono::seconds{10},
                                      std::chrono::seconds{20}};
}

// The listener's stream handed on through a queue of its own, fed by a task that holds the listener: some private
// clients end their stream together with the client object, and the caller must get a stream that lasts for as
// long as it reads it, whatever the connector. The task ends when the stream ends (the caller's receiver then
// reports the end) or as soon as the caller drops its receiver, even while nothing comes.
template <class T, class Listener>
zt_core::sync::mpsc::Receiver<T> held_by(std::unique_ptr<Listener> listener, zt_core::sync::mpsc::Receiver<T> stream,
                                         std::string_view name) {
  auto [tx, rx] = zt_core::sync::mpsc::unbounded<T>();
  auto pump = [](std::unique_ptr<Listener>, zt_core::sync::mpsc::Receiver<T> upstream,
                 zt_core::sync::mpsc::Sender<T> downstream) -> asio::awaitable<void> {
    using namespace asio::experimental::awaitable_operators;
    for (;;) {
      auto next = co_await (upstream.recv() || downstream.closed());
      if (next.index() == 1) co_return;
      auto& item = std::get<0>(next);
      if (!item || !downstream.try_send(std::move(*item))) co_return;
    }
  };
  zt_core::spawn(std::string{name}, pump, std::move(listener), std::move(stream), std::move(tx)).detach();
  return std::move(rx);
}

// The live trader's subscribers close and replace their subscriptions at will (the Python Trader does both).
local::ForwardTexts forward_texts(std::string_view receive, std::string_view forward) {
  return {.receive = receive, .forward = forward, .target = kExchangeTraderTarget, .subscriber_may_leave = true};
}

std::string account_text(const ExchangeCredentials& credential) {
  return std::string{entities::to_string(credential.exchange())} + "(" +
         std::string{entities::to_string(credential.environment())} + ")";
}

// The two lines of a stream's outage: one when it starts and one when it ends, however many attempts it takes.
struct OutageLines {
  std::function<void()> started;
  std::function<void()> ended;
};

OutageLines outage_lines(const std::string& stream) {
  auto down = std::make_shared<std::atomic<bool>>(false);
  return {[down, stream] {
            if (!down->exchange(true))
              ZT_LOG_WARN(kExchangeTraderTarget, "{} lost its connection to the exchange; reconnecting until it is back",
                          stream);
          },
          [down, stream] {
            if (down->exchange(false))
              ZT_LOG_INFO(kExchangeTraderTarget, "{} is connected to the exchange again", stream);
          }};
}

// A live account stream rides out an outage of the exchange: a lost connection is retried with a growing wait
// (1, 2, 4 … up to 60 units) for as long as the stream has a listener, and the outage is logged by its two lines.
ws_models::ReconnectOptions account_stream_reconnects(const std::string& stream,
                                                      std::chrono::steady_clock::duration unit) {
  ws_models::ReconnectOptions options;
  options.keep_reconnecting = ws_models::Backoff{unit, unit * 60, unit * 60};
  auto [started, ended] = outage_lines(stream);
  options.on_disconnect_callback = std::move(started);
  options.on_connect_callback = std::move(ended);
  return options;
}

}  // namespace

namespace exchange {

std::pair<std::string, std::optional<ExtraParams>> wallet_query(const CurrencyPair& symbol, Exchange exchange,
                                                                bool unified) {
  const bool inverse = entities::is_inverse(exchange);
  std::string coin = inverse ? symbol.base : symbol.quote;
  switch (exchange) {
    case Exchange::BybitSpot:
    case Exchange::BybitLinear:
    case Exchange::BybitOption:
    case Exchange::BybitInverse:
    case Exchange::BybitSpotMargin: {
      // Bybit's v5 balance query knows spot holdings only in the unified account: the classic "SPOT" account
      // type is refused by the spot connector.
      const bool in_unified = unified || entities::is_spot(exchange);
      const std::string account = in_unified ? (inverse ? "CONTRACT" : "UNIFIED") : "CONTRACT";
      ExtraParams extra;
      extra.emplace("account_type", account);
      return {std::move(coin), std::move(extra)};
    }
    default: return {std::move(coin), std::nullopt};
  }
}

}  // namespace exchange

// The account's one private order stream: opened by the first order-update subscription, read by its task for
// as long as the trader lives.
struct ExchangeTrader::OrderStream {
  zt_core::sync::AsyncMutex opening;
  zt_core::Task reader;
  // Set under `opening`; read without it by placements, which only decide whether to follow an order.
  std::atomic<bool> open = false;
  const std::shared_ptr<exchange::OpenOrders> orders = std::make_shared<exchange::OpenOrders>();
};

struct ExchangeTrader::Parts : local::Channels<kChannelCapacity> {
  using Channels::Channels;
  std::shared_ptr<UnifiedRestClient> rest;
  ExchangeCredentials credential;
  zt_core::cache::SharedCache cache;
  TraderState state;
  std::vector<std::string> candle_topics;
  std::vector<std::string> datasource_topics;
  bool hedge_mode = false;
  bool unified_margin_v1 = false;
  ExchangeTraderOptions options;
  std::shared_ptr<const zt_exchanges::bybit::OrderLookup> placement_lookup;
};

ExchangeTrader::ExchangeTrader(Parts parts)
    : rest_{std::move(parts.rest)},
      credential_{std::move(parts.credential)},
      cache_{std::move(parts.cache)},
      state_{std::move(parts.state)},
      candle_topics_{std::move(parts.candle_topics)},
      datasource_topics_{std::move(parts.datasource_topics)},
      hedge_mode_{parts.hedge_mode},
      unified_margin_v1_{parts.unified_margin_v1},
      options_{parts.options},
      placement_lookup_{std::move(parts.placement_lookup)},
      order_update_tx_{std::move(parts.order_updates.first)},
      order_update_rx_{std::move(parts.order_updates.second)},
      trade_tx_{std::move(parts.trades.first)},
      trade_rx_{std::move(parts.trades.second)},
      market_update_tx_{std::move(parts.market_updates.first)},
      market_update_rx_{std::move(parts.market_updates.second)},
      active_order_tx_{std::move(parts.active_orders.first)},
      active_order_interval_rx_{std::move(parts.active_orders.second)},
      order_stream_{std::make_shared<OrderStream>()} {}

ExchangeTrader::~ExchangeTrader() = default;

asio::awaitable<void> ExchangeTrader::stop() {
  recheck_task_.cancel();
  tick_task_.cancel();
  zt_core::Task reader;
  {
    // Taken under the lock that opens the stream, so that a subscription opening it meanwhile is not missed.
    std::shared_ptr<OrderStream> stream = order_stream_;
    auto opening = co_await stream->opening.lock();
    reader = std::move(stream->reader);
  }
  reader.cancel();
  co_await recheck_task_.join();
  co_await tick_task_.join();
  co_await reader.join();
}

asio::awaitable<Result<std::unique_ptr<ExchangeTrader>>> ExchangeTrader::create(ExchangeCredentials credentials,
                                                                               zt_core::cache::SharedCache cache,
                                                                               strategy::LiveStrategyParams params,
                                                                               ExchangeTraderOptions options) {
  Parts parts{options.channel_capacity};
  if (!cache) cache = zt_core::cache::make_shared_cache(kCacheEntries);
  const Exchange exchange = credentials.exchange();

  std::shared_ptr<const BybitLinear> linear;
  if (exchange == Exchange::BybitLinear) {
    auto client = co_await bybit_linear(credentials, cache);
    if (!client) co_return std::unexpected(client.error());
    linear = std::move(*client);
  } else {
    ZT_LOG_WARN(kExchangeTraderTarget, "Exchange selected is not supported as of now, defaulting to UnifiedRestClient");
  }

  auto rest = co_await zt_exchanges::client::Client::unified_rest_client(credentials, cache);
  if (!rest) {
    co_return utils::log_err(Result<std::unique_ptr<ExchangeTrader>>{
        fail("Failed creating an exchange rest client: " + rest.error().message())});
  }

  auto symbols = common::symbols_of(params.candle_topics);
  if (!symbols) co_return std::unexpected(symbols.error());

  if (linear) {
    auto account = co_await linear->get_account_info();
    if (!account) co_return std::unexpected(account.error());
    parts.unified_margin_v1 = account->unified_margin_status == 3 || account->unified_margin_status == 4;
  }

  TraderState& state = parts.state;
  state.bot_id = zt_core::utils::new_uuid_v4();
  state.exchange = exchange;
  const DateTime built_at = common::now();
  for (const CurrencyPair& pair : *symbols) {
    if (auto added = co_await add_pair(state, **rest, pair, built_at); !added) co_return std::unexpected(added.error());
    if (!linear) continue;
    if (auto mode = co_await check_position_mode(*linear, pair, params.hedge_mode); !mode)
      co_return std::unexpected(mode.error());
  }
  state.available_balances.push_back(ValueWithTime<double>{kOpeningBalance, built_at});

  parts.rest = std::move(*rest);
  parts.credential = std::move(credentials);
  parts.cache = std::move(cache);
  parts.candle_topics = std::move(params.candle_topics);
  parts.datasource_topics = std::move(params.datasource_topics);
  parts.hedge_mode = params.hedge_mode;
  parts.options = options;
  // Only a Bybit account's orders can be looked for: elsewhere an unanswered placement is told as unknown.
  if (auto lookup = zt_exchanges::bybit::OrderLookup::create(parts.credential)) parts.placement_lookup = *lookup;
  SharedActiveOrders active = state.active_orders;
  std::unique_ptr<ExchangeTrader> trader{new ExchangeTrader{std::move(parts)}};

  // Started last: nothing above can fail once they run, and both stop with the trader.
  if (linear)
    trader->recheck_task_ = zt_core::spawn(
        recheck_position_mode(std::move(linear), *symbols, trader->hedge_mode_, options.recheck_delay),
        "exchange_trader.recheck");
  // An interval of 0 asks for no ticks: the channel stays open, silent, while the trader lives.
  if (params.active_order_interval > 0)
    trader->tick_task_ = zt_core::spawn(
        common::tick_active_orders(std::move(active), trader->active_order_tx_,
                                   options.minute * static_cast<std::int64_t>(params.active_order_interval),
                                   kExchangeTraderTarget),
        "exchange_trader.active_orders");
  co_return trader;
}

asio::awaitable<Result<std::unique_ptr<ExchangeTrader>>> ExchangeTrader::for_account(ExchangeCredentials credentials,
                                                                                    bool hedge_mode,
                                                                                    ExchangeTraderOptions options) {
  strategy::LiveStrategyParams params;
  params.exchange = credentials.exchange();
  params.hedge_mode = hedge_mode;
  return create(std::move(credentials), nullptr, std::move(params), options);
}

asio::awaitable<Result<std::unique_ptr<ExchangeTrader>>> ExchangeTrader::for_account(
    Exchange exchange, std::string api_key, std::string api_secret, Environment environment, bool hedge_mode,
    ExchangeTraderOptions options) {
  auto credentials = ExchangeCredentials::from_exchange_public(exchange, environment, std::move(api_key),
                                                               std::move(api_secret));
  return for_account(std::move(credentials), hedge_mode, options);
}

// ---- Trader ---------------------------------------------------------------------------------------------------

// The live trader keeps no order of its own to match, so when a candle closes changes nothing for it.
asio::awaitable<Result<>> ExchangeTrader::update(datasource::DataRow data, CurrencyPair symbol,
                                                 std::optional<DateTime>) {
  co_return common::update(*this, std::move(data), std::move(symbol), market_update_tx_);
}

std::optional<Result<>> ExchangeTrader::update_now(const datasource::DataRow& data, const CurrencyPair& symbol,
                                                   std::optional<DateTime>) {
  return common::update(*this, data, symbol, market_update_tx_);
}

// Not a coroutine: the checks run in the call, which every caller awaits at once, and the send goes on in a
// frame of its own.
asio::awaitable<Result<OrderResponse>> ExchangeTrader::place_order(OrderRequest order) {
  using Answer = Result<OrderResponse>;
  const auto info = state_.symbol_info.find(order.currency_pair);
  if (info == state_.symbol_info.end())
    return zt_core::ready<Answer>(fail("[PLACE_ORDER] No instrument information for " +
                                       order.currency_pair.to_string() + ": the trader was not built for this pair"));
  if (state_.available_balances.empty())
    return zt_core::ready<Answer>(fail("Available balance should exist before placing order"));
  if (!order.client_order_id) {
    auto id = entities::ClientOrderId::construct(state_.bot_id, state_.exchange);
    if (!id) return zt_core::ready<Answer>(std::unexpected(id.error()));
    order.client_order_id = std::move(*id);
  }
  if (auto prices = zt_exchanges::common::check_prices(order); !prices)
    return zt_core::ready<Answer>(std::unexpected(prices.error()));
  auto quantity = lot_quantity(order.quantity, info->second);
  if (!quantity) return zt_core::ready<Answer>(std::unexpected(quantity.error()));
  auto price = cut(order.price, info->second.price_precision, "price");
  if (!price) return zt_core::ready<Answer>(std::unexpected(price.error()));
  order.quantity = *quantity;
  order.price = *price;
  if (order.order_type.is_stop()) {
    auto trigger = cut(order.order_type.trigger_price, info->second.price_precision, "trigger price");
    if (!trigger) return zt_core::ready<Answer>(std::unexpected(trigger.error()));
    order.order_type.trigger_price = *trigger;
  }
  if (!order.extra_params) order.extra_params.emplace();
  (*order.extra_params)["Referer"] = datasource::detail::env_utf8(kBrokerVariable).value_or("");

  const std::string symbol = exchange_symbol(order.currency_pair);
  exchange::Following following = following_placed(symbol);
  Unanswered unanswered = unanswered_on(symbol);
  if (order.order_type.is_stop())
    return send_order(rest_, std::move(order), std::nullopt, std::move(following), std::move(unanswered));

  const double balance = state_.available_balances.back().value;
  const auto market = state_.market.find(order.currency_pair);
  const DateTime entry_time = market == state_.market.end() ? common::now() : market->second.current_time;
  ZT_LOG_INFO(kExchangeTraderTarget, "[PLACE_ORDER] available_balance: {}, {}", zt_core::text::display_float(balance),
              dbg(order));
  Placing placing{balance, Trade{order.quantity, order.side, order.price, entry_time, TradeType::Open}};
  return send_order(rest_, std::move(order), std::move(placing), std::move(following), std::move(unanswered));
}

// Not a coroutine, for the reason place_order gives.
asio::awaitable<Result<OrderResponse>> ExchangeTrader::place_as_given(OrderRequest order) {
  using Answer = Result<OrderResponse>;
  if (auto prices = zt_exchanges::common::check_prices(order); !prices)
    return zt_core::ready<Answer>(std::unexpected(prices.error()));
  // Without a client id of its own, a placement whose answer is lost could not be looked for.
  if (!order.client_order_id) {
    auto id = entities::ClientOrderId::construct(state_.bot_id, state_.exchange);
    if (!id) return zt_core::ready<Answer>(std::unexpected(id.error()));
    order.client_order_id = std::move(*id);
  }
  const std::string symbol = exchange_symbol(order.currency_pair);
  exchange::Following following = following_placed(symbol);
  Unanswered unanswered = unanswered_on(symbol);
  return send_order(rest_, std::move(order), std::nullopt, std::move(following), std::move(unanswered));
}

// An option's symbol names its expiry and strike, which the pair does not give: its orders are neither followed
// by the order stream under it nor looked for.
std::string ExchangeTrader::exchange_symbol(const CurrencyPair& pair) const {
  if (state_.exchange == Exchange::BybitOption) return {};
  return pair.symbol_by_exchange(state_.exchange);
}

exchange::Unanswered ExchangeTrader::unanswered_on(std::string symbol) const {
  return Unanswered{symbol.empty() ? nullptr : placement_lookup_, std::move(symbol), state_.exchange,
                    options_.reconnect_delay_unit};
}

exchange::Following ExchangeTrader::following_placed(const std::string& symbol) const {
  // An option's order comes without a symbol: the stream's record will name it.
  if (!order_stream_->open.load() || symbol.empty()) return {};
  return exchange::Following{order_stream_->orders, symbol};
}

asio::awaitable<Result<OrderResponse>> ExchangeTrader::cancel_order(CancelOrderRequest request) {
  // Kept for a look-up of the order, should the cancel's answer be lost.
  std::string order_id, link_id;
  if (const auto* id = std::get_if<entities::ExchangeOrderId>(&request.order_id))
    order_id = id->value;
  else
    link_id = request.order_id.to_string();
  Unanswered unanswered = unanswered_on(request.currency_pair ? exchange_symbol(*request.currency_pair) : "");
  bool unsure = false;
  auto reply = answer_of(co_await rest_->unified_cancel_order(std::move(request)), unsure);
  if (unsure)
    reply = co_await settle_unanswered_cancel(std::move(reply.error()), std::move(order_id), std::move(link_id),
                                              std::move(unanswered));
  if (!reply) co_return reply;
  co_return OrderResponse{state_.exchange, std::move(reply->exchange_order_id), std::move(reply->client_order_id),
                          zt_core::json::Value{}};
}

asio::awaitable<Result<>> ExchangeTrader::cancel_all_orders(CancelAllOrdersRequest request) const {
  co_return logged(co_await rest_->unified_cancel_all_orders(std::move(request)));
}

asio::awaitable<Result<std::vector<UnifiedGetOrder>>> ExchangeTrader::get_open_orders(
    std::optional<CurrencyPair> symbol, std::optional<ExtraParams> extra_params) const {
  co_return logged(co_await rest_->unified_get_open_orders(std::move(symbol), std::move(extra_params)));
}

asio::awaitable<Result<std::vector<UnifiedPosition>>> ExchangeTrader::get_open_positions(
    std::optional<CurrencyPair> symbol, std::optional<ExtraParams> extra_params) const {
  co_return logged(co_await rest_->unified_get_open_positions(std::move(symbol), std::move(extra_params)));
}

asio::awaitable<Result<double>> ExchangeTrader::get_current_available_balance(CurrencyPair symbol) {
  auto [coin, extra] = exchange::wallet_query(symbol, state_.exchange, unified_margin_v1_);
  std::vector<std::string> coins;
  coins.push_back(coin);
  auto balances = co_await rest_->unified_get_wallet_balance(std::move(coins), std::move(extra));
  if (!balances) co_return std::unexpected(balances.error().into_error());
  for (const UnifiedBalance& balance : *balances)
    if (balance.coin == coin) co_return balance.available_balance;
  co_return fail("Failed to fetch " + coin + " balance");
}

Result<Position> ExchangeTrader::position(const CurrencyPair& symbol) const { return trader::position(state_, symbol); }

std::string ExchangeTrader::debug() const {
  return "ExchangeTrader { rest: " + rest_->debug() + ", credential: " + credential_.debug() +
         ", cache: \"Cache\", state: \"TraderState\" }";
}

// ---- subscriptions ----------------------------------------------------------------------------------------------

Result<> ExchangeTrader::streams_order_updates(Exchange exchange) {
  if (private_::order_topic(exchange)) return {};
  return fail(std::string{entities::to_string(exchange)} + " is not supported at the moment");
}

asio::awaitable<Result<Receiver<UnifiedOrderUpdate>>> ExchangeTrader::subscribe_order_update() {
  const auto topic = private_::order_topic(credential_.exchange());
  if (!topic) co_return std::unexpected(streams_order_updates(credential_.exchange()).error());
  {
    // One stream per trader: every subscriber's channel is fed from it, so each update arrives once.
    std::shared_ptr<OrderStream> stream = order_stream_;
    auto opening = co_await stream->opening.lock();
    if (!stream->open) {
      private_::PrivateStreamSettings settings;
      settings.reconnect_delay_unit = options_.reconnect_delay_unit;
      auto [started, ended] = outage_lines("The " + account_text(credential_) + " order stream");
      settings.on_disconnect = std::move(started);
      settings.on_reconnect = std::move(ended);
      std::vector<private_::Topic> topics(1, *topic);
      private_::PrivateConnectOptions keys{credential_.api_key(), credential_.api_secret(), std::nullopt};
      // Demo accounts stream from the mainnet host.
      const bool testnet = credential_.environment() == Environment::Testnet;
      auto connected = co_await bybit::ws::client::Client{}.private_persist(std::move(topics), testnet,
                                                                            std::move(keys), settings);
      if (!connected) co_return fail(connected.error().to_string());
      ZT_LOG_INFO(kExchangeTraderTarget, "Subscribed to {}'s private order updates", account_text(credential_));
      exchange::SymbolLookup lookup{credential_.exchange(), state_.symbol_info, rest_};
      stream->reader = zt_core::spawn(exchange::read_order_stream(std::move(*connected), order_update_tx_,
                                                                  std::move(lookup), recovery(stream->orders)),
                                      "exchange_trader.order_stream");
      stream->open = true;
    }
  }
  co_return local::subscribe(order_update_rx_,
                             forward_texts("Failed to receive order update from ExchangeTrader: ",
                                           "Failed to forward order update to client's order update channel: "),
                             options_.channel_capacity);
}

exchange::Recovery ExchangeTrader::recovery(std::shared_ptr<exchange::OpenOrders> orders) const {
  exchange::Recovery recovery{.orders = std::move(orders),
                              .account = account_text(credential_),
                              .delay_unit = options_.reconnect_delay_unit,
                              .history_wait = options_.reconnect_delay_unit * 30,
                              .lost = lost_tx_,
                              .back = stream_back_tx_};
  auto lookup = zt_exchanges::bybit::OrderLookup::create(credential_);
  if (lookup)
    recovery.lookup = std::move(*lookup);
  else
    recovery.lookup_error = lookup.error().message();
  return recovery;
}

asio::awaitable<Result<Receiver<Trade>>> ExchangeTrader::subscribe_trades() {
  co_return local::subscribe(trade_rx_,
                             forward_texts("Failed to received opened trade from ExchangeTrader: ",
                                           "Failed to forward opened trade to client's opened trade channel: "),
                             options_.channel_capacity);
}

asio::awaitable<Result<Receiver<MarketUpdate>>> ExchangeTrader::subscribe_market_update() {
  co_return local::subscribe(market_update_rx_,
                             forward_texts("Failed to receive market updates from ExchangeTrader: ",
                                           "Failed to forward market updates to client's market update channel: "),
                             options_.channel_capacity);
}

asio::awaitable<Result<Receiver<std::vector<ActiveOrder>>>> ExchangeTrader::subscribe_active_order_interval() {
  co_return local::subscribe(active_order_interval_rx_,
                             forward_texts("Failed to receive active order intervals from ExchangeTrader: ",
                                           "Failed to forward active orders to client's active order channel: "),
                             options_.channel_capacity);
}

asio::awaitable<Result<PositionUpdates>> ExchangeTrader::subscribe_position_update() const {
  auto reconnects =
      account_stream_reconnects("The " + account_text(credential_) + " position stream", options_.reconnect_delay_unit);
  auto connecting = zt_exchanges::client::Client::unified_position_listener(
      credential_, std::nullopt, subscription_settings(), std::move(reconnects), heartbeat_settings(), cache_);
  auto listener = co_await std::move(connecting);
  if (!listener)
    co_return utils::log_err(
        Result<PositionUpdates>{fail("Failed creating a position listener: " + listener.error().to_string())});
  ZT_LOG_INFO(kExchangeTraderTarget, "Subscribed to {}'s private position updates", account_text(credential_));
  auto updates = co_await (*listener)->listen_unified_positions();
  if (!updates)
    co_return utils::log_err(
        Result<PositionUpdates>{fail("Failed creating a position listener channel: " + updates.error().message())});
  co_return held_by(std::move(*listener), std::move(*updates), "exchange_trader.positions");
}

asio::awaitable<Result<WalletUpdates>> ExchangeTrader::subscribe_wallet_update() const {
  auto reconnects =
      account_stream_reconnects("The " + account_text(credential_) + " wallet stream", options_.reconnect_delay_unit);
  auto connecting = zt_exchanges::client::Client::unified_wallet_listener(
      credential_, std::nullopt, subscription_settings(), std::move(reconnects), heartbeat_settings(), cache_);
  auto listener = co_await std::move(connecting);
  if (!listener)
    co_return utils::log_err(
        Result<WalletUpdates>{fail("Failed creating a wallet listener: " + listener.error().to_string())});
  auto updates = co_await (*listener)->listen_unified_wallet();
  if (!updates)
    co_return utils::log_err(
        Result<WalletUpdates>{fail("Failed creating a wallet listener channel: " + updates.error().message())});
  ZT_LOG_INFO(kExchangeTraderTarget, "Subscribed to {}'s private wallet updates", account_text(credential_));
  co_return held_by(std::move(*listener), std::move(*updates), "exchange_trader.wallet");
}

// ---- order updates -------------------------------------------------------------------------------------------

Result<LocalStates> ExchangeTrader::local_states() {
  return fail("Exchange Trader does not maintain an order-pool nor does it maintain user's stop-orders.");
}

asio::awaitable<Result<>> ExchangeTrader::apply_order_update(UnifiedOrderUpdate update) {
  auto handling = handle_order_update(&state_, std::nullopt, std::nullopt, trade_tx_, std::move(update), rest_);
  co_return co_await std::move(handling);
}

asio::awaitable<Result<>> ExchangeTrader::handle_order_update(TraderState* state, std::optional<LocalStates>,
                                                              std::optional<OrderUpdateSender> order_update_tx,
                                                              TradeSender trade_tx, UnifiedOrderUpdate update,
                                                              std::shared_ptr<UnifiedRestClient>) {
  if (state == nullptr) co_return fail("Exchange Trader will only receive state parameter.");
  // Bybit's own states of a conditional order (waiting for its trigger, its triggered order placed, cancelled
  // before its trigger) carry no fill: nothing to book, and nothing amiss to warn of.
  const bool conditional = update.status == entities::OrderStatus::Untriggered ||
                           update.status == entities::OrderStatus::Active ||
                           update.status == entities::OrderStatus::Deactivated;
  if (!conditional)
    if (auto verified = common::verify_order_update(update); !verified) co_return verified;
  if (auto recorded = common::handle_order_update(*state, update, std::move(trade_tx)); !recorded) co_return recorded;
  if (order_update_tx && !order_update_tx->send(std::move(update))) co_return fail("channel closed");
  co_return Result<>{};
}

}  // namespace kestrelia::trader
