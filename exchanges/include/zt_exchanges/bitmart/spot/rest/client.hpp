// The REST connector of BitMart's spot market on its cloud host: places and cancels spot orders, lists open
// orders (the v4 query), reads the spot wallet and order-book snapshots, with the instrument list of GET
// /spot/v1/symbols/details loaded once at construction through the market's own cache entry. Every request is
// signed with the key, secret and memo (HeadersBuilderBitmart). Read-only after construction, so any number of
// operations may run at once on one client. What spot does not offer (positions, replacements, funding rate,
// batches) is refused at once without a request.
//
//   auto client = co_await bitmart::spot::rest::Client::create(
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
#include "zt_exchanges/bitmart/spot/rest/models.hpp"
#include "zt_exchanges/common/rest_client_base.hpp"

namespace zt_exchanges::bitmart::spot::rest {

namespace traits = zt_core::domain::exchanges::traits;
namespace entities = zt_core::domain::exchanges::entities;
using zt_core::Result;
using zt_core::domain::exchanges::config::RestConfigCachedWithAPIPassphrase;

// The log target of the raw-response lines.
inline constexpr std::string_view kLogTarget = "zt_exchanges::bitmart::spot::rest::client";

struct Records : traits::NoRecords {
  using Create = models::CreateOrderResult;
  using Cancel = models::CancelOrderResult;
  using Query = models::GetOrderResult;
  using Replace = models::CreateOrderResult;  // never produced: spot refuses replacements
};

// BitMart's own instrument records by their symbol ("BTC_USDT").
using InstrumentMap = std::map<std::string, models::SymbolInfoResult>;

struct Market {
  using Records = rest::Records;
  using InstrumentMap = rest::InstrumentMap;
  static constexpr entities::Exchange kExchange = entities::Exchange::BitmartSpot;
  // BitMart spot orders are limit, limit_maker or ioc; spot holds no position to reduce.
  static constexpr common::Takes kTakes{.order_types = {common::takes::Market, common::takes::Limit,
                                                        common::takes::LimitMaker},
                                        .times_in_force = {common::takes::GTC, common::takes::IOC,
                                                           common::takes::PostOnly},
                                        .post_only = true,
                                        .client_id = common::ClientId::Free,
                                        .cancel_client_id = common::ClientId::Free,
                                        .amends = common::takes::kNoAmendment};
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
  // Instruments are found under BitMart's own symbol, "BTC_USDT".
  static Result<common::SymbolKey> symbol_key(const entities::CurrencyPair& pair, const traits::MaybeExtra&) {
    std::string symbol = pair.symbol_by_exchange(kExchange);
    return common::SymbolKey{symbol, symbol};
  }
};

class Client final : public common::RestClientBase<Market> {
  using CurrencyPair = entities::CurrencyPair;
  using MaybeExtra = traits::MaybeExtra;

 public:
  // Builds the signer and the transport and loads the instrument list: from the cache when it holds a readable
  // list, else with one GET /spot/v1/symbols/details, stored in the cache under the cloud host, "_symbol_info"
  // and "_spot". Fails for Testnet and Demo (BitMart has neither: its one host would trade real funds), a key
  // without its memo (the config's api_passphrase), a failed fetch or an unreadable reply.
  [[nodiscard]] static asio::awaitable<Result<std::shared_ptr<Client>>> create(
      RestConfigCachedWithAPIPassphrase config);

  // BitMart checks an order against its instrument itself: none is looked up, and the quantity goes out as the
  // request gives it (the trader has cut it to the instrument's decimals).
  Async<entities::UnifiedOrder<Records::Create>> place_order(entities::OrderRequest request) const override;
  // By "order_id" or "client_order_id"; the pair is required ("Symbol is required!"). A cancel BitMart answers
  // with result false fails.
  Async<entities::UnifiedOrder<Records::Cancel>> cancel_order(entities::CancelOrderRequest request) const override;
  // POST /spot/v4/cancel_all for the pair; the reply's data is not read.
  Async<void> cancel_all_orders(entities::CancelAllOrdersRequest request) const override;
  Async<entities::OpenOrderListing<entities::UnifiedOrder<Records::Query>>> get_open_orders(
      std::optional<CurrencyPair> pair, MaybeExtra extra) const override;
  // The spot wallet, every coin; both arguments are ignored.
  Async<std::vector<entities::UnifiedBalance>> get_account_balance(std::optional<std::vector<std::string>> coins,
                                                                   MaybeExtra extra) const override;
  // 50 levels unless `extra` names a "limit", sent as given.
  Async<entities::UnifiedOrderBook> get_order_book_snapshot(CurrencyPair pair, MaybeExtra extra) const override;

 private:
  struct Private {};

 public:
  Client(Private, common::Connection connection, std::string client_id, InstrumentMap symbol_info,
         traits::SymbolInfoMap unified_symbol_info, common::UnreadInstruments unread)
      : common::RestClientBase<Market>{std::move(connection), std::move(client_id), std::move(symbol_info),
                                       std::move(unified_symbol_info), std::move(unread)} {}
};

}  // namespace zt_exchanges::bitmart::spot::rest

extern template class zt_exchanges::common::MarketCore<zt_exchanges::bitmart::spot::rest::Market>;
