// What the KuCoin spot and spot-margin clients have in common: one host, one signer and code table, one symbol
// list with the same records, and the same cancel-all, open-order, balance and book calls. Each market derives
// from `ClientBase<Market>` and writes only its placement and cancellation; everything it stamps carries the
// market's own exchange value, and its unified instrument map has a cache entry of its own.
//
//   struct Market { ... kExchange, kLogTarget, kRefusals, kAccountType, kTradeType ... };
//   class Client final : public spot::rest::ClientBase<Market> { ... place_order, cancel_order ... };
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zt_core/domain/exchanges/config.hpp"
#include "zt_core/json/records.hpp"
#include "zt_core/domain/exchanges/traits.hpp"
#include "zt_core/error.hpp"
#include "zt_exchanges/common/rest_client_base.hpp"
#include "zt_exchanges/common/route.hpp"
#include "zt_exchanges/kucoin/spot/rest/models.hpp"

namespace zt_exchanges::kucoin::spot::rest {

namespace traits = zt_core::domain::exchanges::traits;
namespace entities = zt_core::domain::exchanges::entities;
using zt_core::domain::exchanges::config::RestConfigCachedWithAPIPassphrase;

// KuCoin's own symbol records by their "symbol" text ("BTC-USDT").
using InstrumentMap = std::map<std::string, models::SymbolInfoResult>;

// The whole symbol list of GET /api/v2/symbols, its raw reply logged under `connection`'s target.
[[nodiscard]] asio::awaitable<zt_core::Result<models::Response<zt_core::json::Records<models::SymbolInfoResult>>>>
fetch_symbol_list(const common::Connection& connection);

template <class Market>
class ClientBase : public common::RestClientBase<Market> {
 public:
  template <class T>
  using Async = asio::awaitable<zt_core::Result<T>>;

  // Every instrument, or the pair's under "BTC-USDT"; a pair that is not listed fails with "Unable to find symbol
  // info for BTCUSDT".
  Async<common::SymbolInfoMap> get_symbol_info(std::optional<entities::CurrencyPair> pair,
                                               traits::MaybeExtra extra) const override;
  // DELETE /api/v1/orders for the pair's "symbol" and the market's "tradeType" (Market::kTradeType, where it has
  // one; the caller's "tradeType" extra parameter wins); the reply's data is not read.
  Async<void> cancel_all_orders(entities::CancelAllOrdersRequest request) const override;
  // One page: the orders KuCoin answers the query with, of the market's "tradeType" unless the caller names
  // one; its paging is not followed.
  Async<entities::OpenOrderListing<entities::UnifiedOrder<models::GetOrderResult>>> get_open_orders(
      std::optional<entities::CurrencyPair> pair, traits::MaybeExtra extra) const override;
  // The market's accounts ("type" Market::kAccountType): one request per named coin, in order, or one for all.
  Async<std::vector<entities::UnifiedBalance>> get_account_balance(std::optional<std::vector<std::string>> coins,
                                                                   traits::MaybeExtra extra) const override;
  // Every account of the market's type, read record by record: for a stream's read-back, so that one account that
  // does not read is left out alone.
  Async<zt_core::json::Records<models::GetBalanceResult>> balance_records() const;
  Async<entities::UnifiedOrderBook> get_order_book_snapshot(entities::CurrencyPair pair,
                                                            traits::MaybeExtra extra) const override;

 protected:
  // A built client's parts: the transport, the client id and both instrument maps.
  struct Parts {
    common::Connection connection;
    std::string client_id;
    InstrumentMap symbol_info;
    common::SymbolInfoMap unified_symbol_info;
    common::UnreadInstruments unread;  // the instruments listed whose record does not read
  };

  // Builds the transport and fetches the symbol list; the unified map comes from the market's cache entry, or is
  // converted with the market's exchange value and stored there. Fails for a failed fetch, an unreadable reply
  // and a cache that reports an error.
  [[nodiscard]] static asio::awaitable<zt_core::Result<Parts>> load(RestConfigCachedWithAPIPassphrase config);

  explicit ClientBase(Parts parts)
      : common::RestClientBase<Market>{std::move(parts.connection), std::move(parts.client_id),
                                       std::move(parts.symbol_info), std::move(parts.unified_symbol_info),
                                       std::move(parts.unread)} {}

  // DELETE of one order, "/api/v1/orders/{id}" or "/api/v1/order/client-order/{id}" by the id's kind, with the
  // raw reply logged: the reply's content, or the transport's error.
  [[nodiscard]] Async<std::string> send_cancel(const entities::OrderId& id) const;
  // The "Unable to parse cancel order: " error of a cancel reply that does not read.
  [[nodiscard]] zt_core::Error cancel_parse_failure(const zt_core::json::Error& error) const;
};

}  // namespace zt_exchanges::kucoin::spot::rest
