// How every market the factory builds replaces an order. A market whose venue amends an order in place sends one
// call, carrying the order's id and its new size and price as the venue documents them, and refuses unsigned a
// change the route does not carry (a type, a time in force, a flag, a new client id); a market whose venue has no amendment cancels the old order and places a new one, and there everything the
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
using market_fakes::Served;

// A member or parameter of the amendment and what it must carry as it travels (a JSON member as compact JSON,
// quotes kept; a query or form parameter as its text); `kAnyValue`: there, whatever it holds; `kAbsent`: not there.
struct Field {
  std::string_view name;
  std::string_view wire;
};
constexpr std::string_view kAnyValue = "<any value>";
constexpr std::string_view kAbsent = "<absent>";

// What an amendment may change beside its price and size, each tried alone on every market that amends.
enum class Change { OrderType, TimeInForce, PostOnly, ReduceOnly, ClientId };
constexpr Change kChanges[] = {Change::OrderType, Change::TimeInForce, Change::PostOnly, Change::ReduceOnly,
                               Change::ClientId};

struct Row {
  Exchange market;
  Replace replace;
  std::vector<Served> routes = {};  // cancel, then place; or the amendment route: served for what goes through
  std::vector<Field> fields = {};   // what the amendment of order 1001 to 1 at 29000 carries
  std::vector<Change> carried = {}; // the changes the amendment route carries; the others are refused unsigned
};

// Bybit spot has no amendment: "replace_order" cancels, then places the order the extra parameters describe.
const std::vector<Served> kBybitSpot = {{"POST", "/v5/order/cancel", "http_post_order_cancel_spot.json"},
                                        {"POST", "/v5/order/create", "http_post_order_create.json"}};
// Bybit "Amend Order": the order's id, the new "qty" and "price"; no type, time in force, side or flags.
const std::vector<Served> kBybitAmend = {{"POST", "/v5/order/amend", "http_post_order_amend.json"}};
const std::vector<Field> kBybitFields = {{"orderId", R"("1001")"}, {"qty", kAnyValue}, {"price", R"("29000")"}};
// OKX "Amend order": "ordId", "newSz" (in contracts), "newPx".
const std::vector<Served> kOkxAmend = {{"POST", "/api/v5/trade/amend-order", "http_post_trade_amend_order.json"}};
const std::vector<Field> kOkxFields = {{"ordId", R"("1001")"}, {"newSz", kAnyValue}, {"newPx", R"("29000")"}};
// Binance futures "Modify Order" (PUT): the order's id and side, "quantity" and "price".
const std::vector<Field> kBinanceFields = {{"orderId", "1001"}, {"origClientOrderId", kAbsent}, {"side", "BUY"},
                                           {"quantity", kAnyValue}, {"price", "29000"}};
// Gate.io spot "Amend an order" (PATCH): an OrderPatch body with "amount" and "price".
const std::vector<Field> kGateIoSpotFields = {{"amount", R"("1")"}, {"price", R"("29000")"}};

