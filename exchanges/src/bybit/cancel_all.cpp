// Bybit's cancel-all, called to its end: its answer's list and "success" read after every call ("Cancel All
// Orders": "list" the orders cancelled, "success" "1" success, "0" fail).
#include "bybit/cancel_all.hpp"

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "zt_core/json/describe.hpp"
#include "zt_exchanges/bybit/models/order.hpp"
#include "zt_exchanges/bybit/models/response.hpp"

namespace zt_exchanges::bybit::cancel_all {

// The result of POST /v5/order/cancel-all. Either member may be missing from an answer that says nothing more
// (Bybit's option market writes no "success"): nothing listed, nothing told failed.
struct CancelAllResult {
  std::vector<models::CancelOrderResult> list;
  std::optional<std::string> success;
  bool operator==(const CancelAllResult&) const = default;
};

}  // namespace zt_exchanges::bybit::cancel_all

template <>
struct zt_core::json::Describe<zt_exchanges::bybit::cancel_all::CancelAllResult> {
  using R = zt_exchanges::bybit::cancel_all::CancelAllResult;
  static constexpr std::string_view name = "CancelAllResult";
  static constexpr std::tuple fields{ZT_JSON_FIELD(R, list).default_if_missing(), ZT_JSON_FIELD(R, success)};
};

namespace zt_exchanges::bybit::cancel_all {

asio::awaitable<zt_core::Result<std::size_t>> orders(const common::Connection& connection, const common::Route& route,
                                                    zt_core::json::Value::Object body, std::size_t most_per_call,
                                                    std::size_t cancelled_before) {
  using zt_core::client::rest::exchange_client::JsonBody;
  std::size_t cancelled = cancelled_before;
  for (std::size_t call = 1;; ++call) {
    auto reply = co_await common::call<models::Response<CancelAllResult>>(
        connection, route, common::Request{"Cancel all order"}.body(JsonBody::of(body)));
    if (!reply && cancelled == 0) co_return zt_core::failed(reply);
    if (!reply)
      co_return std::unexpected(zt_core::Error::wrap(
          fmt::format("Cancel all order: {} order(s) were cancelled, then a call failed: {}", cancelled,
                      reply.error().message()),
          std::move(reply.error())));
    const std::size_t listed = reply->result.list.size();
    cancelled += listed;
    if (reply->result.success == "0")
      co_return zt_core::fail(fmt::format(
          "Cancel all order: Bybit answered \"success\" \"0\", a failure: orders may still be open ({} told "
          "cancelled)",
          cancelled));
    if (most_per_call == 0 || listed < most_per_call) co_return cancelled;
    if (call == kMostCalls)
      co_return zt_core::fail(fmt::format(
          "Cancel all order: {} order(s) were cancelled, the last {} calls each answered as full as the {} Bybit "
          "cancels at most a call: more may still be open",
          cancelled, call, most_per_call));
  }
}

}  // namespace zt_exchanges::bybit::cancel_all
