// The REST connector of MEXC's futures on MEXC's contract API, one template for the USDT-margined (linear) and the
// coin-margined (inverse) market: orders, cancels, open orders, positions, assets and depth under /api/v1, with the
// contract list of GET /api/v1/contract/detail loaded once at construction through the shared cache. MEXC counts
// sizes in contracts ("vol"): the linear market's quantities are in the base coin, the inverse market's in
// contracts, as their unified instruments bound them. MEXC's changelog (2022-07-25) closed its order and cancel
// routes to the API "temporarily"; they are sent as documented, and a refusal comes back as MEXC's error.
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
#include "zt_exchanges/common/rest_client_base.hpp"
#include "zt_exchanges/common/route.hpp"
#include "zt_exchanges/mexc/api.hpp"
#include "zt_exchanges/mexc/futures/rest/models.hpp"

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

// The two markets: their exchange value, API kind, log target, unified instruments and the unit of their
// quantities per contract.
struct Linear {
  static constexpr entities::Exchange kExchange = entities::Exchange::MexcLinear;
  static constexpr API kApi = API::LinearContract;
  static constexpr std::string_view kLogTarget = "zt_exchanges::mexc::linear::rest::client";
  static Result<common::SymbolInfoMap> symbol_info(const models::ContractList& list) {
    return models::linear_symbol_info(list);
  }
  // Quantities are in the base coin: one contract is worth its contract size.
  static double unit(const models::SymbolInfoResult& contract) { return contract.contract_size; }
};
struct Inverse {
  static constexpr entities::Exchange kExchange = entities::Exchange::MexcInverse;
  static constexpr API kApi = API::InverseContract;
  static constexpr std::string_view kLogTarget = "zt_exchanges::mexc::inverse::rest::client";
  static Result<common::SymbolInfoMap> symbol_info(const models::ContractList& list) {
    return models::inverse_symbol_info(list);
  }
  // Quantities are in contracts, as the unified instruments bound them (the contract size is their quanto
  // multiplier).
  static double unit(const models::SymbolInfoResult&) { return 1.0; }
};

// The market record of the common client base.
template <class Kind>
struct Market {
  using Records = rest::Records;
  using InstrumentMap = rest::InstrumentMap;
  static constexpr entities::Exchange kExchange = Kind::kExchange;
  static constexpr common::Takes kTakes{.order_types = {common::takes::Market, common::takes::Limit,
                                                        common::takes::LimitMaker},
                                        .times_in_force = common::takes::kEveryTimeInForce,
                                        .post_only = true,
                                        .reduce_only = true,
                                        .client_id = common::ClientId::Free,
                                        .cancel_client_id = common::ClientId::Free,
                                        .amends = common::takes::kNoAmendment};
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
  // A pair is looked up, and named when missing, in MEXC's own form: "BTC_USDT".
  static Result<common::SymbolKey> symbol_key(const entities::CurrencyPair& pair, const traits::MaybeExtra&) {
    std::string symbol = pair.symbol_by_exchange(kExchange);
    return common::SymbolKey{symbol, symbol};
  }
};

template <class Kind>
class Client final : public common::RestClientBase<Market<Kind>> {
 public:
  using Records = rest::Records;
  template <class T>
  using Async = asio::awaitable<Result<T>>;

  // Builds the transport and loads the contract list: from the market's cache entry when it holds a readable
  // list, else with one unsigned GET /api/v1/contract/detail, stored there. Fails for an environment MEXC lacks
  // (Testnet, Demo), a failed fetch, an unreadable reply or a list MEXC marks as failed.
  [[nodiscard]] static Async<std::shared_ptr<Client>> create(RestConfigCachedWithAPI config);

  // The pair's contract (under "BTC_USDT", else "BTCUSDT") and order type checked, the quantity bounded by the
  // contract's volumes and cut toward zero to whole contracts (to the contract's volume decimals), before anything
  // is signed.
  Async<entities::UnifiedOrder<Records::Create>> place_order(entities::OrderRequest request) const override;
  // By exchange id (POST /api/v1/private/order/cancel, whose per-order outcome is checked) or by client id
  // (POST /api/v1/private/order/cancel_with_external). A request without a pair is refused: "Symbol is required!".
  Async<entities::UnifiedOrder<Records::Cancel>> cancel_order(entities::CancelOrderRequest request) const override;
  Async<void> cancel_all_orders(entities::CancelAllOrdersRequest request) const override;
  // Every page of the pair's (or every contract's) open orders.
  Async<entities::OpenOrderListing<entities::UnifiedOrder<Records::Query>>> get_open_orders(
      std::optional<entities::CurrencyPair> pair, traits::MaybeExtra extra) const override;
  Async<entities::OpenPositionListing> get_open_positions(std::optional<entities::CurrencyPair> pair,
                                                          traits::MaybeExtra extra) const override;
  // One balance per asset of the futures account; the coins asked for do not filter it.
  Async<std::vector<entities::UnifiedBalance>> get_account_balance(std::optional<std::vector<std::string>> coins,
                                                                   traits::MaybeExtra extra) const override;
  // The book of the pair's contract, 20 levels unless the extra parameter "limit" names another count.
  Async<entities::UnifiedOrderBook> get_order_book_snapshot(entities::CurrencyPair pair,
                                                            traits::MaybeExtra extra) const override;

  // The raw position records, for one contract ("BTC_USDT") or all, read record by record.
  Async<zt_core::json::Records<models::PositionData>> position_information(std::optional<std::string> symbol) const;

 private:
  struct Private {};

  // The contract symbol of a pair: the listed contract's own, else base "_" quote.
  [[nodiscard]] std::string contract_symbol(const entities::CurrencyPair& pair) const;
  // The quantity unit of the contract `symbol`, or nullopt for a contract not listed.
  [[nodiscard]] std::optional<double> unit_of(const std::string& symbol) const;

 public:
  Client(Private, common::Connection connection, std::string client_id, InstrumentMap symbol_info,
         traits::SymbolInfoMap unified_symbol_info, common::UnreadInstruments unread)
      : common::RestClientBase<Market<Kind>>{std::move(connection), std::move(client_id), std::move(symbol_info),
                                             std::move(unified_symbol_info), std::move(unread)} {}
};

}  // namespace zt_exchanges::mexc::futures::rest

extern template class zt_exchanges::common::MarketCore<
    zt_exchanges::mexc::futures::rest::Market<zt_exchanges::mexc::futures::rest::Linear>>;
extern template class zt_exchanges::common::MarketCore<
    zt_exchanges::mexc::futures::rest::Market<zt_exchanges::mexc::futures::rest::Inverse>>;
extern template class zt_exchanges::mexc::futures::rest::Client<zt_exchanges::mexc::futures::rest::Linear>;
extern template class zt_exchanges::mexc::futures::rest::Client<zt_exchanges::mexc::futures::rest::Inverse>;
