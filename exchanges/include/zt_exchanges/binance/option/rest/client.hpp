// The REST connector of Binance options (eapi): orders, open orders, positions and balance over the signed
// Binance query, with the instrument list loaded once at construction through the shared cache. An option is
// named by the pair's base and three extra parameters: "option_delivery_date" (Unix milliseconds, sent as
// %y%m%d), "option_price" (the strike) and "option_type" ("call"/"c" or anything else for a put), giving
// "BTC-240329-60000-C". Binance lists no options test network, so Testnet is refused rather than trading on the
// main network. Read-only after construction, so any number of operations may run at once.
//
//   auto client = co_await Client::create({.cache = cache, .api_key = key, .api_secret = secret});
//   std::shared_ptr<UnifiedRestClient> unified = rest_caller::make_unified<Client>(*client);
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "zt_core/domain/exchanges/config.hpp"
#include "zt_core/domain/exchanges/traits.hpp"
#include "zt_core/json/records.hpp"
#include "zt_exchanges/binance/headers_builder.hpp"
#include "zt_exchanges/binance/option/rest/models.hpp"
#include "zt_exchanges/common/rest_client_base.hpp"
#include "zt_exchanges/common/route.hpp"

namespace zt_exchanges::binance::option::rest::client {

namespace traits = zt_core::domain::exchanges::traits;
namespace entities = zt_core::domain::exchanges::entities;
using zt_core::Result;
using zt_core::domain::exchanges::config::RestConfigCachedWithAPI;

// The log target of the raw-response lines.
inline constexpr std::string_view kLogTarget = "zt_exchanges::binance::option::rest::client";
// The refusal of the Testnet environment: Binance's options hosts serve the main network only.
inline constexpr std::string_view kTestnetRefused =
    "not implemented: Testnet environment is not supported on Binance options";

struct Records : traits::NoRecords {
  using Create = models::CreateOrderResult;
  using Cancel = models::CancelOrderResult;
  using Query = models::GetOrderResult;
};

// Binance's own instrument records by option symbol ("BTC-240329-60000-C").
using InstrumentMap = std::map<std::string, models::SymbolData>;

// The option symbol of a pair's base and the extra parameters "option_delivery_date", "option_price" and
// "option_type"; an absent key leaves its part empty ("BTC---"). Fails for a delivery date that is no
// millisecond count within the date range.
[[nodiscard]] Result<std::string> option_symbol(const entities::CurrencyPair& pair, const traits::MaybeExtra& extra);

// The market record of the shared base: amending, batches, the order book, funding and the account queries
// are not offered.
struct Market {
  using Records = client::Records;
  using InstrumentMap = client::InstrumentMap;
  static constexpr entities::Exchange kExchange = entities::Exchange::BinanceOption;
  static constexpr common::Takes kTakes{.order_types = {common::takes::Limit, common::takes::LimitMaker},
                                        .times_in_force = common::takes::kEveryTimeInForce,
                                        .post_only = true,
                                        .reduce_only = true,
                                        .client_id = common::ClientId::Free,
                                        .cancel_client_id = common::ClientId::Free,
                                        .amends = common::takes::kNoAmendment};
  static constexpr common::Refusals kRefusals{
      {common::Operation::GetOrder, common::kNotSupported},
      {common::Operation::ReplaceOrder, common::kNotSupported},
      {common::Operation::PlaceBatchOrder, common::kYetToImplement},
      {common::Operation::CancelBatchOrder, common::kYetToImplement},
      {common::Operation::ReplaceBatchOrder, common::kYetToImplement},
      {common::Operation::GetFeeRate, common::kNotSupported},
      {common::Operation::GetAccountInfo, common::kNotSupported},
      {common::Operation::GetPositionInfo, common::kNotSupported},
      {common::Operation::GetOrderBookSnapshot, common::kNotSupported},
      {common::Operation::GetFundingRate, common::kYetToImplement},
  };
  // An option is listed under its option symbol (`option_symbol`).
  [[nodiscard]] static Result<common::SymbolKey> symbol_key(const entities::CurrencyPair& pair,
                                                            const traits::MaybeExtra& extra);
};

class Client final : public common::RestClientBase<Market> {
 public:
  // Builds the transport and loads the instrument list: from the cache when it holds the list, else from
  // GET /eapi/v1/exchangeInfo, stored in the cache. Fails for the Testnet and Demo environments, a failed fetch,
  // an unreadable reply or an instrument that does not convert.
  [[nodiscard]] static asio::awaitable<Result<std::shared_ptr<Client>>> create(RestConfigCachedWithAPI config);

  Async<entities::UnifiedOrder<Records::Create>> place_order(entities::OrderRequest request) const override;
  Async<entities::UnifiedOrder<Records::Cancel>> cancel_order(entities::CancelOrderRequest request) const override;
  Async<void> cancel_all_orders(entities::CancelAllOrdersRequest request) const override;
  Async<entities::OpenOrderListing<entities::UnifiedOrder<Records::Query>>> get_open_orders(
      std::optional<entities::CurrencyPair> pair, traits::MaybeExtra extra) const override;
  Async<entities::OpenPositionListing> get_open_positions(std::optional<entities::CurrencyPair> pair,
                                                          traits::MaybeExtra extra) const override;
  Async<std::vector<entities::UnifiedBalance>> get_account_balance(std::optional<std::vector<std::string>> coins,
                                                                   traits::MaybeExtra extra) const override;

  // The raw position records of one option symbol ("symbol"), or of all when none is given.
  Async<std::vector<models::PositionRisk>> position_information(std::optional<std::string> symbol) const;
  // Every position record, read record by record: for the stream that reads the list on every account update, so
  // that one record that does not read is left out alone.
  Async<zt_core::json::Records<models::PositionRisk>> position_records() const;

 private:
  struct Private {};

 public:
  Client(Private, common::Connection connection, std::shared_ptr<const HeadersBuilderBinance> signer,
         std::string client_id, InstrumentMap symbol_info, traits::SymbolInfoMap unified_symbol_info, common::UnreadInstruments unread);

 private:
  std::shared_ptr<const HeadersBuilderBinance> signer_;  // its HMAC key signs every query
};

}  // namespace zt_exchanges::binance::option::rest::client

extern template class zt_exchanges::common::MarketCore<zt_exchanges::binance::option::rest::client::Market>;

namespace zt_exchanges::binance::option::rest {
using client::Client;
}  // namespace zt_exchanges::binance::option::rest
