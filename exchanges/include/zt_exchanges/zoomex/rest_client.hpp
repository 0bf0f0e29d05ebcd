// The REST client of both Zoomex markets, one template over a market record: the market names its exchange,
// API kind, routes, records, refusals and order parameters, and how it loads its instruments; every request of
// the market is signed in its query by QuerySigner and classified by ErrorHandlerZoomex. Read-only after
// construction, so any number of operations may run at once.
//
//   struct Market {
//     using Records = client::Records;             // Create, Cancel, Query
//     using InstrumentMap = client::InstrumentMap;  // the market's instrument records by name (may stay empty)
//     using SymbolRecord = models::SymbolInfoResult;
//     static constexpr Exchange kExchange = Exchange::ZoomexLinear;
//     static constexpr API kApi = API::LinearContract;
//     static constexpr std::string_view kLogTarget = "zt_exchanges::zoomex::linear::rest::client";
//     static constexpr rest::Routes kRoutes{…};
//     static constexpr std::string_view kCancelWithoutPair = "Symbol is required!";
//     static constexpr bool kAnswersSymbolInfo = true;   // from the loaded list; else the list is fetched and refused
//     static constexpr common::Refusals kRefusals{…};
//     static Result<rest::OrderCall> order(const OrderRequest&, const InstrumentMap&);
//     static asio::awaitable<Result<rest::Instruments<InstrumentMap>>> load_instruments(const common::Connection&,
//                                                                                       const RestConfigCachedWithAPI&);
//   };
//   using Client = zoomex::rest::Client<Market>;   // instantiated in the market's client.cpp
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zt_core/domain/exchanges/config.hpp"
#include "zt_core/domain/exchanges/traits.hpp"
#include "zt_core/json/value.hpp"
#include "zt_exchanges/common/rest_client_base.hpp"
#include "zt_exchanges/common/route.hpp"
#include "zt_exchanges/zoomex/api.hpp"
#include "zt_exchanges/zoomex/headers_builder.hpp"
#include "zt_exchanges/zoomex/models.hpp"

namespace zt_exchanges::zoomex::rest {

namespace traits = zt_core::domain::exchanges::traits;
namespace entities = zt_core::domain::exchanges::entities;
using zt_core::Result;
using zt_core::domain::exchanges::config::RestConfigCachedWithAPI;

// What a placement sends: the order parameters that go into the signed query and, where the market takes them
// as JSON, the body (its members in key order, outside the signature).
struct OrderCall {
  common::Params query;
  std::optional<zt_core::json::Value> body;
};

// The routes of one market.
struct Routes {
  common::Route place;        // POST, signed
  common::Route cancel;       // POST, signed, no body
  common::Route open_orders;  // GET, signed
  common::Route balance;      // GET, signed
  common::Route symbols;      // GET, public
};

// The instruments a market loads at construction: its own records by name and the unified map.
template <class InstrumentMap>
struct Instruments {
  InstrumentMap by_name;
  common::SymbolInfoMap unified;
  common::UnreadInstruments unread;  // the instruments listed whose record does not read
};

// The extra parameters the open-order list passes on, byte for byte; every other one is dropped.
inline constexpr std::string_view kOpenOrderKeys[] = {"page", "order", "limit", "orderId", "orderLinkId",
                                                      "order_status"};

template <class Market>
class Client final : public common::RestClientBase<Market> {
  using Base = common::RestClientBase<Market>;

 public:
  using Records = typename Market::Records;
  using InstrumentMap = typename Market::InstrumentMap;
  template <class T>
  using Async = asio::awaitable<Result<T>>;

  // Builds the transport and loads the market's instruments. Fails for the Demo environment before any request
  // ("not implemented: Demo environment is not supported on Zoomex") and where the market's load fails.
  [[nodiscard]] static asio::awaitable<Result<std::shared_ptr<Client>>> create(RestConfigCachedWithAPI config);

  Async<entities::UnifiedOrder<typename Records::Create>> place_order(entities::OrderRequest request) const override;
  // By exchange order id ("order_id") or client order id ("order_link_id"); the pair is required, the extra
  // parameters are not sent.
  Async<entities::UnifiedOrder<typename Records::Cancel>> cancel_order(
      entities::CancelOrderRequest request) const override;
  // The open orders, of `pair` when given; of the extra parameters only kOpenOrderKeys are sent.
  Async<entities::OpenOrderListing<entities::UnifiedOrder<typename Records::Query>>> get_open_orders(
      std::optional<entities::CurrencyPair> pair, traits::MaybeExtra extra) const override;
  // Every coin of the wallet; the coin list and the extra parameters are not sent.
  Async<std::vector<entities::UnifiedBalance>> get_account_balance(std::optional<std::vector<std::string>> coins,
                                                                   traits::MaybeExtra extra) const override;
  // From the loaded instruments; a market that keeps none fetches its list and refuses ("not yet implemented").
  Async<common::SymbolInfoMap> get_symbol_info(std::optional<entities::CurrencyPair> pair,
                                               traits::MaybeExtra extra) const override;

  [[nodiscard]] std::uint64_t recv_window_ms() const noexcept { return signer_.recv_window_ms(); }

 private:
  struct Private {};

  // The URI of `path` with `params` and the signing entries, signed; a refused value is UnviableParameter.
  [[nodiscard]] Result<zt_core::client::Uri> signed_uri(std::string_view path, common::Params params) const;

 public:
  Client(Private, common::Connection connection, std::string client_id, QuerySigner signer, InstrumentMap symbol_info,
         common::SymbolInfoMap unified_symbol_info, common::UnreadInstruments unread)
      : Base{std::move(connection), std::move(client_id), std::move(symbol_info), std::move(unified_symbol_info), std::move(unread)},
        signer_{std::move(signer)} {}

 private:
  QuerySigner signer_;
};

}  // namespace zt_exchanges::zoomex::rest
