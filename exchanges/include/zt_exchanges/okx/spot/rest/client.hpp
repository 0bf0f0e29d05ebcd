// The REST connectors of OKX spot and spot margin: one client over a market row, the OKX order and account
// operations on the spot instruments ("BTC-USDT"), spot orders in cash mode and spot-margin orders in cross mode,
// sized in the base currency and checked against the instrument's minimum and limit-order maximum. The spot list
// is loaded once at construction through the shared cache; the client is read-only afterwards, so any number of
// operations may run at once on one client.
// OKX spot has no amendment, positions, order book or funding rate here.
//
//   auto client = co_await spot::rest::Client::create({.cache = cache, .api_key = key, .api_secret = secret,
//                                                     .api_passphrase = passphrase, .environment = Environment::Demo});
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "zt_core/domain/exchanges/config.hpp"
#include "zt_exchanges/okx/orders.hpp"

namespace zt_exchanges::okx::spot::rest::client {

namespace entities = zt_core::domain::exchanges::entities;
using zt_core::Result;
using zt_core::domain::exchanges::config::RestConfigCachedWithAPIPassphrase;

// What the spot markets refuse: the rows of both spot tables.
inline constexpr common::Refusals kSpotRefusals{
    {common::Operation::GetOrder, common::kYetToImplement},
    {common::Operation::GetOpenPositions, common::kSpotHasNoPositions},
    {common::Operation::ReplaceOrder, common::kNotSupported},
    {common::Operation::GetOrderBookSnapshot, common::kNotSupported},
    {common::Operation::GetFeeRate, common::kYetToImplement},
    {common::Operation::GetAccountInfo, common::kYetToImplement},
    {common::Operation::GetPositionInfo, common::kYetToImplement},
    {common::Operation::GetFundingRate, common::kYetToImplement},
    {common::Operation::ReplaceBatchOrder, common::kYetToImplement},
};

// A spot market's client. `Market` is a row as okx/orders.hpp describes it.
template <class Market>
class ClientOf final : public okx::Orders<Market> {
 public:
  // Builds the transport and loads the spot list: from the cache when it holds a readable list, else from OKX,
  // stored in the cache; both instrument maps come from that one list. Fails for Testnet, a failed fetch, an
  // unreadable reply or an instrument whose tick or lot size has no decimal places.
  [[nodiscard]] static asio::awaitable<Result<std::shared_ptr<ClientOf>>> create(
      RestConfigCachedWithAPIPassphrase config);

 private:
  struct Private {};

 public:
  ClientOf(Private, common::Connection connection, std::string client_id, InstrumentMap symbol_info,
           common::SymbolInfoMap unified_symbol_info, common::UnreadInstruments unread)
      : okx::Orders<Market>{std::move(connection), std::move(client_id), std::move(symbol_info),
                            std::move(unified_symbol_info), std::move(unread)} {}
};

// The log target of the raw-response lines and of the cancel-all warning.
inline constexpr std::string_view kLogTarget = "zt_exchanges::okx::spot::rest::client";

// The spot row: a market buy is sized in the base currency ("tgtCcy":"base_ccy") and must be worth at least 1.0 of
// the quote currency at the request's price; "auto_borrow" or "auto_repay" names the quick margin type.
struct Market {
  using Records = okx::Records;
  using InstrumentMap = okx::InstrumentMap;
  static constexpr entities::Exchange kExchange = entities::Exchange::OkxSpot;
  // Spot holds no position to reduce.
  static constexpr common::Takes kTakes{.order_types = {common::takes::Market, common::takes::Limit,
                                                        common::takes::LimitMaker},
                                        .times_in_force = common::takes::kEveryTimeInForce,
                                        .post_only = true,
                                        .client_id = common::ClientId::Okx,
                                        .cancel_client_id = common::ClientId::Okx,
                                        .amends = common::takes::kNoAmendment};
  static constexpr std::string_view kInstType = "SPOT";
  static constexpr std::string_view kLogTarget = client::kLogTarget;
  static constexpr okx::OrderForm kOrderForm{.reduce_only = okx::OrderForm::ReduceOnly::None,
                                             .sends_ccy = true,
                                             .trade_mode = "cash",
                                             .trade_mode_replaceable = true,
                                             .position_sides = false,
                                             .reports_reduce_only = false,
                                             .checks_protective_prices = false,
                                             .sized_in_contracts = false,
                                             .market_buy_in_base = true,
                                             .quick_margin = okx::OrderForm::QuickMargin::FromBorrowKeys};
  static constexpr common::Refusals kRefusals = kSpotRefusals;
  [[nodiscard]] static std::string inst_id(const entities::CurrencyPair& pair);
  [[nodiscard]] static Result<double> order_size(const entities::OrderRequest& request,
                                                 const okx::models::SymbolInfoResult& instrument);
  [[nodiscard]] static Result<double> amend_size(double quantity, const okx::models::SymbolInfoResult& instrument);
  [[nodiscard]] static Result<common::SymbolKey> symbol_key(const entities::CurrencyPair& pair,
                                                           const traits::MaybeExtra& extra);
};

using Client = ClientOf<Market>;

}  // namespace zt_exchanges::okx::spot::rest::client

extern template class zt_exchanges::common::MarketCore<zt_exchanges::okx::spot::rest::client::Market>;
extern template class zt_exchanges::okx::OrderCalls<zt_exchanges::okx::spot::rest::client::Market>;
extern template class zt_exchanges::okx::spot::rest::client::ClientOf<zt_exchanges::okx::spot::rest::client::Market>;

namespace zt_exchanges::okx::spot::rest {
using client::Client;
}  // namespace zt_exchanges::okx::spot::rest
