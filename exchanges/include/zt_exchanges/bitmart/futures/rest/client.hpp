// The REST connector of BitMart's futures, one market record for the USDT-margined (linear) and the
// coin-margined (inverse) market: orders, cancels, open orders, positions, balance and depth over the
// Binance-scheme "/fapi" routes of BitMart's REST host, with the contract list of GET /contract/public/details
// loaded once at construction through the market's own cache entry. The calls are the scheme's futures connector
// (common/binance_futures_client.hpp); the two markets differ only in the kind below (exchange, API kind, log
// target, parse text of the contract list, unified instrument conversion).
//
//   auto client = co_await bitmart::linear::rest::Client::create({.cache = cache, .api_key = key, .api_secret = secret});
//   std::shared_ptr<UnifiedRestClient> unified = rest_caller::make_unified<bitmart::linear::rest::Client>(*client);
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "zt_core/domain/exchanges/traits.hpp"
#include "zt_exchanges/bitmart/api.hpp"
#include "zt_exchanges/bitmart/error_handler.hpp"
#include "zt_exchanges/bitmart/futures/rest/models.hpp"
#include "zt_exchanges/bitmart/headers_builder.hpp"
#include "zt_exchanges/common/binance_futures_client.hpp"
#include "zt_exchanges/common/rest_client_base.hpp"
#include "zt_exchanges/common/route.hpp"

namespace zt_exchanges::bitmart::futures::rest {

namespace traits = zt_core::domain::exchanges::traits;
namespace entities = zt_core::domain::exchanges::entities;
using zt_core::Result;

struct Records : traits::NoRecords {
  using Create = models::CreateOrderResult;
  using Cancel = models::CancelOrderResult;
  using Query = models::GetOrderResult;
  using Replace = models::CreateOrderResult;
  using BatchCreate = models::CreateOrderResult;
  using BatchCancel = models::CancelOrderResult;
  using BatchReplace = models::CreateOrderResult;
  using Balance = models::GetBalanceResult;
};

// BitMart's contract records by their own symbol ("BTCUSDT").
using InstrumentMap = std::map<std::string, models::SymbolInfoResult>;

// The two markets.
struct Linear {
  static constexpr entities::Exchange kExchange = entities::Exchange::BitmartLinear;
  static constexpr API kApi = API::LinearContract;
  static constexpr std::string_view kLogTarget = "zt_exchanges::bitmart::linear::rest::client";
  static constexpr std::string_view kParseContracts = "Unable to parse symbol info: ";
  static Result<common::SymbolInfoMap> symbol_info(const models::ContractList& list) {
    return models::linear_symbol_info(list);
  }
};
struct Inverse {
  static constexpr entities::Exchange kExchange = entities::Exchange::BitmartInverse;
  static constexpr API kApi = API::InverseContract;
  static constexpr std::string_view kLogTarget = "zt_exchanges::bitmart::inverse::rest::client";
  static constexpr std::string_view kParseContracts = "Unable to parse symbol_info: ";
  static Result<common::SymbolInfoMap> symbol_info(const models::ContractList& list) {
    return models::inverse_symbol_info(list);
  }
};

// The market record of the shared futures connector.
template <class Kind>
struct Market {
  using Records = rest::Records;
  using InstrumentMap = rest::InstrumentMap;
  using ContractList = models::ContractList;
  using Signer = HeadersBuilderBitmart;
  using ErrorHandler = error::ErrorHandlerBitmart;
  static constexpr entities::Exchange kExchange = Kind::kExchange;
  static constexpr API kApi = Kind::kApi;
  static constexpr std::string_view kLogTarget = Kind::kLogTarget;
  static constexpr std::uint64_t kDefaultRecvWindowMs = bitmart::kDefaultRecvWindowMs;
  static constexpr common::Route kContracts{zt_core::client::rest::common::HTTPMethod::GET,
                                            "/contract/public/details", "get_symbol_info", Kind::kParseContracts};
  static constexpr common::Refusals kRefusals{
      {common::Operation::GetOrder, common::kNotSupported},
      {common::Operation::ReplaceOrder, common::kNotSupported},
      {common::Operation::GetFeeRate, common::kNotSupported},
      {common::Operation::GetAccountInfo, common::kNotSupported},
      {common::Operation::GetPositionInfo, common::kNotSupported},
      {common::Operation::GetFundingRate, common::kYetToImplement},
      {common::Operation::PlaceBatchOrder, common::kYetToImplement},
      {common::Operation::CancelBatchOrder, common::kYetToImplement},
      {common::Operation::ReplaceBatchOrder, common::kYetToImplement},
  };

  static std::string default_client_id() { return to_string(kApi); }
  // Testnet and Demo are refused: BitMart has neither.
  static Result<std::string> base_url(entities::Environment environment) {
    return bitmart::base_url(kApi, environment, EndpointKind::Rest);
  }
  static Result<std::string> cache_key(entities::Environment environment) {
    return get_cache_key(kApi, environment, EndpointKind::Rest, "symbol_info");
  }
  // A list whose contracts cannot be converted is refused before it reaches the cache.
  static Result<void> check_contracts(const ContractList& list);
  static Result<common::SymbolInfoMap> symbol_info(const ContractList& list) { return Kind::symbol_info(list); }
  static InstrumentMap instruments(ContractList list);
  static Result<common::Params> new_order(const entities::OrderRequest& request, const InstrumentMap& contracts);
  // The "/fapi" routes name a pair as base and quote joined ("BTCUSDT", "BTCUSD").
  static std::string order_symbol(const entities::CurrencyPair& pair) { return pair.base + pair.quote; }
};

template <class Kind>
using Client = common::binance_family::FuturesClient<Market<Kind>>;

}  // namespace zt_exchanges::bitmart::futures::rest

extern template class zt_exchanges::common::binance_family::FuturesClient<
    zt_exchanges::bitmart::futures::rest::Market<zt_exchanges::bitmart::futures::rest::Linear>>;
extern template class zt_exchanges::common::binance_family::FuturesClient<
    zt_exchanges::bitmart::futures::rest::Market<zt_exchanges::bitmart::futures::rest::Inverse>>;
extern template class zt_exchanges::common::MarketCore<
    zt_exchanges::bitmart::futures::rest::Market<zt_exchanges::bitmart::futures::rest::Linear>>;
extern template class zt_exchanges::common::MarketCore<
    zt_exchanges::bitmart::futures::rest::Market<zt_exchanges::bitmart::futures::rest::Inverse>>;
