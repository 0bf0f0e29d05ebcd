// What the spot and the cross-margin clients of the Binance spot instruments have in common, each deriving from
// `ClientBase<Records>` and implementing the order, balance and book operations itself:
// - `Unoffered`: the operations the spot instruments do not offer, refused at once without a request and under
//   spot's exchange value;
// - `ClientBase`: the signed connection, the instrument list loaded at construction (spot's records by symbol and
//   their unified map), the look-up of one instrument, and `exchange()`, which is spot's for both (the market's
//   instruments and book are spot's).
#pragma once

#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "zt_core/domain/exchanges/traits.hpp"
#include "zt_core/error.hpp"
#include "zt_exchanges/binance/api.hpp"
#include "zt_exchanges/binance/headers_builder.hpp"
#include "zt_exchanges/binance/spot/rest/models.hpp"
#include "zt_exchanges/common/route.hpp"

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

// Binance's own instrument records by symbol ("BTCUSDT").
using InstrumentMap = std::map<std::string, models::SymbolData>;

template <class Records>
class ClientBase : public Unoffered<Records> {
  using SymbolInfoMap = zt_core::domain::exchanges::traits::SymbolInfoMap;

 public:
  std::string client_id() const override { return client_id_; }
  zt_core::domain::exchanges::entities::Exchange exchange() const override {
    return zt_core::domain::exchanges::entities::Exchange::BinanceSpot;
  }
  asio::awaitable<zt_core::Result<std::string>> base_url() const override { co_return connection_.base_url; }
  // Every instrument, or the one of `pair` ("Unable to find symbol info for BTCUSDT" when it is not listed).
  typename Unoffered<Records>::template Async<SymbolInfoMap> get_symbol_info(
      std::optional<zt_core::domain::exchanges::entities::CurrencyPair> pair,
      zt_core::domain::exchanges::traits::MaybeExtra) const override {
    if (!pair) co_return unified_symbol_info_;
    const std::string symbol = pair->symbol();
    const auto it = unified_symbol_info_.find(symbol);
    if (it == unified_symbol_info_.end()) co_return zt_core::fail("Unable to find symbol info for " + symbol);
    co_return SymbolInfoMap{*it};
  }

  [[nodiscard]] const InstrumentMap& symbol_info() const noexcept { return symbol_info_; }
  [[nodiscard]] const SymbolInfoMap& unified_symbol_info() const noexcept { return unified_symbol_info_; }

 protected:
  ClientBase(common::Connection connection, std::shared_ptr<const HeadersBuilderBinance> headers,
             std::string client_id, InstrumentMap symbol_info, SymbolInfoMap unified_symbol_info)
      : connection_{std::move(connection)},
        headers_{std::move(headers)},
        client_id_{std::move(client_id)},
        symbol_info_{std::move(symbol_info)},
        unified_symbol_info_{std::move(unified_symbol_info)} {}

  // The signed URI of `path` with `params`, "timestamp" and "signature".
  [[nodiscard]] zt_core::Result<zt_core::client::Uri> signed_uri(std::string_view path, common::Params params) const {
    return binance::build_uri(connection_.base_url, path, params, headers_->rkey(), true, true);
  }

  common::Connection connection_;
  std::shared_ptr<const HeadersBuilderBinance> headers_;  // holds the HMAC key of the signed queries
  std::string client_id_;
  InstrumentMap symbol_info_;
  SymbolInfoMap unified_symbol_info_;
};

}  // namespace zt_exchanges::binance::spot::rest
