// "Is this order still open?" asked of an open-order list: listed, not listed, or possibly among those left out.
#include <gtest/gtest.h>

#include "zt_core/domain/exchanges/entities/open_orders.hpp"

namespace {

using namespace zt_core::domain::exchanges::entities;

UnifiedGetOrder listed(std::string id, std::string client_id) {
  UnifiedGetOrder order;
  order.exchange_order_id.value = std::move(id);
  order.client_order_id.value = std::move(client_id);
  return order;
}

TEST(OpenOrderListing, TellsAnOrderLeftOutFromOneThatEnded) {
  const UnifiedOpenOrders orders{
      {listed("1", "a")},
      {{.order_id = "8401", .client_id = "", .symbol = "BTCUSDT", .why = "its \"price\" does not read"},
       {.order_id = "", .client_id = "c", .symbol = "BTCUSDT", .why = "its \"orderId\" does not read"}}};
  struct Case {
    const char* name;
    OrderKey key;
    StillOpen want;
  };
  const Case cases[] = {
      {"listed by id", {.order_id = "1"}, StillOpen::Yes},
      {"listed by client id", {.client_id = "a"}, StillOpen::Yes},
      {"left out, named by its id", {.order_id = "8401"}, StillOpen::NotKnown},
      // The record left out under 8401 names no client id: it may be the order asked for by one.
      {"asked by a client id a record left out does not name", {.client_id = "z"}, StillOpen::NotKnown},
      {"another id, and a client id no record left out names", {.order_id = "2", .client_id = "z"}, StillOpen::No},
      {"left out, named by its client id", {.order_id = "2", .client_id = "c"}, StillOpen::NotKnown},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(orders.still_open(c.key), c.want);
  }
  EXPECT_EQ(UnifiedOpenOrders{}.still_open({.order_id = "1"}), StillOpen::No);
}

TEST(OpenOrderListing, ReadsNoneOpenOnlyWhereItLeftNoneOut) {
  EXPECT_EQ(UnifiedOpenOrders{}.none_open(), StillOpen::Yes);
  EXPECT_EQ((UnifiedOpenOrders{{listed("1", "")}}).none_open(), StillOpen::No);
  // A record that names nothing readable may be any order.
  const UnifiedOpenOrders unreadable{{}, {{.why = "its \"record\" does not read"}}};
  EXPECT_EQ(unreadable.none_open(), StillOpen::NotKnown);
  EXPECT_EQ(unreadable.still_open({.order_id = "1", .client_id = "a"}), StillOpen::NotKnown);
  EXPECT_EQ(unreadable.named(), "an order whose id does not read (its \"record\" does not read)");
}

}  // namespace
