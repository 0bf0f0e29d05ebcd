// The followers' live accounts: the user's exchange secret from the management service (fetched with the user's
// own token), a live exchange trader on it trading the leader's pairs, and the account's wallet balance of the
// coin those pairs settle in as the follower's equity.
#include <chrono>
#include <tuple>

#include "kestrelia/server/server.hpp"
#include "kestrelia/trader/exchange_trader.hpp"
#include "kestrelia/trader/management.hpp"
#include "management/client.hpp"
#include "trader/exchange/wallet_query.hpp"
#include "zt_core/domain/exchanges/entities/exchange.hpp"
#include "zt_core/domain/exchanges/unified_rest_client.hpp"

namespace kestrelia::server {

namespace {

namespace entities = zt_core::domain::exchanges::entities;

using zt_core::domain::exchanges::rest_caller::UnifiedRestClient;

// Reads the wallet through the account's REST connector, never through the trader, which the follower's strategy
// uses meanwhile.
class RestWalletSampler {
 public:
  // The coin the pairs settle in and the account Bybit's balance query names, as the trader reads its balance.
  RestWalletSampler(std::shared_ptr<UnifiedRestClient> rest, const trader::CurrencyPair& pair, trader::Exchange exchange,
                bool unified_margin)
      : rest_{std::move(rest)} {
    std::tie(coin_, extra_) = trader::exchange::wallet_query(pair, exchange, unified_margin);
  }

  // Margin balance includes unrealised profit and loss where the exchange reports it: that is the equity.
  asio::awaitable<Result<trader::MarketUpdate>> sample() const {
    // Named, not a temporary in the awaited call: GCC 12 mishandles those.
    std::vector<std::string> coins{coin_};
    auto balances = co_await rest_->unified_get_wallet_balance(std::move(coins), extra_);
    if (!balances) co_return std::unexpected(balances.error().into_error());
    co_return equity_of(*balances);
  }

 private:
  Result<trader::MarketUpdate> equity_of(const std::vector<entities::UnifiedBalance>& balances) const {
    const auto now = std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
    for (const auto& balance : balances)
      if (balance.coin == coin_)
        return trader::MarketUpdate{{balance.margin_balance.value_or(balance.wallet_balance), now},
                                    {balance.available_balance, now}};
    return fail("the wallet of the follower's account holds no " + coin_);
  }

 private:
  std::shared_ptr<UnifiedRestClient> rest_;
  std::string coin_;
  std::optional<trader::ExtraParams> extra_;
};

// The account's order as the trader's look-up found it, in the follower's terms.
asio::awaitable<Result<std::optional<OwnOrder>>> own_order(
    asio::awaitable<Result<std::optional<trader::ListedOrder>>> finding) {
  auto found = co_await std::move(finding);
  if (!found) co_return std::unexpected(std::move(found.error()));
  if (!*found) co_return std::optional<OwnOrder>{};
  co_return OwnOrder{std::move((*found)->exchange_order_id), (*found)->open};
}

// Lists the account's open orders on a pair through its REST connector, as the wallet is read, never through the
// trader.
class OpenOrderLister {
 public:
  explicit OpenOrderLister(std::shared_ptr<UnifiedRestClient> rest) : rest_{std::move(rest)} {}

  // The listing as the connector gave it: what it left out goes with it, so that no copy it left out is taken for
  // one that ended.
  asio::awaitable<Result<entities::UnifiedOpenOrders>> list(trader::CurrencyPair pair) const {
    auto listing = rest_->unified_get_open_orders(std::move(pair), std::nullopt);  // GCC 12
    auto listed = co_await std::move(listing);
    if (!listed) co_return std::unexpected(listed.error().into_error());
    co_return std::move(*listed);
  }

