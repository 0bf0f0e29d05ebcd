// How every market the factory builds replaces an order. A market whose venue amends an order in place sends one
// call; a market whose venue has no amendment cancels the old order and places a new one, and there everything the
// new order needs is checked, on the order as it will be placed, before the cancel: a replacement its venue would
// refuse cancels nothing and sends nothing, where it would otherwise leave the caller with neither order.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/market_fakes.hpp"
#include "zt_core/runtime.hpp"
#include "zt_exchanges/client/client.hpp"

namespace replace_table_test {
namespace {

using namespace zt_core::domain::exchanges::entities;
using market_fakes::Instrument;
using zt_core::domain::exchanges::rest_caller::UnifiedRestClient;

enum class Replace {
  Amends,           // the venue's amendment route, one call
  CancelThenPlace,  // the old order cancelled, then the new one placed
  Refused,          // refused before anything is signed
};

// A venue route a market replaces through, served with a fixture of its venue.
struct Served {
  std::string_view method;
  std::string_view path;
  std::string_view fixture;
};

struct Row {
  Exchange market;
  Replace replace;
  std::vector<Served> routes = {};  // cancel, then place: served for the replacement that goes through
};

// Bybit spot has no amendment: "replace_order" cancels, then places the order the extra parameters describe.
const std::vector<Served> kBybitSpot = {{"POST", "/v5/order/cancel", "http_post_order_cancel_spot.json"},
                                        {"POST", "/v5/order/create", "http_post_order_create.json"}};

const std::vector<Row>& rows() {
  static const std::vector<Row> kRows = {
      {Exchange::BybitLinear, Replace::Amends},
      {Exchange::BybitInverse, Replace::Refused},
      {Exchange::BybitSpot, Replace::CancelThenPlace, kBybitSpot},
      {Exchange::BybitSpotMargin, Replace::CancelThenPlace, kBybitSpot},
      {Exchange::BybitOption, Replace::Amends},
      {Exchange::BybitCopyTrade, Replace::Refused},
      {Exchange::OkxLinear, Replace::Amends},
      {Exchange::OkxInverse, Replace::Refused},
      {Exchange::OkxOption, Replace::Amends},
      {Exchange::OkxSpot, Replace::Refused},
      {Exchange::OkxSpotMargin, Replace::Amends},
      {Exchange::GateIoLinear, Replace::Amends},
      {Exchange::GateIoInverse, Replace::Refused},
      {Exchange::GateIoOption, Replace::Refused},
      {Exchange::GateIoSpot, Replace::Amends},
      {Exchange::GateIoSpotMargin, Replace::Amends},
      {Exchange::KucoinSpot, Replace::Refused},
      {Exchange::KucoinSpotMargin, Replace::Refused},
      {Exchange::KucoinLinear, Replace::Refused},
      {Exchange::KucoinInverse, Replace::Refused},
      {Exchange::BinanceLinear, Replace::Amends},
      {Exchange::BinanceInverse, Replace::Amends},
      {Exchange::BinanceOption, Replace::Refused},
      {Exchange::BinanceSpot, Replace::Refused},
      {Exchange::BinanceSpotMargin, Replace::Refused},
      {Exchange::MexcLinear, Replace::Refused},
      {Exchange::MexcInverse, Replace::Refused},
      {Exchange::MexcSpot, Replace::Refused},
      {Exchange::BitmartLinear, Replace::Refused},
      {Exchange::BitmartInverse, Replace::Refused},
      {Exchange::BitmartSpot, Replace::Refused},
      {Exchange::ZoomexLinear, Replace::Refused},
      {Exchange::ZoomexInverse, Replace::Refused},
      {Exchange::ParadigmFutureSpreadDashboard, Replace::Amends},
      {Exchange::GmexSpot, Replace::Refused},
  };
  return kRows;
}

ReplaceOrderRequest replacement(const Instrument& instrument, double quantity, double price, ExtraParams extra) {
  ReplaceOrderRequest request;
  request.currency_pair = instrument.pair;
  request.order_id = ExchangeOrderId{"1001"};
  request.quantity = quantity;
  request.price = price;
  request.extra_params = instrument.extra.value_or(ExtraParams{});
  request.extra_params->insert(extra.begin(), extra.end());
  return request;
}

// Replacements the venue would not place, though the amendment's own figures pass the shared check (a price of 0
// stands for "no price" there): the new order's type comes from the "order_type" extra.
struct Invalid {
  std::string_view name;
  ReplaceOrderRequest request;
};

std::vector<Invalid> invalid_replacements(const Instrument& instrument) {
  const ExtraParams id{{"new_client_order_id", "replaced-1"}};
  const auto with = [&](ExtraParams extra) {
    extra.insert(id.begin(), id.end());
    return extra;
  };
  return {
      {"a Limit replacement without a price", replacement(instrument, 1, 0, id)},
      {"order_type Limit without a price", replacement(instrument, 1, 0, with({{"order_type", "Limit"}}))},
      {"order_type StopLimit, placed as a Limit, without a price",
       replacement(instrument, 1, 0, with({{"order_type", "StopLimit"}}))},
      {"a quantity below the pair's least", replacement(instrument, 1e-9, 29000, id)},
      {"no id for the new order", replacement(instrument, 1, 29000, {})},
  };
}

void check(const Row& row, const Instrument& instrument) {
  auto fake = market_fakes::fake_of(row.market);
  ASSERT_NE(fake, nullptr) << "no fake serves " << to_string(row.market);
  auto connected = market_fakes::connect(*fake);
  ASSERT_TRUE(connected.has_value()) << connected.error().message();
  const UnifiedRestClient& rest = **connected;
  const ReplaceOrderRequest good =
      replacement(instrument, 1, 29000, {{"new_client_order_id", "replaced-1"}, {"order_type", "Limit"}});
  if (row.replace == Replace::Refused) {
    const std::size_t before = fake->requests().size();
    EXPECT_FALSE(zt_core::block_on(rest.unified_replace_order(good)).has_value()) << "a refused replace went through";
    EXPECT_TRUE(fake->requests_after(before).empty()) << "a refused replace sent a request";
    return;
  }
  if (row.replace != Replace::CancelThenPlace) return;
  for (const Invalid& c : invalid_replacements(instrument)) {
    SCOPED_TRACE(std::string{c.name});
    const std::size_t before = fake->requests().size();
    EXPECT_FALSE(zt_core::block_on(rest.unified_replace_order(c.request)).has_value()) << "the replacement was placed";
    const auto sent = fake->requests_after(before);
    EXPECT_TRUE(sent.empty()) << "the old order was cancelled for a replacement that cannot be placed: "
                              << sent.front().method << " " << sent.front().target << " " << sent.front().body;
  }
  // A replacement the venue takes cancels the old order, then places the new one.
  for (const Served& route : row.routes) fake->serve(std::string{route.method}, std::string{route.path},
                                                     fake->fixture(route.fixture));
  const std::size_t before = fake->requests().size();
  const auto replaced = zt_core::block_on(rest.unified_replace_order(good));
  ASSERT_TRUE(replaced.has_value()) << replaced.error().to_string();
  const auto sent = fake->requests_after(before);
  ASSERT_EQ(sent.size(), row.routes.size());
  for (std::size_t i = 0; i < sent.size(); ++i) EXPECT_EQ(sent[i].path, row.routes[i].path);
}

TEST(ReplaceTable, ACancelThenPlaceReplaceChecksTheNewOrderBeforeCancelling) {
  for (Exchange market : all_exchanges()) {
    if (!zt_exchanges::client::Client::serves(market)) continue;
    SCOPED_TRACE(to_string(market));
    const auto row = std::find_if(rows().begin(), rows().end(), [&](const Row& r) { return r.market == market; });
    EXPECT_TRUE(row != rows().end()) << "the replace table has no row for " << to_string(market);
    if (row == rows().end()) continue;
    const auto instrument = market_fakes::instrument_of(market);
    EXPECT_TRUE(instrument.has_value()) << "no instrument is listed for " << to_string(market);
    if (!instrument) continue;
    check(*row, *instrument);
  }
}

}  // namespace
}  // namespace replace_table_test
