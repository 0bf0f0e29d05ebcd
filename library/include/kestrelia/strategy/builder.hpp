// The builder of both strategies. Its type records whether the parameters and the trader have been given, so
// build() exists only once both are; the notification hook is optional. build() awaits the strategy's init().
//
//   auto strategy = co_await BacktestStrategy::builder().params(p).trader(std::move(trader)).build();
#pragma once

#include <memory>
#include <optional>
#include <utility>

#include "kestrelia/error.hpp"
#include "kestrelia/strategy/strategy.hpp"
#include "kestrelia/trader/trader.hpp"
#include "zt_core/asio.hpp"

namespace kestrelia::strategy {

// S is the strategy built; it names its parameter record S::Params and is constructed from the parameters, the
// optional notification hook and the trader.
template <class S, bool HasParams = false, bool HasTrader = false>
class StrategyBuilder {
 public:
  StrategyBuilder() = default;

  StrategyBuilder<S, true, HasTrader> params(typename S::Params params) && {
    return {std::move(params), std::move(notification_), std::move(trader_)};
  }
  StrategyBuilder notification(std::shared_ptr<Notification> hook) && {
    return {std::move(params_), std::move(hook), std::move(trader_)};
  }
  StrategyBuilder<S, HasParams, true> trader(std::unique_ptr<trader::StatefulTrader> trader) && {
    return {std::move(params_), std::move(notification_), std::move(trader)};
  }

  // The strategy, or the error of its init() (or a refusal of the trader by the strategy kind).
  // The parts move into the operation, so it does not depend on the builder living on.
  asio::awaitable<Result<std::unique_ptr<S>>> build() &&
    requires(HasParams && HasTrader)
  {
    return assemble(std::move(*params_), std::move(notification_), std::move(trader_));
  }

 private:
  static asio::awaitable<Result<std::unique_ptr<S>>> assemble(typename S::Params params,
                                                              std::shared_ptr<Notification> notification,
                                                              std::unique_ptr<trader::StatefulTrader> trader) {
    if (!trader) co_return fail("A strategy needs a trader");
    if (auto accepted = S::accepts(*trader); !accepted) co_return std::unexpected(accepted.error());
    auto strategy = std::make_unique<S>(std::move(params), std::move(notification), std::move(trader));
    if (auto ready = co_await strategy->init(); !ready) co_return std::unexpected(ready.error());
    co_return strategy;
  }

  template <class, bool, bool>
  friend class StrategyBuilder;

  StrategyBuilder(std::optional<typename S::Params> params, std::shared_ptr<Notification> notification,
                  std::unique_ptr<trader::StatefulTrader> trader)
      : params_{std::move(params)}, notification_{std::move(notification)}, trader_{std::move(trader)} {}

  std::optional<typename S::Params> params_;
  std::shared_ptr<Notification> notification_;
  std::unique_ptr<trader::StatefulTrader> trader_;
};

}  // namespace kestrelia::strategy
