// The routes of Bybit v5 its market clients call, each a path of routes.hpp with the operation that names it in the
// log lines and the start of the error of a reply that does not read. A market's client uses those its market
// takes; a market calls them all alike.
//
//   auto reply = co_await common::call<Response<CreateOrderResult>>(connection_, market_routes::kPlaceOrder, ...);
#pragma once

#include <string_view>

#include "zt_exchanges/bybit/routes.hpp"
#include "zt_exchanges/common/route.hpp"

namespace zt_exchanges::bybit::market_routes {

using enum zt_core::client::rest::common::HTTPMethod;
using common::Route;

inline constexpr std::string_view kParseOrder = "Unable to parse order: ";

inline constexpr Route kSymbolInfo{GET, routes::kInstrumentsInfo, "get_symbol_info", "Unable to parse symbol info: "};
inline constexpr Route kPlaceOrder{POST, routes::kOrderCreate, "place_order", kParseOrder};
inline constexpr Route kPlaceBatch{POST, routes::kOrderCreateBatch, "place_batch_order", kParseOrder};
inline constexpr Route kCancelOrder{POST, routes::kOrderCancel, "cancel_order", kParseOrder};
inline constexpr Route kCancelAll{POST, routes::kOrderCancelAll, "cancel_all_orders", kParseOrder};
inline constexpr Route kReplaceOrder{POST, routes::kOrderAmend, "replace_order", kParseOrder};
inline constexpr Route kCancelBatch{POST, routes::kOrderCancelBatch, "cancel_batch_order", kParseOrder};
inline constexpr Route kReplaceBatch{POST, routes::kOrderAmendBatch, "replace_batch_order", kParseOrder};
inline constexpr Route kGetOrder{GET, routes::kOrderRealtime, "get_order", kParseOrder};
inline constexpr Route kOpenOrders{GET, routes::kOrderRealtime, "get_open_orders", kParseOrder};
inline constexpr Route kOrderHistory{GET, routes::kOrderHistory, "get_order_history", kParseOrder};
inline constexpr Route kOpenPositions{GET, routes::kPositionList, "get_open_positions", "Unable to parse positions: "};
inline constexpr Route kPositionInfo{GET, routes::kPositionList, "get_position_info",
                                     "Unable to parse position info from Bybit: "};
inline constexpr Route kBalance{GET, routes::kWalletBalance, "get_account_balance", "Unable to parse balance: "};
inline constexpr Route kAccountInfo{GET, routes::kAccountInfo, "get_account_info",
                                    "Unable to parse account info from Bybit: "};
// Logged only once it reads.
inline constexpr Route kFeeRate{GET, routes::kFeeRate, "get_fee_rate", "Unable to parse fee rate from Bybit: ", true};
inline constexpr Route kFundingRate{GET, routes::kTickers, "get_funding_rate", "Unable to parse funding rate: "};

}  // namespace zt_exchanges::bybit::market_routes