 private:
  std::shared_ptr<UnifiedRestClient> rest_;
};

// A follower's trader publishes only what its own watcher reads at once (its orders' updates and its trades).
constexpr std::size_t kFollowerChannelCapacity = 256;

// The user's exchange credential the request names, from the management service with the user's own token. Copy
// trading runs in Live mode only, so on the exchange's main environment.
asio::awaitable<Result<entities::ExchangeCredentials>> credential_of(const ::management::ManagementChannel& channel,
                                                                     const FollowerRequest& request,
                                                                     const std::string& access_token,
                                                                     const strategy::LiveStrategyParams& leader) {
  return trader::management::fetch_exchange_credential(channel, request.secret_id, access_token, leader.exchange,
                                                       entities::Environment::Mainnet, std::nullopt,
                                                       trader::management::UnknownSecretLog::ByCaller);
}

class LiveFollowerTraders final : public FollowerTraderFactory {
 public:
  explicit LiveFollowerTraders(std::chrono::steady_clock::duration stream_turn_wait)
      : stream_turn_wait_{stream_turn_wait} {}

  asio::awaitable<Result<>> check_secret(const FollowerRequest& request, const std::string& access_token,
                                         const strategy::LiveStrategyParams& leader) override {
    auto fetching = credential_of(management_, request, access_token, leader);  // GCC 12
    auto credential = co_await std::move(fetching);
    if (!credential) co_return std::unexpected(credential.error());
    co_return Result<>{};
  }

  asio::awaitable<Result<FollowerAccount>> create(const FollowerRequest& request, const std::string& access_token,
                                                  const strategy::LiveStrategyParams& leader) override {
    auto fetching = credential_of(management_, request, access_token, leader);  // GCC 12
    auto credential = co_await std::move(fetching);
    if (!credential) co_return std::unexpected(credential.error());
    // The strategy's requests go before its followers' at the address they share.
    credential->set_pace_lane(zt_core::client::rest::PaceLane::Follower);
    // Nobody reads a follower's active-order ticks: its strategy only replays the leader's requests.
    strategy::LiveStrategyParams params = leader;
    params.active_order_interval = 0;
    trader::ExchangeTraderOptions options;
    options.channel_capacity = kFollowerChannelCapacity;
    // Its creation is answered in time: a turn further off refuses it, saying when to come back.
    options.first_stream_turn = stream_turn_wait_;
    // Every follower trades the leader's market: its instrument list is fetched once and shared.
    auto trader = co_await trader::ExchangeTrader::create(std::move(*credential), instruments_, params, options);
    if (!trader) co_return std::unexpected(trader.error());
    // The trader's own look-up of the account's orders, lent to the follower: none where its copies cannot be
    // looked up.
    trader::OrderFinder finder = (*trader)->order_finder();
    const auto& symbols = (*trader)->state().symbols;
    if (symbols.empty()) co_return fail("the strategy trades no pair, so the follower's equity has no coin");
    auto sampler = std::make_shared<const RestWalletSampler>((*trader)->rest(), symbols.front(), leader.exchange,
                                                         (*trader)->unified_margin_v1());
    // Without a readable wallet the drawdown stop could not work: such an account is refused.
    auto first = co_await sampler->sample();
    if (!first) co_return std::unexpected(first.error());
    auto lister = std::make_shared<const OpenOrderLister>((*trader)->rest());
    FollowerAccount account{std::move(*trader), [sampler] { return sampler->sample(); }, nullptr, nullptr};
    account.starting_equity = first->first.value;
    if (finder) {
      account.find_order = [finder = std::move(finder)](std::string client_id, trader::CurrencyPair pair) {
        return own_order(finder(std::move(client_id), std::move(pair)));
      };
      account.open_orders = [lister](trader::CurrencyPair pair) { return lister->list(std::move(pair)); };
    }
    co_return account;
  }

 private:
  const std::chrono::steady_clock::duration stream_turn_wait_;
  // Every creation's call to the management service goes over this one channel.
  const ::management::ManagementChannel management_;
  const zt_core::cache::SharedCache instruments_ =
      zt_core::cache::make_shared_cache(trader::ExchangeTrader::kCacheEntries);
};

}  // namespace

std::shared_ptr<FollowerTraderFactory> live_follower_traders(std::chrono::steady_clock::duration stream_turn_wait) {
  return std::make_shared<LiveFollowerTraders>(stream_turn_wait);
}

}  // namespace kestrelia::server
