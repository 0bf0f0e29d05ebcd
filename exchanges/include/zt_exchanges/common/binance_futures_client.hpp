// The REST connector of a futures market on the Binance request scheme's "/fapi" routes (BitMart futures,
// USDT- and coin-margined): orders, cancels, open orders, positions, balance and depth, with the venue's
// own contract list loaded once at construction through the shared cache. A venue gives a market record; the
// calls are one template, instantiated once per market in the venue's client .cpp (from
// src/common/binance_futures_client_impl.hpp). Read-only after construction, so any number of operations may
// run at once.
//
//   struct Market {
//     using Records = …;  using InstrumentMap = std::map<std::string, Contract>;  using ContractList = …;
//     using Signer = HeadersBuilderBitmart;         // a KeyHeadersBuilder built from (kApi, key, secret, window)
//     using ErrorHandler = error::ErrorHandlerBitmart;
//     static constexpr Exchange kExchange = …;  static constexpr API kApi = …;  static constexpr Refusals kRefusals{…};
//     static constexpr std::string_view kLogTarget = "zt_exchanges::bitmart::linear::rest::client";
//     static constexpr Route kContracts{GET, "/contract/public/details", "get_symbol_info", "Unable to parse …: "};
//     static std::string default_client_id();
//     static Result<std::string> base_url(Environment);          // the REST host
//     static Result<std::string> cache_key(Environment);         // the market's own cache entry
//     static Result<void> check_contracts(const ContractList&);  // a fetched list refused before it is cached
//     static Result<SymbolInfoMap> symbol_info(const ContractList&);
//     static InstrumentMap instruments(ContractList&&);
//     static Result<Params> new_order(const OrderRequest&, const InstrumentMap&);
//     static std::string order_symbol(const CurrencyPair&);       // "symbol" of the cancels, orders and positions
//     // optional: static const Contract* find_contract(const InstrumentMap&, const CurrencyPair&);
//   };
//   using Client = common::binance_family::FuturesClient<Market>;
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "zt_core/domain/exchanges/config.hpp"
#include "zt_core/domain/exchanges/traits.hpp"
#include "zt_exchanges/common/binance_family.hpp"
#include "zt_exchanges/common/rest_client_base.hpp"
#include "zt_exchanges/common/route.hpp"

namespace zt_exchanges::binance::models {
struct PositionRisk;
}  // namespace zt_exchanges::binance::models

namespace zt_exchanges::common::binance_family {

template <class Market>
class FuturesClient final : public RestClientBase<Market> {
  using Base = RestClientBase<Market>;
  using CurrencyPair = entities::CurrencyPair;
  using MaybeExtra = zt_core::domain::exchanges::traits::MaybeExtra;

 public:
  using Records = typename Market::Records;
  using InstrumentMap = typename Market::InstrumentMap;
  template <class T>
  using Async = asio::awaitable<zt_core::Result<T>>;

  // Builds the transport and loads the contract list: from the market's cache entry when it holds a readable
  // list, else from the venue's contract route, stored there. Fails for an environment the venue lacks, a failed
  // fetch, an unreadable reply or one the market refuses.
  [[nodiscard]] static Async<std::shared_ptr<FuturesClient>> create(
      zt_core::domain::exchanges::config::RestConfigCachedWithAPI config);

  Async<entities::UnifiedOrder<typename Records::Create>> place_order(entities::OrderRequest request) const override;
  Async<entities::UnifiedOrder<typename Records::Cancel>> cancel_order(
      entities::CancelOrderRequest request) const override;
  // The reply is not read: any reply the error hook lets through is the success.
  Async<void> cancel_all_orders(entities::CancelAllOrdersRequest request) const override;
  Async<std::vector<entities::UnifiedOrder<typename Records::Query>>> get_open_orders(
      std::optional<CurrencyPair> pair, MaybeExtra extra) const override;
  // Every position the venue lists, zero amounts included (as Closed).
  Async<std::vector<entities::UnifiedPosition>> get_open_positions(std::optional<CurrencyPair> pair,
                                                                   MaybeExtra extra) const override;
  Async<std::vector<entities::UnifiedBalance>> get_account_balance(std::optional<std::vector<std::string>> coins,
                                                                   MaybeExtra extra) const override;
  Async<SymbolInfoMap> get_symbol_info(std::optional<CurrencyPair> pair, MaybeExtra extra) const override;
  // The deepest book the market lists, or the extra parameter "limit" as given.
  Async<entities::UnifiedOrderBook> get_order_book_snapshot(CurrencyPair pair, MaybeExtra extra) const override;

  // The raw position-risk records, for one symbol (sent as given) or all.
  Async<std::vector<binance::models::PositionRisk>> position_information(std::optional<std::string> symbol) const;

 private:
  struct Private {};
  [[nodiscard]] OrderContext<InstrumentMap> orders() const;

 public:
  FuturesClient(Private, Connection connection, std::shared_ptr<const KeyHeadersBuilder> signer,
                std::string client_id, InstrumentMap symbol_info, SymbolInfoMap unified_symbol_info);

 private:
  std::shared_ptr<const KeyHeadersBuilder> signer_;  // its HMAC key signs every query
  // The unified map, with each contract also under base and quote joined ("BTCUSDT"): a position names its
  // contract in that form.
  SymbolInfoMap position_symbols_;
};

}  // namespace zt_exchanges::common::binance_family
