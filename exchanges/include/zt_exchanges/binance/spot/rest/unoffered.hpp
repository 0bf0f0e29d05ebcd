// The operations the Binance spot instruments do not offer, refused at once without a request. Spot and cross
// margin refuse them alike and under spot's exchange value; each client derives from `Unoffered<Records>` and
// implements the rest of the interface.
#pragma once

#include <expected>
#include <optional>
#include <string_view>
#include <vector>

#include "zt_core/domain/exchanges/traits.hpp"
#include "zt_core/error.hpp"

namespace zt_exchanges::binance::spot::rest {

template <class Records>
class Unoffered : public zt_core::domain::exchanges::traits::RestClient<Records> {
 protected:
  template <class T>
  using Async = typename zt_core::domain::exchanges::traits::RestClient<Records>::template Async<T>;

 private:
  template <class T>
  using Order = zt_core::domain::exchanges::entities::UnifiedOrder<T>;
  using MaybeExtra = zt_core::domain::exchanges::traits::MaybeExtra;
  using CancelOrderRequest = zt_core::domain::exchanges::entities::CancelOrderRequest;
  using CurrencyPair = zt_core::domain::exchanges::entities::CurrencyPair;
  static constexpr auto kRefusedOn = zt_core::domain::exchanges::entities::Exchange::BinanceSpot;

  static zt_core::Error yet_to_implement(std::string_view operation) {
    return zt_core::domain::exchanges::traits::has_yet_to_implement(kRefusedOn, operation);
  }

 public:
  Async<Order<typename Records::Query>> get_order(CancelOrderRequest) const override {
    co_return std::unexpected(yet_to_implement("get_order"));
  }
  Async<std::vector<zt_core::domain::exchanges::entities::UnifiedPosition>> get_open_positions(
      std::optional<CurrencyPair>, MaybeExtra) const override {
    co_return zt_core::fail("Rest API does not support get open positions!");
  }
  Async<Order<typename Records::Replace>> replace_order(
      zt_core::domain::exchanges::entities::ReplaceOrderRequest) const override {
    co_return std::unexpected(zt_core::domain::exchanges::traits::does_not_support(kRefusedOn, "replace_order"));
  }
  Async<typename Records::FeeRate> get_fee_rate(std::optional<CurrencyPair>) const override {
    co_return std::unexpected(yet_to_implement("get_fee_rate"));
  }
  Async<typename Records::AccountInfo> get_account_info() const override {
    co_return std::unexpected(yet_to_implement("get_account_info"));
  }
  Async<typename Records::PositionInfo> get_position_info(MaybeExtra) const override {
    co_return std::unexpected(yet_to_implement("get_position_info"));
  }
  Async<zt_core::domain::exchanges::entities::UnifiedFundingRate> get_funding_rate(CurrencyPair) const override {
    co_return std::unexpected(yet_to_implement("get_funding_rate"));
  }
  Async<std::vector<Order<typename Records::BatchCreate>>> place_batch_order(
      std::vector<zt_core::domain::exchanges::entities::OrderRequest>) const override {
    co_return std::unexpected(yet_to_implement("place_batch_order"));
  }
  Async<std::vector<Order<typename Records::BatchCancel>>> cancel_batch_order(
      std::vector<CancelOrderRequest>) const override {
    co_return std::unexpected(yet_to_implement("cancel_batch_order"));
  }
  Async<std::vector<Order<typename Records::BatchReplace>>> replace_batch_order(
      std::vector<zt_core::domain::exchanges::entities::ReplaceOrderRequest>) const override {
    co_return std::unexpected(yet_to_implement("replace_batch_order"));
  }
};

}  // namespace zt_exchanges::binance::spot::rest