const std::vector<Row>& rows() {
  static const std::vector<Row> kRows = {
      {Exchange::BybitLinear, Replace::Amends, kBybitAmend, kBybitFields},
      {Exchange::BybitInverse, Replace::Refused},
      {Exchange::BybitSpot, Replace::CancelThenPlace, kBybitSpot},
      {Exchange::BybitSpotMargin, Replace::CancelThenPlace, kBybitSpot},
      {Exchange::BybitOption, Replace::Amends, kBybitAmend, kBybitFields},
      {Exchange::BybitCopyTrade, Replace::Refused},
      {Exchange::OkxLinear, Replace::Amends, kOkxAmend, kOkxFields},
      {Exchange::OkxInverse, Replace::Refused},
      {Exchange::OkxOption, Replace::Amends, kOkxAmend, kOkxFields},
      {Exchange::OkxSpot, Replace::Refused},
      {Exchange::OkxSpotMargin, Replace::Refused},
      // Gate.io futures "Amend an order" (PUT): "size" in contracts and "price".
      {Exchange::GateIoLinear, Replace::Amends,
       {{"PUT", "/api/v4/futures/usdt/orders/1001", "http_put_api_v4_futures_usdt_orders_id.json"}},
       {{"size", kAnyValue}, {"price", R"("29000")"}}},
      {Exchange::GateIoInverse, Replace::Refused},
      {Exchange::GateIoOption, Replace::Refused},
      {Exchange::GateIoSpot, Replace::Amends,
       {{"PATCH", "/api/v4/spot/orders/1001", "http_post_api_v4_spot_orders.json"}}, kGateIoSpotFields},
      {Exchange::GateIoSpotMargin, Replace::Amends,
       {{"PATCH", "/api/v4/spot/orders/1001", "http_post_api_v4_spot_orders.json"}}, kGateIoSpotFields},
      {Exchange::KucoinSpot, Replace::Refused},
      {Exchange::KucoinSpotMargin, Replace::Refused},
      {Exchange::KucoinLinear, Replace::Refused},
      {Exchange::KucoinInverse, Replace::Refused},
      {Exchange::BinanceLinear, Replace::Amends, {{"PUT", "/fapi/v1/order", "http_put_fapi_v1_order_linear.json"}},
       kBinanceFields},
      {Exchange::BinanceInverse, Replace::Amends, {{"PUT", "/dapi/v1/order", "http_put_dapi_v1_order_inverse.json"}},
       kBinanceFields},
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
      // Paradigm "Replace Order": the new "price", "amount_decimal" and "type" (LIMIT or MARKET), which it requires.
      {Exchange::ParadigmFutureSpreadDashboard, Replace::Amends,
       {{"POST", "/v1/fs/orders/1001/replace", "http_post_v1_fs_orders_id_replace.json"}},
       {{"price", R"("29000")"}, {"amount_decimal", R"("1")"}, {"type", R"("LIMIT")"}},
       {Change::OrderType}},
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

ReplaceOrderRequest changed(ReplaceOrderRequest request, Change change) {
  switch (change) {
    case Change::OrderType: request.order_type = OrderType::market(); break;
    case Change::TimeInForce: request.time_in_force = TimeInForce::IOC; break;
    case Change::PostOnly: request.post_only = true; break;
    case Change::ReduceOnly: request.reduce_only = true; break;
    case Change::ClientId: request.client_order_id = ClientOrderId{"newId"}; break;
  }
  return request;
}

std::string_view name_of(Change change) {
  switch (change) {
    case Change::OrderType: return "a new order type";
    case Change::TimeInForce: return "a new time in force";
    case Change::PostOnly: return "post-only";
    case Change::ReduceOnly: return "reduce-only";
    case Change::ClientId: return "a new client order id";
  }
  return "";
}

// An amendment goes out on the venue's route carrying the order's id, its new size and price; a change the route
// does not carry is refused unsigned rather than dropped.
void check_amends(const Row& row, const Instrument& instrument, market_fakes::MarketFake& fake,
                  const UnifiedRestClient& rest) {
  for (const Served& route : row.routes)
    fake.serve(route);
  ReplaceOrderRequest amendment = replacement(instrument, 1, 29000, {});
  const bool names_type = std::ranges::find(row.carried, Change::OrderType) != row.carried.end();
  if (names_type) amendment.order_type = OrderType::limit();
  std::size_t before = fake.requests().size();
  const auto amended = zt_core::block_on(rest.unified_replace_order(amendment));
  auto sent = fake.requests_after(before);
  EXPECT_TRUE(amended.has_value()) << amended.error().to_string();
  ASSERT_EQ(sent.size(), 1u) << "an amendment is one call";
  EXPECT_EQ(sent[0].method + " " + sent[0].path, std::string{row.routes[0].method} + " " + std::string{row.routes[0].path});
  for (const Field& field : row.fields) {
    const auto wire = market_fakes::wire_sent(sent[0], field.name);
    if (field.wire == kAbsent)
      EXPECT_EQ(wire, std::nullopt) << field.name << ": " << sent[0].target << " " << sent[0].body;
    else if (field.wire == kAnyValue)
      EXPECT_NE(wire, std::nullopt) << field.name << " is missing: " << sent[0].target << " " << sent[0].body;
    else
      EXPECT_EQ(wire, std::string{field.wire}) << field.name << ": " << sent[0].target << " " << sent[0].body;
  }
  for (const Change change : kChanges) {
    if (std::ranges::find(row.carried, change) != row.carried.end()) continue;
    SCOPED_TRACE(std::string{name_of(change)});
    before = fake.requests().size();
    const auto refused = zt_core::block_on(rest.unified_replace_order(changed(amendment, change)));
    EXPECT_FALSE(refused.has_value()) << "an amendment whose change the route drops went through";
    sent = fake.requests_after(before);
    EXPECT_TRUE(sent.empty()) << "the amendment went out without its change: " << sent.front().target << " "
                              << sent.front().body;
  }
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
  if (row.replace == Replace::Amends) return check_amends(row, instrument, *fake, rest);
  for (const Invalid& c : invalid_replacements(instrument)) {
    SCOPED_TRACE(std::string{c.name});
    const std::size_t before = fake->requests().size();
    EXPECT_FALSE(zt_core::block_on(rest.unified_replace_order(c.request)).has_value()) << "the replacement was placed";
    const auto sent = fake->requests_after(before);
    EXPECT_TRUE(sent.empty()) << "the old order was cancelled for a replacement that cannot be placed: "
                              << sent.front().method << " " << sent.front().target << " " << sent.front().body;
  }
  // A replacement the venue takes cancels the old order, then places the new one.
  for (const Served& route : row.routes) fake->serve(route);
  const std::size_t before = fake->requests().size();
  const auto replaced = zt_core::block_on(rest.unified_replace_order(good));
  ASSERT_TRUE(replaced.has_value()) << replaced.error().to_string();
  const auto sent = fake->requests_after(before);
  ASSERT_EQ(sent.size(), row.routes.size());
  for (std::size_t i = 0; i < sent.size(); ++i) EXPECT_EQ(sent[i].path, row.routes[i].path);
}

TEST(ReplaceTable, ACancelThenPlaceReplaceChecksTheNewOrderBeforeCancelling) {
  market_fakes::for_each_row("replace", rows(), check);
}

}  // namespace
}  // namespace replace_table_test
