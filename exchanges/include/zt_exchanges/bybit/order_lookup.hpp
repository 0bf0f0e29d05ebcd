// Bybit's own record of one order of the account, asked for by its id: GET /v5/order/realtime while the order is
// open, GET /v5/order/history once it is closed. The live trader re-reads with it what its private order stream
// may have missed while it was away, so a record comes back in the form that stream's order topic gives it.
//
//   auto lookup = OrderLookup::create(credentials);                   // Result<std::shared_ptr<const OrderLookup>>
//   auto record = co_await (*lookup)->find("BTCUSDT", "1321003749386327552");    // nullopt: no such order
//   auto placing = co_await (*lookup)->find("BTCUSDT", "", "my-link-id");         // by client id
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "bybit/ws/models/private.hpp"
#include "zt_core/asio.hpp"
#include "zt_core/domain/exchanges/entities/credentials.hpp"
#include "zt_core/error.hpp"
#include "zt_exchanges/bybit/models/order.hpp"
#include "zt_exchanges/common/route.hpp"

namespace zt_exchanges::bybit {

class OrderLookup {
 public:
  // Signed with the account's key on the REST host of its environment, in the category of the credentials'
  // market: Bybit spot, linear, inverse or option; any other market is refused.
  [[nodiscard]] static zt_core::Result<std::shared_ptr<const OrderLookup>> create(
      const zt_core::domain::exchanges::entities::ExchangeCredentials& credentials);

  // The order's current record, asked for by its id, or by its client id when `order_id` is empty (an order whose
  // placement no answer has named yet); nullopt when Bybit lists it neither among the open orders nor in the order
  // history (the history keeps a fully cancelled order for a day and a filled one for longer, and may trail an
  // order's end). A spot order is looked for among the plain and the conditional orders both. An error when a call
  // fails, Bybit refuses it or a reply does not read: it says nothing of the order. Each of its requests is made
  // under the limit of the call the look-up is a step of (zt_core::under), the later ones after a wait too: once it
  // is withdrawn, none leaves, and the look-up fails as one whose request was not sent.
  [[nodiscard]] asio::awaitable<zt_core::Result<std::optional<::bybit::ws::models::private_::Order>>> find(
      std::string symbol, std::string order_id, std::string order_link_id = {}) const;

  const std::string& category() const noexcept { return category_; }

 private:
  struct Private {};

 public:
  OrderLookup(Private, common::Connection connection, std::string category);

 private:
  common::Connection connection_;
  std::string category_;
};

// One record of the order queries as the private stream's order topic carries it, in `category`. An error for a
// status, time in force or index the stream's record cannot hold.
[[nodiscard]] zt_core::Result<::bybit::ws::models::private_::Order> stream_record(models::GetOrderData entry,
                                                                                 std::string category);

}  // namespace zt_exchanges::bybit
