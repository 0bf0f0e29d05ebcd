// The REST connector of MEXC's futures, one template for the USDT-margined (linear) and the coin-margined
// (inverse) market: orders, cancels, open orders, positions, balance and depth over the Binance-scheme "/fapi"
// routes of MEXC's futures host, with the contract list of GET /api/v1/contract/detail loaded once at
// construction through the shared cache. The calls are the scheme's futures connector
// (common/binance_futures_client.hpp); MEXC gives its market record, and the two markets differ only in the kind
// below (exchange, API kind, log target, unified instrument conversion).
//
//   auto client = co_await mexc::linear::rest::Client::create({.cache = cache, .api_key = key, .api_secret = secret});
//   std::shared_ptr<UnifiedRestClient> unified = rest_caller::make_unified<mexc::linear::rest::Client>(*client);
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zt_core/domain/exchanges/config.hpp"
#include "zt_core/domain/exchanges/traits.hpp"
#include "zt_exchanges/common/binance_family.hpp"
#include "zt_exchanges/common/binance_futures_client.hpp"
#include "zt_exchanges/common/rest_client_base.hpp"
#include "zt_exchanges/common/route.hpp"
#include "zt_exchanges/mexc/api.hpp"
#include "zt_exchanges/mexc/error_handler.hpp"
#include "zt_exchanges/mexc/futures/rest/models.hpp"
#include "zt_exchanges/mexc/headers_builder.hpp"

namespace zt_exchanges::mexc::futures::rest {

namespace traits = zt_core::domain::exchanges::traits;
namespace entities = zt_core::domain::exchanges::entities;
using zt_core::Result;
using zt_core::domain::exchanges::config::RestConfigCachedWithAPI;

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

// MEXC's contract records by their own symbol ("BTC_USDT").
using InstrumentMap = std::map<std::string, models::SymbolInfoResult>;

// The two markets.
struct Linear {
  static constexpr entities::Exchange kExchange = entities::Exchange::MexcLinear;
  static constexpr API kApi = API::LinearContract;
  static constexpr std::string_view kLogTarget = "zt_exchanges::mexc::linear::rest::client";
  static Result<common::SymbolInfoMap> symbol_info(const models::ContractList& list) {
    return models::linear_symbol_info(list);
  }
};
struct Inverse {
  static constexpr entities::Exchange kExchange = entities::Exchange::MexcInverse;
  static constexpr API kApi = API::InverseContract;
  static constexpr std::string_view kLogTarget = "zt_exchanges::mexc::inverse::rest::client";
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
  using Signer = HeadersBuilderMexc;
  using ErrorHandler = error::ErrorHandlerMexc;
  static constexpr entities::Exchange kExchange = Kind::kExchange;
  static constexpr API kApi = Kind::kApi;
  static constexpr std::string_view kLogTarget = Kind::kLogTarget;
  static constexpr std::uint64_t kDefaultRecvWindowMs = mexc::kDefaultRecvWindowMs;
  static constexpr common::Route kContracts{zt_core::client::rest::common::HTTPMethod::GET,
                                            "/api/v1/contract/detail", "get_symbol_info",
                                            "Unable to parse symbol info: "};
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

  static std::string default_client_id();
  // Testnet and Demo are refused: MEXC has neither.
  static Result<std::string> base_url(entities::Environment environment);
  static Result<std::string> cache_key(entities::Environment environment);
  // A list MEXC marks as failed is an error report, never a list of no contracts.
  static Result<void> check_contracts(const ContractList& list);
  static Result<common::SymbolInfoMap> symbol_info(const ContractList& list) { return Kind::symbol_info(list); }
  static InstrumentMap instruments(ContractList list);
  static Result<common::Params> new_order(const entities::OrderRequest& request, const InstrumentMap& contracts);
  // The "/fapi" routes name a pair as base and quote joined.
  static std::string order_symbol(const entities::CurrencyPair& pair) { return pair.base + pair.quote; }
  // The contract of a pair is found under base "_" quote, MEXC's own form, and else under base and quote joined.
  static const models::SymbolInfoResult* find_contract(const InstrumentMap& contracts,
                                                       const entities::CurrencyPair& pair);
};

template <class Kind>
using Client = common::binance_family::FuturesClient<Market<Kind>>;

}  // namespace zt_exchanges::mexc::futures::rest

extern template class zt_exchanges::common::binance_family::FuturesClient<
    zt_exchanges::mexc::futures::rest::Market<zt_exchanges::mexc::futures::rest::Linear>>;
extern template class zt_exchanges::common::binance_family::FuturesClient<
    zt_exchanges::mexc::futures::rest::Market<zt_exchanges::mexc::futures::rest::Inverse>>;

extern template class zt_exchanges::common::MarketCore<
    zt_exchanges::mexc::futures::rest::Market<zt_exchanges::mexc::futures::rest::Linear>>;
extern template class zt_exchanges::common::MarketCore<
    zt_exchanges::mexc::futures::rest::Market<zt_exchanges::mexc::futures::rest::Inverse>>;
