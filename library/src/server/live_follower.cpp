// The followers' live accounts: the user's exchange secret from the management service (fetched with the user's
// own token), a live exchange trader on it trading the leader's pairs, and the account's wallet stream, whose
// latest report of the coin the pairs settle in is the follower's equity.
#include <chrono>

#include "kestrelia/server/server.hpp"
#include "kestrelia/trader/exchange_trader.hpp"
#include "kestrelia/trader/management.hpp"
#include "zt_core/domain/exchanges/entities/exchange.hpp"

namespace kestrelia::server {

namespace {

namespace entities = zt_core::domain::exchanges::entities;

// The wallet as last reported. Reads only its own stream, never the trader, which the follower's strategy uses
// meanwhile.
class WalletSampler {
 public:
  WalletSampler(trader::WalletUpdates updates, std::string coin) : updates_{std::move(updates)}, coin_{std::move(coin)} {}

  // Everything reported since the last sample counts; the first sample waits for the first report.
  asio::awaitable<Result<trader::MarketUpdate>> sample() {
    for (;;) {
      while (auto balances = updates_.try_recv()) take(*balances);
      if (latest_) co_return *latest_;
      auto balances = co_await updates_.recv();
      if (!balances) co_return fail("the wallet stream of the follower's account closed");
      take(*balances);
    }
  }

 private:
  // Margin balance includes unrealised profit and loss where the exchange reports it: that is the equity.
  void take(const std::vector<entities::UnifiedBalance>& balances) {
    for (const auto& balance : balances) {
      if (balance.coin != coin_) continue;
      const auto now = std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
      latest_ = trader::MarketUpdate{{balance.margin_balance.value_or(balance.wallet_balance), now},
                                     {balance.available_balance, now}};
    }
  }

  trader::WalletUpdates updates_;
  std::string coin_;
  std::optional<trader::MarketUpdate> latest_;
};

class LiveFollowerTraders final : public FollowerTraderFactory {
 public:
  asio::awaitable<Result<FollowerAccount>> create(const FollowerRequest& request, const std::string& access_token,
                                                  const strategy::LiveStrategyParams& params) override {
    // Copy trading runs in Live mode only, so on the exchange's main environment.
    auto credential = co_await trader::management::fetch_exchange_credential(
        request.secret_id, access_token, params.exchange, entities::Environment::Mainnet, std::nullopt);
    if (!credential) co_return std::unexpected(credential.error());
    // No shared cache: a follower's trader keeps its own.
    auto trader = co_await trader::ExchangeTrader::create(std::move(*credential), nullptr, params);
    if (!trader) co_return std::unexpected(trader.error());
    const auto& symbols = (*trader)->state().symbols;
    if (symbols.empty()) co_return fail("the strategy trades no pair, so the follower's equity has no coin");
    std::string coin = entities::is_inverse(params.exchange) ? symbols.front().base : symbols.front().quote;
    // Without its wallet the drawdown stop could not work: such an account is refused.
    auto wallet = co_await (*trader)->subscribe_wallet_update();
    if (!wallet) co_return std::unexpected(wallet.error());
    auto sampler = std::make_shared<WalletSampler>(std::move(*wallet), std::move(coin));
    co_return FollowerAccount{std::move(*trader), [sampler] { return sampler->sample(); }};
  }
};

}  // namespace

std::shared_ptr<FollowerTraderFactory> live_follower_traders() { return std::make_shared<LiveFollowerTraders>(); }

}  // namespace kestrelia::server
