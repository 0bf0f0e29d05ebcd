// What the KuCoin linear (USDT-margined) and inverse (coin-margined) futures clients share: one futures host, one
// signer and code table, one contract list with the same records, and the same order, query and funding calls.
// A market differs only in its record: exchange value, API kind, how an order's quantity becomes contracts and
// the texts that go with it, its contract conversion and its refusals. Each market's unified instruments have a
// cache entry of their own.
//
//   struct Market { ... kExchange, kApi, kLogTarget, kSizing, kFundingParsePrefix, kContractIntoUnified ... };
//   class Client final : public futures::rest::ClientBase<Market> { ... create ... };
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zt_core/domain/exchanges/config.hpp"
#include "zt_core/domain/exchanges/traits.hpp"
#include "zt_core/error.hpp"
#include "zt_exchanges/common/rest_client_base.hpp"
#include "zt_exchanges/common/route.hpp"
#include "zt_exchanges/kucoin/api.hpp"
#include "zt_exchanges/kucoin/futures/rest/models.hpp"

namespace zt_exchanges::kucoin::futures::rest {

namespace traits = zt_core::domain::exchanges::traits;
namespace entities = zt_core::domain::exchanges::entities;
using zt_core::domain::exchanges::config::RestConfigCachedWithAPIPassphrase;

// What both futures markets take: KuCoin futures orders know no fill-or-kill.
inline constexpr common::Takes kTakes{.order_types = {common::takes::Market, common::takes::Limit,
                                                      common::takes::LimitMaker, common::takes::StopMarket,
                                                      common::takes::StopLimit},
                                      .times_in_force = {common::takes::GTC, common::takes::IOC,
                                                         common::takes::PostOnly},
                                      .post_only = true,
                                      .reduce_only = true,
                                      .client_id = common::ClientId::Free,
                                      .cancel_client_id = common::ClientId::Free,
                                      .amends = common::takes::kNoAmendment};

// KuCoin's own contract records by their "symbol" text ("XBTUSDTM").
using InstrumentMap = std::map<std::string, models::SymbolInfoResult>;

struct Records : traits::NoRecords {
  using Create = models::CreateOrderResult;
  using Cancel = models::CancelOrderResult;
  using Query = models::GetOrderResult;
  using Replace = models::CreateOrderResult;
};

// How a market turns an order's quantity into KuCoin's "size" (a whole number of contracts), and the texts of a
// size out of the contract's bounds ("<invalid_amount>12.0<amount_bound>1.0").
struct Sizing {
  enum class Unit : std::uint8_t {
    BaseAsset,  // the quantity is in the base asset: contracts = quantity / multiplier, cut toward zero
    Contracts,  // the quantity is the number of contracts
  };
  Unit unit = Unit::Contracts;
  std::string_view invalid_amount;
  std::string_view amount_bound;
};

// The whole contract list of GET /api/v1/contracts/active, its raw reply logged under `connection`'s target.
[[nodiscard]] asio::awaitable<zt_core::Result<zt_core::json::Records<models::SymbolInfoResult>>> fetch_contracts(
    const common::Connection& connection);

template <class Market>
class ClientBase : public common::RestClientBase<Market> {
 public:
  template <class T>
  using Async = asio::awaitable<zt_core::Result<T>>;

  // Every instrument, or the pair's under its contract symbol ("XBTUSDTM" for BTC/USDT); a pair that is not
  // listed fails with "Unable to find symbol info for BTCUSDT".
  Async<common::SymbolInfoMap> get_symbol_info(std::optional<entities::CurrencyPair> pair,
                                               traits::MaybeExtra extra) const override;
  // The order sized in contracts; the unified order carries the clientOid that was sent.
  Async<entities::UnifiedOrder<Records::Create>> place_order(entities::OrderRequest request) const override;
  // By the id's text on DELETE /api/v1/orders/{id}, whichever kind of id it is.
  Async<entities::UnifiedOrder<Records::Cancel>> cancel_order(entities::CancelOrderRequest request) const override;
  // DELETE /api/v1/orders for the pair's contract; the reply's data is not read.
  Async<void> cancel_all_orders(entities::CancelAllOrdersRequest request) const override;
  // One page: the orders KuCoin answers the query with; its paging is not followed.
  Async<entities::OpenOrderListing<entities::UnifiedOrder<Records::Query>>> get_open_orders(
      std::optional<entities::CurrencyPair> pair, traits::MaybeExtra extra) const override;
  // The futures account overview: one request per named coin, in order, or one for the account.
  Async<std::vector<entities::UnifiedBalance>> get_account_balance(std::optional<std::vector<std::string>> coins,
                                                                   traits::MaybeExtra extra) const override;
  Async<entities::UnifiedFundingRate> get_funding_rate(entities::CurrencyPair pair) const override;

 protected:
  // A built client's parts: the transport, the client id and both instrument maps.
  struct Parts {
    common::Connection connection;
    std::string client_id;
    InstrumentMap symbol_info;
    common::SymbolInfoMap unified_symbol_info;
    common::UnreadInstruments unread;  // the instruments listed whose record does not read
  };

  // Builds the transport and fetches the contract list; the unified map comes from the market's cache entry, or
  // is converted and stored there. Fails for a failed fetch, an unreadable reply and a cache that reports an
  // error.
  [[nodiscard]] static asio::awaitable<zt_core::Result<Parts>> load(RestConfigCachedWithAPIPassphrase config);

  explicit ClientBase(Parts parts)
      : common::RestClientBase<Market>{std::move(parts.connection), std::move(parts.client_id),
                                       std::move(parts.symbol_info), std::move(parts.unified_symbol_info),
                                       std::move(parts.unread)} {}
};

}  // namespace zt_exchanges::kucoin::futures::rest
