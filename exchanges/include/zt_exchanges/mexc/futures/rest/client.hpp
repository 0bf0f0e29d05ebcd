// The REST connector of MEXC's futures, one template for the USDT-margined (linear) and the coin-margined
// (inverse) market: orders, cancels, open orders, positions, balance and depth over the Binance-scheme "/fapi"
// routes of MEXC's futures host, with the contract list of GET /api/v1/contract/detail loaded once at
// construction through the shared cache. The two markets differ only in the record below (exchange, API kind,
// log target, unified instrument conversion). Read-only after construction, so any number of operations may
// run at once.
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
#include "zt_exchanges/common/rest_client_base.hpp"
#include "zt_exchanges/common/route.hpp"
#include "zt_exchanges/mexc/api.hpp"
#include "zt_exchanges/mexc/futures/rest/models.hpp"
#include "zt_exchanges/mexc/headers_builder.hpp"

namespace zt_exchanges::binance::models {
struct PositionRisk;
}  // namespace zt_exchanges::binance::models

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

// The market record of the shared base: what neither market offers.
template <class Kind>
struct Market {
  using Records = rest::Records;
  using InstrumentMap = rest::InstrumentMap;
  static constexpr entities::Exchange kExchange = Kind::kExchange;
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
};

template <class Kind>
class Client final : public common::RestClientBase<Market<Kind>> {
  using Base = common::RestClientBase<Market<Kind>>;

 public:
  template <class T>
  using Async = asio::awaitable<Result<T>>;

  // Builds the transport and loads the contract list: from the cache when it holds a readable list, else from
  // GET /api/v1/contract/detail, stored in the cache under the market's own key. Fails for the Testnet and
  // Demo environments (MEXC has neither), a failed fetch, an unreadable reply or one MEXC marks as failed.
  [[nodiscard]] static asio::awaitable<Result<std::shared_ptr<Client>>> create(RestConfigCachedWithAPI config);

  // The contract of a pair is found under base "_" quote, MEXC's own form, and else under base and quote joined.
  Async<entities::UnifiedOrder<Records::Create>> place_order(entities::OrderRequest request) const override;
  Async<entities::UnifiedOrder<Records::Cancel>> cancel_order(entities::CancelOrderRequest request) const override;
  Async<void> cancel_all_orders(entities::CancelAllOrdersRequest request) const override;
  Async<std::vector<entities::UnifiedOrder<Records::Query>>> get_open_orders(std::optional<entities::CurrencyPair> pair,
                                                                            traits::MaybeExtra extra) const override;
  // Every position MEXC lists, zero amounts included (as Closed).
  Async<std::vector<entities::UnifiedPosition>> get_open_positions(std::optional<entities::CurrencyPair> pair,
                                                                   traits::MaybeExtra extra) const override;
  Async<std::vector<entities::UnifiedBalance>> get_account_balance(std::optional<std::vector<std::string>> coins,
                                                                   traits::MaybeExtra extra) const override;
  Async<common::SymbolInfoMap> get_symbol_info(std::optional<entities::CurrencyPair> pair,
                                               traits::MaybeExtra extra) const override;
  Async<entities::UnifiedOrderBook> get_order_book_snapshot(entities::CurrencyPair pair,
                                                            traits::MaybeExtra extra) const override;

  // The raw position-risk records, for one symbol (sent as given) or all.
  Async<std::vector<binance::models::PositionRisk>> position_information(std::optional<std::string> symbol) const;

 private:
  struct Private {};
  [[nodiscard]] common::binance_family::OrderContext<InstrumentMap> orders() const;

 public:
  Client(Private, common::Connection connection, std::shared_ptr<const HeadersBuilderMexc> signer,
         std::string client_id, InstrumentMap symbol_info, traits::SymbolInfoMap unified_symbol_info);

 private:
  std::shared_ptr<const HeadersBuilderMexc> signer_;  // its HMAC key signs every query
  // The unified map, with each contract also under base and quote joined ("BTCUSDT"): a position names its
  // contract in that form.
  traits::SymbolInfoMap position_symbols_;
};

extern template class Client<Linear>;
extern template class Client<Inverse>;

}  // namespace zt_exchanges::mexc::futures::rest

extern template class zt_exchanges::common::MarketCore<
    zt_exchanges::mexc::futures::rest::Market<zt_exchanges::mexc::futures::rest::Linear>>;
extern template class zt_exchanges::common::MarketCore<
    zt_exchanges::mexc::futures::rest::Market<zt_exchanges::mexc::futures::rest::Inverse>>;
