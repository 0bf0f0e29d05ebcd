// The REST connector of Zoomex linear (USDT-margined) contracts: orders checked against the instrument list and
// sent as a JSON body, cancels, open orders and the wallet balance, each signed in its query. The instrument
// list loads once at construction through the shared cache (the bare list is cached). What the market does not
// offer fails at once from the refusal table.
//
//   auto client = co_await zoomex::linear::rest::Client::create({.cache = cache, .api_key = key, .api_secret = s});
//   std::shared_ptr<UnifiedRestClient> unified = rest_caller::make_unified<Client>(*client);
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "zt_exchanges/zoomex/linear/rest/models.hpp"
#include "zt_exchanges/zoomex/rest_client.hpp"

namespace zt_exchanges::zoomex::linear::rest::client {

namespace traits = zt_core::domain::exchanges::traits;
namespace entities = zt_core::domain::exchanges::entities;
using zt_core::Result;
using zt_core::client::rest::common::HTTPMethod;
using zt_core::domain::exchanges::config::RestConfigCachedWithAPI;

inline constexpr std::string_view kLogTarget = "zt_exchanges::zoomex::linear::rest::client";

struct Records : traits::NoRecords {
  using Create = models::CreateOrderResult;
  using Cancel = models::CancelOrderResult;
  using Query = models::GetOrderResultData;
};

// The instrument records by name ("BTCUSDT").
using InstrumentMap = std::map<std::string, models::SymbolInfoResult>;

struct Market {
  using Records = client::Records;
  using InstrumentMap = client::InstrumentMap;
  using SymbolRecord = models::SymbolInfoResult;
  static constexpr entities::Exchange kExchange = entities::Exchange::ZoomexLinear;
  static constexpr common::Takes kTakes{.order_types = {common::takes::Market, common::takes::Limit,
                                                        common::takes::LimitMaker},
                                        .times_in_force = common::takes::kEveryTimeInForce,
                                        .post_only = true,
                                        .reduce_only = true,
                                        .client_id = common::ClientId::Free,
                                        .cancel_client_id = common::ClientId::Free,
                                        .amends = common::takes::kNoAmendment};
  static constexpr API kApi = API::LinearContract;
  static constexpr std::string_view kLogTarget = client::kLogTarget;
  static constexpr std::string_view kParse = "Unable to parse order: ";
  static constexpr zoomex::rest::Routes kRoutes{
      .place = {HTTPMethod::POST, "/private/v1/order/create/usdt", "place_order", kParse},
      .cancel = {HTTPMethod::POST, "/private/v1/order/cancel/usdt", "cancel_order", kParse},
      .open_orders = {HTTPMethod::GET, "/private/v1/order/list/usdt", "get_open_orders", kParse},
      .balance = {HTTPMethod::GET, "/private/v1/asset/wallet/balance", "get_account_balance", kParse},
      .symbols = {HTTPMethod::GET, "/public/v1/symbols", "get_symbol_info", kParse},
  };
  static constexpr std::string_view kCancelWithoutPair = "Symbol is required!";
  static constexpr bool kAnswersSymbolInfo = true;
  static constexpr common::Refusals kRefusals{
      {common::Operation::CancelAllOrders, common::refuse_with("not implemented")},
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

  // POST /private/v1/order/create/usdt: a Limit, LimitMaker (a post-only "Limit") or Market order only; the
  // instrument must be listed and the quantity within its lot bounds (cut to the decimals of the minimum); the
  // parameters go in the body, the query holds the signing entries.
  static Result<zoomex::rest::OrderCall> order(const entities::OrderRequest& request,
                                               const InstrumentMap& instruments);
  // The cached list (the bare array), or GET /public/v1/symbols, stored on a miss or an entry that does not read.
  static asio::awaitable<Result<zoomex::rest::Instruments<InstrumentMap>>> load_instruments(
      const common::Connection& connection, const RestConfigCachedWithAPI& config);
};

using Client = zoomex::rest::Client<Market>;

// GET /public/v1/symbols, unsigned: the whole reply. `symbol` and `params` are not read.
[[nodiscard]] asio::awaitable<Result<models::Response<zt_core::json::Records<models::SymbolInfoResult>>>> get_symbol_info(
    const common::Connection& connection, std::optional<entities::CurrencyPair> symbol, traits::MaybeExtra params);

}  // namespace zt_exchanges::zoomex::linear::rest::client

extern template class zt_exchanges::common::MarketCore<zt_exchanges::zoomex::linear::rest::client::Market>;
extern template class zt_exchanges::zoomex::rest::Client<zt_exchanges::zoomex::linear::rest::client::Market>;

namespace zt_exchanges::zoomex::linear::rest {
using client::Client;
}  // namespace zt_exchanges::zoomex::linear::rest
