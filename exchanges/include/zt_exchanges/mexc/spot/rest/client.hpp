// The REST connector of MEXC's spot market, on the Binance request scheme of MEXC's spot host: places and cancels
// spot orders, lists open orders, reads coin balances and order-book snapshots, with the instrument list of GET
// /api/v3/exchangeInfo loaded once at construction through the shared cache. Every account request is signed in
// its query (mexc::build_uri), once per call. Read-only after construction, so any number of operations may run
// at once on one client. What spot does not offer (positions, replacements, funding rate, batches) is refused
// at once without a request.
//
//   auto client = co_await mexc::spot::rest::Client::create({.cache = cache, .api_key = key, .api_secret = secret});
//   std::shared_ptr<UnifiedRestClient> unified = rest_caller::make_unified<mexc::spot::rest::Client>(*client);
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
#include "zt_exchanges/mexc/headers_builder.hpp"
#include "zt_exchanges/mexc/spot/rest/models.hpp"

namespace zt_exchanges::mexc::spot::rest {

namespace traits = zt_core::domain::exchanges::traits;
namespace entities = zt_core::domain::exchanges::entities;
using zt_core::Result;
using zt_core::domain::exchanges::config::RestConfigCachedWithAPI;

// The log target of the raw-response lines.
inline constexpr std::string_view kLogTarget = "zt_exchanges::mexc::spot::rest::client";

struct Records : traits::NoRecords {
  using Create = models::CreateOrderResult;
  using Cancel = models::CancelOrderResult;
  using Query = models::GetOrderResult;
  using Replace = models::CreateOrderResult;  // never produced: spot refuses replacements
};

// MEXC's own instrument records by symbol ("BTCUSDT").
using InstrumentMap = std::map<std::string, models::SymbolData>;

struct Market {
  using Records = rest::Records;
  using InstrumentMap = rest::InstrumentMap;
  static constexpr entities::Exchange kExchange = entities::Exchange::MexcSpot;
  static constexpr common::Refusals kRefusals{
      {common::Operation::GetOrder, common::kYetToImplement},
      {common::Operation::GetOpenPositions, common::kSpotHasNoPositions},
      {common::Operation::ReplaceOrder, common::kNotSupported},
      {common::Operation::GetFeeRate, common::kYetToImplement},
      {common::Operation::GetAccountInfo, common::kYetToImplement},
      {common::Operation::GetPositionInfo, common::kYetToImplement},
      {common::Operation::GetFundingRate, common::kYetToImplement},
      {common::Operation::PlaceBatchOrder, common::kYetToImplement},
      {common::Operation::CancelBatchOrder, common::kYetToImplement},
      {common::Operation::ReplaceBatchOrder, common::kYetToImplement},
  };
  // The debug form names the signing key's algorithm only: neither the API key nor the secret appears.
  static constexpr std::string_view kDebugFields = ", rkey: Key { algorithm: HMAC_SHA256 }";
};

class Client final : public common::RestClientBase<Market> {
  using Base = common::RestClientBase<Market>;

 public:
  // Builds the transport and loads the instrument list: from the cache when it holds a readable list, else with
  // one unsigned GET /api/v3/exchangeInfo, stored in the cache under the spot host and "_symbol_info". Fails for
  // the Testnet and Demo environments (MEXC has neither), a failed fetch or an unreadable reply.
  [[nodiscard]] static asio::awaitable<Result<std::shared_ptr<Client>>> create(RestConfigCachedWithAPI config);

  // POST /api/v3/order after the checks against the instrument (smallest quantity, notional bounds of a market
  // order); the quantity goes out cut to the decimals of the smallest quantity, a market buy's too.
  Async<entities::UnifiedOrder<Records::Create>> place_order(entities::OrderRequest request) const override;
  // DELETE /api/v3/order by "orderId" or "origClientOrderId"; the pair is required.
  Async<entities::UnifiedOrder<Records::Cancel>> cancel_order(entities::CancelOrderRequest request) const override;
  // DELETE /api/v3/openOrders for the pair; the reply is not read.
  Async<void> cancel_all_orders(entities::CancelAllOrdersRequest request) const override;
  // GET /api/v3/openOrders; of `extra` only "orderId", "startTime", "endTime", "orderLinkId" and "limit"
  // (1 to 1000) are sent.
  Async<std::vector<entities::UnifiedOrder<Records::Query>>> get_open_orders(std::optional<entities::CurrencyPair> pair,
                                                                            traits::MaybeExtra extra) const override;
  // GET /sapi/v1/capital/config/getall: every coin of the account, wallet = free + locked; both arguments are
  // ignored.
  Async<std::vector<entities::UnifiedBalance>> get_account_balance(std::optional<std::vector<std::string>> coins,
                                                                   traits::MaybeExtra extra) const override;
  // Unsigned GET /api/v3/depth with "limit" (20 unless `extra` names one, sent as given) and "symbol".
  Async<entities::UnifiedOrderBook> get_order_book_snapshot(entities::CurrencyPair pair,
                                                            traits::MaybeExtra extra) const override;

 private:
  struct Private {};
  [[nodiscard]] common::binance_family::OrderContext<InstrumentMap> orders() const;
  [[nodiscard]] Result<zt_core::client::Uri> signed_uri(std::string_view path, common::Params params) const;

 public:
  Client(Private, common::Connection connection, std::shared_ptr<const HeadersBuilderMexc> signer,
         std::string client_id, InstrumentMap symbol_info, traits::SymbolInfoMap unified_symbol_info)
      : Base{std::move(connection), std::move(client_id), std::move(symbol_info),
             std::move(unified_symbol_info)},
        signer_{std::move(signer)} {}

 private:
  std::shared_ptr<const HeadersBuilderMexc> signer_;  // its HMAC key signs every account query
};

}  // namespace zt_exchanges::mexc::spot::rest

extern template class zt_exchanges::common::MarketCore<zt_exchanges::mexc::spot::rest::Market>;
