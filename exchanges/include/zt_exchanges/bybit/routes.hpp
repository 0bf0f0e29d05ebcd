// Bybit's routes as the engine calls them, each path written here once, and the limits Bybit documents for them:
// the VenuePace each market's connector hands its ExchangeClient, and the pace of the connections to its stream
// host. The market clients name their routes by these paths; the table of figures is in routes.cpp.
//
//   constexpr common::Route kPlaceOrder{POST, routes::kOrderCreate, "place_order", kParseOrder};
//   common::connect({..., .pace = routes::pace(routes::Line::Derivatives)});
#pragma once

#include <string_view>

#include "zt_core/client/rest/rate_limit.hpp"

namespace zt_core::client::rest {
struct VenuePace;
}

namespace zt_exchanges::bybit::routes {

// v5 (Bybit v5 API reference).
inline constexpr std::string_view kInstrumentsInfo = "/v5/market/instruments-info";
inline constexpr std::string_view kTickers = "/v5/market/tickers";
inline constexpr std::string_view kOrderCreate = "/v5/order/create";
inline constexpr std::string_view kOrderAmend = "/v5/order/amend";
inline constexpr std::string_view kOrderCancel = "/v5/order/cancel";
inline constexpr std::string_view kOrderCancelAll = "/v5/order/cancel-all";
inline constexpr std::string_view kOrderCreateBatch = "/v5/order/create-batch";
inline constexpr std::string_view kOrderAmendBatch = "/v5/order/amend-batch";
inline constexpr std::string_view kOrderCancelBatch = "/v5/order/cancel-batch";
inline constexpr std::string_view kOrderRealtime = "/v5/order/realtime";
inline constexpr std::string_view kOrderHistory = "/v5/order/history";
inline constexpr std::string_view kPositionList = "/v5/position/list";
inline constexpr std::string_view kWalletBalance = "/v5/account/wallet-balance";
inline constexpr std::string_view kAccountInfo = "/v5/account/info";
inline constexpr std::string_view kFeeRate = "/v5/account/fee-rate";

// Copy trading (contract v3).
inline constexpr std::string_view kCopySymbols = "/contract/v3/public/copytrading/symbol/list";
inline constexpr std::string_view kCopyOrderCreate = "/contract/v3/private/copytrading/order/create";
inline constexpr std::string_view kCopyOrderCancel = "/contract/v3/private/copytrading/order/cancel";
inline constexpr std::string_view kCopyOrderClose = "/contract/v3/private/copytrading/order/close";
inline constexpr std::string_view kCopyOrderList = "/contract/v3/private/copytrading/order/list";
inline constexpr std::string_view kCopyPositionList = "/contract/v3/private/copytrading/position/list";
inline constexpr std::string_view kCopyWalletBalance = "/contract/v3/private/copytrading/wallet/balance";

// The business lines whose per-account limits Bybit sets and counts apart ("the configuration of business lines is
// independent of each other"): linear and inverse are its derivatives, and copy trading has its own (v3) routes.
enum class Line { Derivatives, Spot, Option, CopyTrade };

// The line's pace: 600 requests in any 5 s from one address to every Bybit host, and each route's limit per
// account, both less the margin with_margin keeps; the account's own limit as each answer tells it in X-Bapi-Limit.
[[nodiscard]] const zt_core::client::rest::VenuePace& pace(Line line);

// Connections to Bybit's stream host from one address ("Rate Limit Rules", Websocket IP limit: "Do not establish
// more than 500 connections within a 5-minute window"), less the margin with_margin keeps.
[[nodiscard]] zt_core::client::rest::RateLimit stream_connections() noexcept;

}  // namespace zt_exchanges::bybit::routes
