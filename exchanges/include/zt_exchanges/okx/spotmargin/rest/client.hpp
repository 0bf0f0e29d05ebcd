// The REST connector of OKX spot margin: the spot client (okx/spot/rest/client.hpp) over its own row, borrowing
// what an order lacks ("quickMgnType":"auto_borrow", "ccy" the currency spent) and sizing a market buy in the
// quote currency. It shares the spot list, host and client id ("okx-spot") and answers as OkxSpotMargin.
//
//   auto client = co_await spotmargin::rest::Client::create({.cache = cache, .api_key = key, ...});
#pragma once

#include <string>
#include <string_view>

#include "zt_exchanges/okx/spot/rest/client.hpp"

namespace zt_exchanges::okx::spotmargin::rest::client {

namespace entities = zt_core::domain::exchanges::entities;
using zt_core::Result;
using zt_core::domain::exchanges::config::RestConfigCachedWithAPIPassphrase;

// The log target of the raw-response lines and of the cancel-all warning.
inline constexpr std::string_view kLogTarget = "zt_exchanges::okx::spotmargin::rest::client";

// The spot-margin row: a market buy's "sz" is the amount it spends, quantity × price, in the quote currency. A
// margin order may be reduce-only ("Place order": "reduceOnly" applies to MARGIN orders).
struct Market {
  using Records = okx::Records;
  using InstrumentMap = okx::InstrumentMap;
  static constexpr entities::Exchange kExchange = entities::Exchange::OkxSpotMargin;
  static constexpr common::Takes kTakes{.order_types = {common::takes::Market, common::takes::Limit,
                                                        common::takes::LimitMaker},
                                        .times_in_force = common::takes::kEveryTimeInForce,
                                        .post_only = true,
                                        .reduce_only = true,
                                        .client_id = common::ClientId::Okx,
                                        .cancel_client_id = common::ClientId::Okx,
                                        .amends = common::takes::kNoAmendment};
  static constexpr std::string_view kInstType = "SPOT";
  static constexpr std::string_view kLogTarget = client::kLogTarget;
  static constexpr okx::OrderForm kOrderForm{.reduce_only = okx::OrderForm::ReduceOnly::Flag,
                                             .sends_ccy = true,
                                             .position_sides = false,
                                             .checks_protective_prices = false,
                                             .sized_in_contracts = false,
                                             .quick_margin = okx::OrderForm::QuickMargin::AutoBorrow};
  static constexpr common::Refusals kRefusals = spot::rest::client::kSpotRefusals;
  [[nodiscard]] static std::string inst_id(const entities::CurrencyPair& pair);
  [[nodiscard]] static Result<double> order_size(const entities::OrderRequest& request,
                                                 const okx::models::SymbolInfoResult& instrument);
  [[nodiscard]] static Result<double> amend_size(double quantity, const okx::models::SymbolInfoResult& instrument);
  [[nodiscard]] static Result<common::SymbolKey> symbol_key(const entities::CurrencyPair& pair,
                                                           const traits::MaybeExtra& extra);
};

using Client = spot::rest::client::ClientOf<Market>;

}  // namespace zt_exchanges::okx::spotmargin::rest::client

extern template class zt_exchanges::common::MarketCore<zt_exchanges::okx::spotmargin::rest::client::Market>;
extern template class zt_exchanges::okx::OrderCalls<zt_exchanges::okx::spotmargin::rest::client::Market>;
extern template class zt_exchanges::okx::spot::rest::client::ClientOf<
    zt_exchanges::okx::spotmargin::rest::client::Market>;

namespace zt_exchanges::okx::spotmargin::rest {
using client::Client;
}  // namespace zt_exchanges::okx::spotmargin::rest
