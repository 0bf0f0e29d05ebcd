// The readers of the v5 cancel-order and wallet-balance replies, shared by every Bybit v5 REST client. They are
// strict: exact key names, integers only as JSON integers, every envelope and result field required, a
// repeated key refused; unknown keys are skipped at any depth. The record may also come in its array form.
//
//   auto reply = models::read_cancel_reply(response.content);   // Response<CancelOrderResult>
//   if (!reply) return parse_failure("Unable to parse order: ", reply.error());
#pragma once

#include <string_view>

#include "zt_core/json/error.hpp"
#include "zt_exchanges/bybit/models/balance.hpp"
#include "zt_exchanges/bybit/models/order.hpp"
#include "zt_exchanges/bybit/models/response.hpp"

namespace zt_exchanges::bybit::models {

// POST /v5/order/cancel.
[[nodiscard]] zt_core::json::Result<Response<CancelOrderResult>> read_cancel_reply(std::string_view body);
// GET /v5/account/wallet-balance.
[[nodiscard]] zt_core::json::Result<Response<GetBalanceResult>> read_balance_reply(std::string_view body);

}  // namespace zt_exchanges::bybit::models
