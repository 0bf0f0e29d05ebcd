// The REST connector of Zoomex inverse (coin-margined) contracts: orders, cancels, open orders and the wallet
// balance, every parameter in the signed query. It loads the instrument list once (cache first) to cut each order's
// quantity to its contract's lot; get_symbol_info fetches the list and refuses ("not yet implemented"), the records
// having no unified form yet. What the market does not offer fails at
// once from the refusal table.
//
//   auto client = co_await zoomex::inverse::rest::Client::create({.api_key = key, .api_secret = secret});
#pragma once

#include <map>
#include <string>
#include <string_view>

#include "zt_exchanges/zoomex/inverse/rest/models.hpp"
#include "zt_exchanges/zoomex/rest_client.hpp"

namespace zt_exchanges::zoomex::inverse::rest::client {

namespace traits = zt_core::domain::exchanges::traits;
namespace entities = zt_core::domain::exchanges::entities;
using zt_core::Result;
using zt_core::client::rest::common::HTTPMethod;
using zt_core::domain::exchanges::config::RestConfigCachedWithAPI;

inline constexpr std::string_view kLogTarget = "zt_exchanges::zoomex::inverse::rest::client";

struct Records : traits::NoRecords {
  using Create = models::CreateOrderResult;
  using Cancel = models::CancelOrderResult;
  using Query = models::GetOrderResultData;
};

// Zoomex's own instrument records by name ("BTCUSD").
using InstrumentMap = std::map<std::string, models::SymbolInfoResult>;

struct Market {
  using Records = client::Records;
  using InstrumentMap = client::InstrumentMap;
  using SymbolRecord = models::SymbolInfoResult;
  static constexpr entities::Exchange kExchange = entities::Exchange::ZoomexInverse;
  static constexpr common::Takes kTakes{.order_types = {common::takes::Market, common::takes::Limit,
                                                        common::takes::LimitMaker},
                                        .times_in_force = common::takes::kEveryTimeInForce,
                                        .post_only = true,
                                        .reduce_only = true,
                                        .client_id = common::ClientId::Free,
                                        .cancel_client_id = common::ClientId::Free,
                                        .amends = common::takes::kNoAmendment};
  static constexpr API kApi = API::InverseContract;
  static constexpr std::string_view kLogTarget = client::kLogTarget;
  static constexpr std::string_view kParse = "Unable to parse order: ";
  static constexpr zoomex::rest::Routes kRoutes{
      .place = {HTTPMethod::POST, "/private/v1/order/create/inverse", "place_order", kParse},
      .cancel = {HTTPMethod::POST, "/private/v1/order/cancel/inverse", "cancel_order", kParse},
      .open_orders = {HTTPMethod::GET, "/private/v1/order/list/inverse", "get_open_orders", kParse},
      .balance = {HTTPMethod::GET, "/private/v1/asset/wallet/balance", "get_account_balance", kParse},
      .symbols = {HTTPMethod::GET, "/public/v1/symbols", "get_symbol_info", kParse},
  };
  static constexpr std::string_view kCancelWithoutPair = "not yet implemented";
  static constexpr bool kAnswersSymbolInfo = false;
  static constexpr common::Refusals kRefusals{
      {common::Operation::CancelAllOrders, common::refuse_with("not yet implemented")},
      {common::Operation::GetOrder, common::kYetToImplement},
      {common::Operation::GetOpenPositions, common::kPositionsNotFetched},
      {common::Operation::ReplaceOrder, common::kNotSupported},
      {common::Operation::GetOrderBookSnapshot, common::kNotSupported},
      {common::Operation::GetFeeRate, common::kYetToImplement},
      {common::Operation::GetAccountInfo, common::kYetToImplement},
      {common::Operation::GetPositionInfo, common::kYetToImplement},
      {common::Operation::GetFundingRate, common::kYetToImplement},
      {common::Operation::PlaceBatchOrder, common::kYetToImplement},
      {common::Operation::CancelBatchOrder, common::kYetToImplement},
      {common::Operation::ReplaceBatchOrder, common::kYetToImplement},
  };

  // POST /private/v1/order/create/inverse: a Limit, LimitMaker (a post-only "Limit") or Market order only, every
  // parameter as text in the signed query, no body; the quantity cut to the contract's lot, the price only for a
  // limit order.
  static Result<zoomex::rest::OrderCall> order(const entities::OrderRequest& request, const InstrumentMap&);
  // GET /public/v1/symbols, cache first.
  static asio::awaitable<Result<zoomex::rest::Instruments<InstrumentMap>>> load_instruments(
      const common::Connection& connection, const RestConfigCachedWithAPI& config);
};

using Client = zoomex::rest::Client<Market>;

}  // namespace zt_exchanges::zoomex::inverse::rest::client

extern template class zt_exchanges::common::MarketCore<zt_exchanges::zoomex::inverse::rest::client::Market>;
extern template class zt_exchanges::zoomex::rest::Client<zt_exchanges::zoomex::inverse::rest::client::Market>;

namespace zt_exchanges::zoomex::inverse::rest {
using client::Client;
}  // namespace zt_exchanges::zoomex::inverse::rest
