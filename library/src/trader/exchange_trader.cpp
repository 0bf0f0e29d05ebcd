// ExchangeTrader: construction with the account checks, the active-order tick and position-mode re-check tasks,
// and the state the trader keeps; its other jobs sit one to a file beside trader/exchange/trader_parts.hpp.
#include "kestrelia/trader/exchange_trader.hpp"

#include <algorithm>
#include <memory>
#include <string>
#include <utility>

#include "kestrelia/trader/common.hpp"
#include "kestrelia/utils/log_err.hpp"
#include "trader/exchange/trader_parts.hpp"
#include "trader/local/forward.hpp"
#include "zt_core/log.hpp"
#include "zt_core/utils/uuid.hpp"
#include "zt_exchanges/bybit/linear/rest/client.hpp"
#include "zt_exchanges/client/client.hpp"

namespace kestrelia::trader {

namespace {

namespace entities = zt_core::domain::exchanges::entities;
using BybitLinear = zt_exchanges::bybit::linear::rest::Client;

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
                                                                     .recv_window = std::nullopt,
                                                                     .pace_lane = credentials.pace_lane()};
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

}  // namespace

struct ExchangeTrader::Parts : local::Channels<kChannelCapacity> {
  using Channels::Channels;
  std::shared_ptr<UnifiedRestClient> rest;
  ExchangeCredentials credential;
  zt_core::cache::SharedCache cache;
  TraderState state;
  std::vector<std::string> candle_topics;
  std::vector<std::string> datasource_topics;
  bool unified_margin_v1 = false;
  ExchangeTraderOptions options;
  std::shared_ptr<const OrderRecords> order_records;
};

ExchangeTrader::ExchangeTrader(Parts parts)
    : rest_{std::move(parts.rest)},
      credential_{std::move(parts.credential)},
      cache_{std::move(parts.cache)},
      state_{std::move(parts.state)},
      candle_topics_{std::move(parts.candle_topics)},
      datasource_topics_{std::move(parts.datasource_topics)},
      unified_margin_v1_{parts.unified_margin_v1},
      options_{parts.options},
      order_records_{std::move(parts.order_records)},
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

asio::awaitable<void> ExchangeTrader::end_streams() {
  zt_core::Task reader;
  {
    std::shared_ptr<OrderStream> stream = order_stream_;
    auto opening = co_await stream->opening.lock();
    reader = std::move(stream->reader);
    stream->open = false;
  }
  reader.cancel();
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
  state.hedge_mode = params.hedge_mode;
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
  parts.options = options;
  // The one look-up of the account's orders, for the calls that got no answer, the order stream's read-backs and
  // whoever the trader lends it to.
  parts.order_records = OrderRecords::of(parts.credential, options.reconnect_delay_unit);
  SharedActiveOrders active = state.active_orders;
  std::unique_ptr<ExchangeTrader> trader{new ExchangeTrader{std::move(parts)}};

  // Started last: nothing above can fail once they run, and both stop with the trader.
  if (linear)
    trader->recheck_task_ = zt_core::spawn(
        recheck_position_mode(std::move(linear), *symbols, trader->hedge_mode(), options.recheck_delay),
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
                                                 RowClose) {
  co_return common::update(*this, std::move(data), std::move(symbol), market_update_tx_);
}

std::optional<Result<>> ExchangeTrader::update_now(const datasource::DataRow& data, const CurrencyPair& symbol,
                                                   RowClose) {
  return common::update(*this, data, symbol, market_update_tx_);
}

Result<Position> ExchangeTrader::position(const CurrencyPair& symbol) const { return trader::position(state_, symbol); }

std::string ExchangeTrader::debug() const {
  return "ExchangeTrader { rest: " + rest_->debug() + ", credential: " + credential_.debug() +
         ", cache: \"Cache\", state: \"TraderState\" }";
}

}  // namespace kestrelia::trader
