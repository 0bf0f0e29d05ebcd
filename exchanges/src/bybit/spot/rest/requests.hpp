// The request bodies and queries of the Bybit spot and spot-margin clients, built and checked before anything is
// signed. Bodies and queries are ordered maps, so they are written (and signed) in ascending byte order of their
// keys: "Referer" before every lower-case key.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "zt_core/client/rest/headers.hpp"
#include "zt_core/json/model.hpp"
#include "zt_core/json/value.hpp"
#include "zt_exchanges/bybit/spot/rest/client.hpp"
#include "zt_exchanges/common/query.hpp"

namespace zt_exchanges::bybit::spot::rest::client::requests {

using Body = zt_core::json::Value::Object;
using Query = common::Params;
using zt_core::client::rest::headers::ExtraHeaders;

// Both spot markets trade the one spot category.
inline constexpr std::string_view kCategory = "spot";

// POST /v5/order/create: the body, and for the spot market the extra headers (possibly empty) that carry a
// "Referer" entry; the margin market sends no extra headers.
struct SpotOrder {
  Body body;
  std::optional<ExtraHeaders> headers;
};
[[nodiscard]] Result<SpotOrder> spot_order(const entities::OrderRequest& request, const InstrumentMap& instruments,
                                           bool margin);

// The order a replacement places: "new_client_order_id" is required, "order_type" "market" (any case) makes it
// a market order, anything else a limit order; the extra parameters travel on unchanged.
[[nodiscard]] Result<entities::OrderRequest> replacement_order(const entities::ReplaceOrderRequest& request);

// The "orderFilter" of the conditional orders a spot stop is filed as.
inline constexpr std::string_view kStopFilter = "StopOrder";

// Whether Bybit answered that it has no such order: 170213 on a classic spot account, 110001 on a unified one.
[[nodiscard]] bool names_no_order(const zt_core::Error& error);

// POST /v5/order/cancel ("Symbol is required!" without a pair) and POST /v5/order/cancel-all.
[[nodiscard]] Result<Body> cancel(const entities::CancelOrderRequest& request);
[[nodiscard]] Body cancel_all(const entities::CancelAllOrdersRequest& request);

// GET /v5/order/realtime, GET /v5/account/wallet-balance and GET /v5/market/instruments-info.
[[nodiscard]] Result<Query> open_orders_query(const std::optional<entities::CurrencyPair>& pair,
                                              const traits::MaybeExtra& extra);
[[nodiscard]] Result<Query> wallet_query(const std::optional<std::vector<std::string>>& coins,
                                         const traits::MaybeExtra& extra);
[[nodiscard]] Result<Query> instruments_query(const std::optional<entities::CurrencyPair>& symbol,
                                              const traits::MaybeExtra& params);

// One page of GET /v5/market/instruments-info: the shared list record with the page's cursor.
struct InstrumentPage {
  std::string category;
  zt_core::json::Records<bybit::models::GetSpotSymbolData> list;
  std::string next_page_cursor;  // empty, or missing, on the last page
};

}  // namespace zt_exchanges::bybit::spot::rest::client::requests

template <>
struct zt_core::json::Describe<zt_exchanges::bybit::spot::rest::client::requests::InstrumentPage> {
  using R = zt_exchanges::bybit::spot::rest::client::requests::InstrumentPage;
  static constexpr std::string_view name = "GetSpotSymbolResult";
  static constexpr std::tuple fields{
      ZT_JSON_FIELD(R, category),
      ZT_JSON_FIELD(R, list),
      ZT_JSON_FIELD(R, next_page_cursor, "nextPageCursor").default_if_missing()};
};
