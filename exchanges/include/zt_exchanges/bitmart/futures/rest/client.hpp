// The REST connector of BitMart's futures on the V2 host, one template for the USDT-margined (linear) and the
// coin-margined (inverse) market: orders through /contract/private/submit-order, cancels, open orders,
// positions, assets and depth, with the contract list of GET /contract/public/details loaded once at
// construction through the market's own cache entry. Every request is signed with the key, secret and memo
// (HeadersBuilderBitmart). Sizes travel as whole contracts: a linear order's quantity is in the base coin
// (contracts = quantity ÷ contract_size), an inverse order's in contracts, as each market's instruments state;
// every size read back is reported in the same unit. Read-only after construction, so any number of operations
// may run at once.
//
//   auto client = co_await bitmart::linear::rest::Client::create(
//       {.cache = cache, .api_key = key, .api_secret = secret, .api_passphrase = memo});
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zt_core/domain/exchanges/config.hpp"
#include "zt_core/domain/exchanges/traits.hpp"
#include "zt_exchanges/bitmart/api.hpp"
#include "zt_exchanges/bitmart/futures/rest/models.hpp"
#include "zt_exchanges/common/rest_client_base.hpp"
#include "zt_exchanges/common/route.hpp"

namespace zt_exchanges::bitmart::futures::rest {

namespace traits = zt_core::domain::exchanges::traits;
namespace entities = zt_core::domain::exchanges::entities;
using zt_core::Result;
using zt_core::domain::exchanges::config::RestConfigCachedWithAPIPassphrase;

struct Records : traits::NoRecords {
  using Create = models::CreateOrderResult;
  using Cancel = models::CancelOrderResult;
  using Query = models::GetOrderResult;
  using Replace = models::CreateOrderResult;  // never produced: replacements are refused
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
  // An order's quantity is in the base coin: a contract holds contract_size of it.
  static double contract_value(const models::SymbolInfoResult& contract) { return contract.contract_size; }
};
struct Inverse {
  static constexpr entities::Exchange kExchange = entities::Exchange::BitmartInverse;
  static constexpr API kApi = API::InverseContract;
  static constexpr std::string_view kLogTarget = "zt_exchanges::bitmart::inverse::rest::client";
  static constexpr std::string_view kParseContracts = "Unable to parse symbol_info: ";
  static Result<common::SymbolInfoMap> symbol_info(const models::ContractList& list) {
    return models::inverse_symbol_info(list);
  }
  // An order's quantity counts contracts, as the market's instruments bound it.
  static double contract_value(const models::SymbolInfoResult&) { return 1.0; }
};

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
};

template <class Kind>
class Client final : public common::RestClientBase<Market<Kind>> {
  using Base = common::RestClientBase<Market<Kind>>;
  using CurrencyPair = entities::CurrencyPair;
  using MaybeExtra = traits::MaybeExtra;

 public:
  template <class T>
  using Async = asio::awaitable<Result<T>>;

  // Builds the signer and the transport and loads the contract list: from the market's cache entry when it holds
  // a readable list, else with one GET /contract/public/details, stored there. Fails for Testnet and Demo
  // (BitMart has neither), a key without its memo (the config's api_passphrase), a failed fetch, an unreadable
  // reply or a list whose contracts do not convert.
  [[nodiscard]] static Async<std::shared_ptr<Client>> create(RestConfigCachedWithAPIPassphrase config);

  Async<entities::UnifiedOrder<Records::Create>> place_order(entities::OrderRequest request) const override;
  // By "order_id" or "client_order_id"; the pair is required ("Symbol is required!").
  Async<entities::UnifiedOrder<Records::Cancel>> cancel_order(entities::CancelOrderRequest request) const override;
  // POST /contract/private/cancel-orders for the pair's contract; the reply's data is not read.
  Async<void> cancel_all_orders(entities::CancelAllOrdersRequest request) const override;
  Async<entities::OpenOrderListing<entities::UnifiedOrder<Records::Query>>> get_open_orders(
      std::optional<CurrencyPair> pair, MaybeExtra extra) const override;
  // Every position BitMart lists, zero amounts included (as Closed).
  Async<entities::OpenPositionListing> get_open_positions(std::optional<CurrencyPair> pair,
                                                          MaybeExtra extra) const override;
  // Every asset of the futures account; both arguments are ignored.
  Async<std::vector<entities::UnifiedBalance>> get_account_balance(std::optional<std::vector<std::string>> coins,
                                                                   MaybeExtra extra) const override;
  // The whole book BitMart answers, or its first "limit" levels a side where `extra` names one (1 to 1000).
  Async<entities::UnifiedOrderBook> get_order_book_snapshot(CurrencyPair pair, MaybeExtra extra) const override;

 private:
  struct Private {};
  // The contract value of a listed symbol, in the unit of the market's quantities.
  [[nodiscard]] std::optional<double> contract_value(const std::string& symbol) const;

 public:
  Client(Private, common::Connection connection, std::string client_id, InstrumentMap symbol_info,
         common::SymbolInfoMap unified_symbol_info, common::UnreadInstruments unread)
      : Base{std::move(connection), std::move(client_id), std::move(symbol_info), std::move(unified_symbol_info), std::move(unread)} {}
};

}  // namespace zt_exchanges::bitmart::futures::rest

extern template class zt_exchanges::bitmart::futures::rest::Client<zt_exchanges::bitmart::futures::rest::Linear>;
extern template class zt_exchanges::bitmart::futures::rest::Client<zt_exchanges::bitmart::futures::rest::Inverse>;
extern template class zt_exchanges::common::MarketCore<
    zt_exchanges::bitmart::futures::rest::Market<zt_exchanges::bitmart::futures::rest::Linear>>;
extern template class zt_exchanges::common::MarketCore<
    zt_exchanges::bitmart::futures::rest::Market<zt_exchanges::bitmart::futures::rest::Inverse>>;
