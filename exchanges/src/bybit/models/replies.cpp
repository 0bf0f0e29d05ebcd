// The strict reply readers: the record descriptions already refuse what these replies must not hold, so the
// readers are the descriptions read whole, compiled once here rather than in every client.
#include "zt_exchanges/bybit/models/replies.hpp"

#include "zt_core/json/model.hpp"

namespace zt_exchanges::bybit::models {

zt_core::json::Result<Response<CancelOrderResult>> read_cancel_reply(std::string_view body) {
  return zt_core::json::from_str<Response<CancelOrderResult>>(body);
}

zt_core::json::Result<Response<GetBalanceResult>> read_balance_reply(std::string_view body) {
  return zt_core::json::from_str<Response<GetBalanceResult>>(body);
}

}  // namespace zt_exchanges::bybit::models
