// Every market the factory builds, placing a limit order with each time in force, post-only, reduce-only and a
// client order id, and cancelling by client order id: each option either reaches the venue in the venue's
// documented field, which the venue's fake judges, or is refused before anything is signed. A flag a body builder
// drops sends the venue an order the caller did not ask for (a resting order for an IOC, a taker for a maker-only).
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/market_fakes.hpp"
#include "zt_core/runtime.hpp"
#include "zt_exchanges/client/client.hpp"

namespace options_table_test {
namespace {

using namespace zt_core::domain::exchanges::entities;
using market_fakes::Instrument;

struct Served {
  std::string_view method;
  std::string_view path;
  std::string_view fixture;
};

// The options a limit order can carry, each placed alone beside GTC.
enum class Option { IOC, FOK, PostOnlyTimeInForce, PostOnlyFlag, ReduceOnly, ClientId };
constexpr Option kOptions[] = {Option::IOC,          Option::FOK,        Option::PostOnlyTimeInForce,
                               Option::PostOnlyFlag, Option::ReduceOnly, Option::ClientId};

std::string_view name_of(Option option) {
  switch (option) {
    case Option::IOC: return "IOC";
    case Option::FOK: return "FOK";
    case Option::PostOnlyTimeInForce: return "time in force PostOnly";
    case Option::PostOnlyFlag: return "post-only flag";
    case Option::ReduceOnly: return "reduce-only";
    case Option::ClientId: return "client order id";
  }
  return "";
}

// The member or parameter the venue documents for an option and the text it must hold.
struct Field {
  std::string_view name;
  std::string_view value;
};
// How a market answers an option: sent, with the fields the venue documents checked where the row names them,
// or refused before signing.
struct Outcome {
  bool sent = true;
  std::vector<Field> fields = {};
};
const Outcome kRefused{false};

struct Row {
  Exchange market;
  double quantity;
  double price;
  Served place;
  std::map<Option, Outcome> options;  // an option without an entry: sent, without a field checked
  std::vector<Served> also = {};      // what else a placement asks first (a fixture, or a body as it is)
  // The key a cancel by client order id is sent under; empty: refused before signing.
  std::string_view cancel_key = {};
  Served cancel = {};
};

// Letters and digits only, which every venue's client id takes (OKX: at most 32 of them).
constexpr std::string_view kClientId = "myOrder1";

Outcome sent(std::vector<Field> fields) { return Outcome{true, std::move(fields)}; }

// OKX carries a limit order's time in force in "ordType"; a spot market's own orders trade in "cash" mode, swaps
// and spot margin in "cross", options in "isolated". Reduce-only is for swaps and margin.
std::map<Option, Outcome> okx(bool positions, std::string_view mode = "cross") {
  const auto with_mode = [&](std::vector<Field> fields) {
    if (!mode.empty()) fields.push_back({"tdMode", mode});
    return sent(std::move(fields));
  };
  return {{Option::IOC, with_mode({{"ordType", "ioc"}})},
          {Option::FOK, with_mode({{"ordType", "fok"}})},
          {Option::PostOnlyTimeInForce, with_mode({{"ordType", "post_only"}})},
          {Option::PostOnlyFlag, with_mode({{"ordType", "post_only"}})},
          {Option::ReduceOnly, positions ? with_mode({}) : kRefused},
          {Option::ClientId, with_mode({{"clOrdId", kClientId}})}};
}
// Gate.io: "t-" before the caller's id; futures name the time in force "tif", spot "time_in_force".
std::map<Option, Outcome> gateio(std::string_view tif, bool positions, bool fok = true) {
  return {{Option::IOC, sent({{tif, "ioc"}})},
          {Option::FOK, fok ? sent({{tif, "fok"}}) : kRefused},
          {Option::PostOnlyTimeInForce, sent({{tif, "poc"}})},
          {Option::PostOnlyFlag, sent({{tif, "poc"}})},
          {Option::ReduceOnly, positions ? sent({}) : kRefused},
          {Option::ClientId, sent({{"text", "t-myOrder1"}})}};
}
// Binance spot: a maker-only limit order is LIMIT_MAKER, without a time in force.
std::map<Option, Outcome> binance_spot() {
  return {{Option::IOC, sent({{"type", "LIMIT"}, {"timeInForce", "IOC"}})},
          {Option::FOK, sent({{"type", "LIMIT"}, {"timeInForce", "FOK"}})},
          {Option::PostOnlyTimeInForce, sent({{"type", "LIMIT_MAKER"}})},
          {Option::PostOnlyFlag, sent({{"type", "LIMIT_MAKER"}})},
          {Option::ReduceOnly, kRefused},
          {Option::ClientId, sent({{"newClientOrderId", kClientId}})}};
}
// KuCoin spot: "timeInForce" GTC, GTT, IOC or FOK; a maker-only order is flagged "postOnly".
std::map<Option, Outcome> kucoin_spot() {
  return {{Option::IOC, sent({{"timeInForce", "IOC"}})},
          {Option::FOK, sent({{"timeInForce", "FOK"}})},
          {Option::PostOnlyTimeInForce, sent({{"timeInForce", "GTC"}, {"postOnly", "true"}})},
          {Option::PostOnlyFlag, sent({{"timeInForce", "GTC"}, {"postOnly", "true"}})},
          {Option::ReduceOnly, kRefused},
          {Option::ClientId, sent({{"clientOid", kClientId}})}};
}
std::map<Option, Outcome> bybit(bool positions) {
  return {{Option::IOC, sent({{"timeInForce", "IOC"}})},
          {Option::FOK, sent({{"timeInForce", "FOK"}})},
          {Option::PostOnlyTimeInForce, sent({{"timeInForce", "PostOnly"}})},
          {Option::PostOnlyFlag, sent({{"timeInForce", "PostOnly"}})},
          {Option::ReduceOnly, positions ? sent({}) : kRefused},
          {Option::ClientId, sent({{"orderLinkId", kClientId}})}};
}
// KuCoin futures: "timeInForce" GTC or IOC; a maker-only order is flagged "postOnly".
std::map<Option, Outcome> kucoin_futures() {
  return {{Option::IOC, sent({{"timeInForce", "IOC"}})},
          {Option::FOK, kRefused},
          {Option::PostOnlyTimeInForce, sent({{"postOnly", "true"}})},
          {Option::PostOnlyFlag, sent({{"postOnly", "true"}})},
          {Option::ClientId, sent({{"clientOid", kClientId}})}};
}
// Binance futures: a maker-only order is GTX ("Good Till Crossing").
std::map<Option, Outcome> binance_futures() {
  return {{Option::IOC, sent({{"timeInForce", "IOC"}})},
          {Option::FOK, sent({{"timeInForce", "FOK"}})},
          {Option::PostOnlyTimeInForce, sent({{"timeInForce", "GTX"}})},
          {Option::PostOnlyFlag, sent({{"timeInForce", "GTX"}})},
          {Option::ReduceOnly, sent({{"reduceOnly", "true"}})},
          {Option::ClientId, sent({{"newClientOrderId", kClientId}})}};
}
std::map<Option, Outcome> zoomex() {
  return {{Option::IOC, sent({{"time_in_force", "ImmediateOrCancel"}})},
          {Option::FOK, sent({{"time_in_force", "FillOrKill"}})},
          {Option::PostOnlyTimeInForce, sent({{"time_in_force", "PostOnly"}})},
          {Option::PostOnlyFlag, sent({{"time_in_force", "PostOnly"}})},
          {Option::ClientId, sent({{"order_link_id", kClientId}})}};
}
const std::map<Option, Outcome> kSpotNoReduce{{Option::ReduceOnly, kRefused}};

const std::vector<Row>& rows() {
  static const std::vector<Row> kRows = {
      {Exchange::BybitLinear, 0.1, 30000, {"POST", "/v5/order/create", "http_post_order_create.json"}, bybit(true),
       {}, "orderLinkId", {"POST", "/v5/order/cancel", "http_post_order_cancel.json"}},
      {Exchange::BybitInverse, 100, 30000, {"POST", "/v5/order/create", "http_post_order_create.json"}, bybit(true),
       {}, "orderLinkId", {"POST", "/v5/order/cancel", "http_post_order_cancel.json"}},
      {Exchange::BybitSpot, 0.01, 30000, {"POST", "/v5/order/create", "http_post_order_create_spot.json"},
       bybit(false)},
      {Exchange::BybitSpotMargin, 0.01, 30000, {"POST", "/v5/order/create", "http_post_order_create_spot.json"},
       bybit(false)},
      {Exchange::BybitOption, 0.5, 30000, {"POST", "/v5/order/create", "http_post_order_create.json"}, bybit(true)},
      // The copy-trading create route takes no time in force: a limit order rests until filled or cancelled.
      {Exchange::BybitCopyTrade, 0.5, 30000,
       {"POST", "/contract/v3/private/copytrading/order/create", "http_post_copytrading_order_create_copy_trade.json"},
       {{Option::IOC, kRefused},
        {Option::FOK, kRefused},
        {Option::PostOnlyTimeInForce, kRefused},
        {Option::PostOnlyFlag, kRefused},
        {Option::ReduceOnly, kRefused}},
       // A placement first reads the trader's open orders; none here.
       {{"GET", "/contract/v3/private/copytrading/order/list",
         R"({"retCode":0,"retMsg":"OK","result":{"list":[]},"retExtInfo":{},"time":1})"}}},
      {Exchange::OkxLinear, 0.02, 30000, {"POST", "/api/v5/trade/order", "http_post_trade_order.json"}, okx(true),
       {}, "clOrdId", {"POST", "/api/v5/trade/cancel-order", "http_post_trade_cancel_order.json"}},
      {Exchange::OkxInverse, 300, 30000, {"POST", "/api/v5/trade/order", "http_post_trade_order.json"}, okx(true)},
      {Exchange::OkxOption, 0.3, 0.0125, {"POST", "/api/v5/trade/order", "http_post_trade_order.json"},
       okx(false, "isolated")},
      {Exchange::OkxSpot, 0.5, 30000, {"POST", "/api/v5/trade/order", "http_post_trade_order.json"},
       okx(false, "cash")},
      {Exchange::OkxSpotMargin, 0.5, 30000, {"POST", "/api/v5/trade/order", "http_post_trade_order.json"},
       okx(true)},
      {Exchange::GateIoLinear, 0.01, 30000,
       {"POST", "/api/v4/futures/usdt/orders", "http_post_api_v4_futures_usdt_orders.json"}, gateio("tif", true)},
      {Exchange::GateIoInverse, 3, 30000,
       {"POST", "/api/v4/futures/btc/orders", "http_post_api_v4_futures_btc_orders.json"}, gateio("tif", true)},
      {Exchange::GateIoOption, 0.04, 2361.2,
       {"POST", "/api/v4/options/orders", "http_post_api_v4_options_orders.json"}, gateio("tif", true, false)},
      {Exchange::GateIoSpot, 0.01, 30000, {"POST", "/api/v4/spot/orders", "http_post_api_v4_spot_orders.json"},
       gateio("time_in_force", false)},
      {Exchange::GateIoSpotMargin, 0.01, 30000,
       {"POST", "/api/v4/spot/orders", "http_post_api_v4_spot_orders.json"}, gateio("time_in_force", false)},
      {Exchange::KucoinSpot, 2, 30000, {"POST", "/api/v1/orders", "http_post_api_v1_orders.json"}, kucoin_spot()},
      {Exchange::KucoinSpotMargin, 2, 30000, {"POST", "/api/v1/margin/order", "http_post_api_v1_margin_order.json"},
       kucoin_spot()},
      // KuCoin futures take GTC and IOC; post-only is a flag of its own.
      {Exchange::KucoinLinear, 0.02, 30000, {"POST", "/api/v1/orders", "http_post_api_v1_orders_futures.json"},
       kucoin_futures()},
      {Exchange::KucoinInverse, 3, 30000, {"POST", "/api/v1/orders", "http_post_api_v1_orders_futures.json"},
       kucoin_futures()},
      {Exchange::BinanceLinear, 0.01, 30000, {"POST", "/fapi/v1/order", "http_post_fapi_v1_order_linear.json"},
       binance_futures()},
      {Exchange::BinanceInverse, 3, 30000, {"POST", "/dapi/v1/order", "http_post_dapi_v1_order_inverse.json"},
       binance_futures()},
      {Exchange::BinanceOption, 1.23, 30000, {"POST", "/eapi/v1/order", "http_post_eapi_v1_order_option.json"}, {},
       {}, "clientOrderId", {"DELETE", "/eapi/v1/order", "http_delete_eapi_v1_order_option.json"}},
      {Exchange::BinanceSpot, 0.001, 30000, {"POST", "/api/v3/order", "http_post_api_v3_order_spot.json"},
       binance_spot()},
      {Exchange::BinanceSpotMargin, 0.001, 30000,
       {"POST", "/sapi/v1/margin/order", "http_post_sapi_v1_margin_order_spot_margin.json"}, binance_spot()},
      {Exchange::MexcLinear, 0.0003, 30000,
       {"POST", "/api/v1/private/order/submit", "http_post_api_v1_private_order_submit_mexc.json"}, {}},
      {Exchange::MexcInverse, 3, 30000,
       {"POST", "/api/v1/private/order/submit", "http_post_api_v1_private_order_submit_mexc.json"}, {}},
      {Exchange::MexcSpot, 1.5, 2, {"POST", "/api/v3/order", "http_post_api_v3_order_mexc_spot.json"},
       {{Option::IOC, sent({{"type", "IMMEDIATE_OR_CANCEL"}})},
        {Option::FOK, sent({{"type", "FILL_OR_KILL"}})},
        {Option::PostOnlyTimeInForce, sent({{"type", "LIMIT_MAKER"}})},
        {Option::PostOnlyFlag, sent({{"type", "LIMIT_MAKER"}})},
        {Option::ReduceOnly, kRefused}}},
      {Exchange::BitmartLinear, 7.216, 30000,
       {"POST", "/contract/private/submit-order", "http_post_contract_private_submit_order_bitmart.json"}, {}},
      {Exchange::BitmartInverse, 7, 30000,
       {"POST", "/contract/private/submit-order", "http_post_contract_private_submit_order_bitmart.json"}, {}},
      // BitMart spot orders are limit, limit_maker or ioc.
      {Exchange::BitmartSpot, 0.1, 30000,
       {"POST", "/spot/v2/submit_order", "http_post_spot_v2_submit_order_bitmart.json"},
       {{Option::FOK, kRefused}, {Option::ReduceOnly, kRefused}}},
      {Exchange::ZoomexLinear, 0.01, 30000,
       {"POST", "/private/v1/order/create/usdt", "http_post_private_v1_order_create_usdt.json"}, zoomex()},
      {Exchange::ZoomexInverse, 1, 30000,
       {"POST", "/private/v1/order/create/inverse", "http_post_private_v1_order_create_inverse.json"}, zoomex()},
      // Paradigm's dashboard names an order by its own id only.
      {Exchange::ParadigmFutureSpreadDashboard, 1.5, 30000, {"POST", "/v1/fs/orders", "http_post_v1_fs_orders.json"},
       {{Option::ReduceOnly, kRefused}, {Option::ClientId, kRefused}}},
      {Exchange::GmexSpot, 0.25, 30000,
       {"POST", "/api/open/exchange/storeEntrust", "http_post_api_open_exchange_storeEntrust.json"},
       {{Option::IOC, kRefused},
        {Option::FOK, kRefused},
        {Option::PostOnlyTimeInForce, kRefused},
        {Option::ReduceOnly, kRefused}}},
  };
  return kRows;
}

OrderRequest order_of(const Row& row, const Instrument& instrument, Option option) {
  OrderRequest request;
  request.currency_pair = instrument.pair;
  request.side = OrderSide::Buy;
  request.order_type = OrderType::limit();
  request.quantity = row.quantity;
  request.price = row.price;
  request.extra_params = instrument.extra;
  switch (option) {
    case Option::IOC: request.time_in_force = TimeInForce::IOC; break;
    case Option::FOK: request.time_in_force = TimeInForce::FOK; break;
    case Option::PostOnlyTimeInForce: request.time_in_force = TimeInForce::PostOnly; break;
    case Option::PostOnlyFlag: request.post_only = true; break;
    case Option::ReduceOnly: request.reduce_only = true; break;
    case Option::ClientId: request.client_order_id = ClientOrderId{std::string{kClientId}}; break;
  }
  return request;
}

template <class T>
std::string outcome_text(const T& answer) {
  return answer ? std::string{"placed"} : answer.error().to_string();
}

void check_sent(const std::vector<zt_testing::RecordedRequest>& sent, const std::string& placed,
                const Outcome& expected, const Row& row) {
  if (!expected.sent) {
    EXPECT_NE(placed, "placed") << "an option the market does not take was accepted";
    EXPECT_TRUE(placed.find("nothing was sent") != std::string::npos) << placed;
    EXPECT_TRUE(sent.empty()) << "a refused option went out: " << sent.front().target << " " << sent.front().body;
    return;
  }
  if (sent.empty()) {
    // A market may refuse an option the table lets through only with the one refusal text, unsigned.
    EXPECT_TRUE(expected.fields.empty()) << "the option was refused: " << placed;
    EXPECT_TRUE(placed.find("nothing was sent") != std::string::npos) << placed;
    return;
  }
  const zt_testing::RecordedRequest& order = sent.back();
  EXPECT_EQ(order.path, row.place.path);
  EXPECT_EQ(placed, "placed") << "the venue refused the option: " << order.target << " " << order.body;
  for (const Field& field : expected.fields)
    EXPECT_EQ(market_fakes::text_sent(order, field.name), std::string{field.value})
        << "not in the venue's field: " << order.target << " " << order.body;
}

void check_cancel(const Row& row, const Instrument& instrument, market_fakes::MarketFake& fake,
                  zt_core::domain::exchanges::rest_caller::UnifiedRestClient& rest) {
  SCOPED_TRACE("cancel by client order id");
  CancelOrderRequest cancel{.currency_pair = instrument.pair, .order_id = ClientOrderId{std::string{kClientId}},
                            .extra_params = instrument.extra};
  const std::size_t before = fake.requests().size();
  const auto cancelled = zt_core::block_on(rest.unified_cancel_order(cancel));
  const auto sent = fake.requests_after(before);
  if (row.cancel_key.empty()) {
    // Without a row of its own, a market may send the cancel or refuse it with the one text, unsigned.
    if (!sent.empty()) return;
    ASSERT_FALSE(cancelled.has_value());
    EXPECT_TRUE(cancelled.error().to_string().find("nothing was sent") != std::string::npos)
        << cancelled.error().to_string();
    return;
  }
  ASSERT_FALSE(sent.empty()) << outcome_text(cancelled);
  EXPECT_EQ(market_fakes::text_sent(sent.back(), row.cancel_key), std::string{kClientId})
      << sent.back().target << " " << sent.back().body;
}

void check_market(const Row& row, const Instrument& instrument) {
  auto fake = market_fakes::fake_of(row.market);
  ASSERT_NE(fake, nullptr) << "no fake serves " << to_string(row.market);
  // A fixture's name, or a body given as it is.
  const auto serve = [&](const Served& route) {
    const bool body = route.fixture.starts_with('{') || route.fixture.starts_with('[');
    fake->serve(std::string{route.method}, std::string{route.path},
                body ? std::string{route.fixture} : fake->fixture(route.fixture));
  };
  serve(row.place);
  for (const Served& route : row.also) serve(route);
  if (!row.cancel.path.empty()) serve(row.cancel);
  auto rest = market_fakes::connect(*fake);
  ASSERT_TRUE(rest.has_value()) << rest.error().message();

  for (const Option option : kOptions) {
    SCOPED_TRACE(std::string{name_of(option)});
    const auto found = row.options.find(option);
    const Outcome expected = found == row.options.end() ? Outcome{} : found->second;
    const OrderRequest request = order_of(row, instrument, option);
    std::size_t before = fake->requests().size();
    const auto placed = zt_core::block_on((*rest)->unified_create_order(request));
    check_sent(fake->requests_after(before), outcome_text(placed), expected, row);

    // In a batch, an option is sent as the single route sends it, or the batch is refused unsigned.
    SCOPED_TRACE("in a batch");
    before = fake->requests().size();
    const auto batch = zt_core::block_on((*rest)->unified_batch_create_order({request}));
    const auto batch_sent = fake->requests_after(before);
    if (!expected.sent) {
      EXPECT_FALSE(batch.has_value());
      EXPECT_TRUE(batch_sent.empty()) << "a refused option went out in a batch: " << batch_sent.front().body;
    }
  }
  check_cancel(row, instrument, *fake, **rest);
}

TEST(OptionsTable, EveryOptionIsSentInTheVenuesFieldOrRefusedUnsigned) {
  for (Exchange market : all_exchanges()) {
    if (!zt_exchanges::client::Client::serves(market)) continue;
    SCOPED_TRACE(to_string(market));
    const auto row = std::find_if(rows().begin(), rows().end(), [&](const Row& r) { return r.market == market; });
    EXPECT_TRUE(row != rows().end()) << "the options table has no row for " << to_string(market);
    if (row == rows().end()) continue;
    const auto instrument = market_fakes::instrument_of(market);
    EXPECT_TRUE(instrument.has_value()) << "no instrument is listed for " << to_string(market);
    if (!instrument) continue;
    check_market(*row, *instrument);
  }
}

// Gate.io stores a custom "text" only as "t-" and at most 28 letters, digits, "_", "-" or ".": an id it would
// refuse is refused before signing, on every market that sends one, in an order, a batch or a cancel.
TEST(OptionsTable, GateIoRefusesAClientIdItWouldNotStoreUnsigned) {
  for (const Exchange market : {Exchange::GateIoLinear, Exchange::GateIoInverse, Exchange::GateIoOption,
                                Exchange::GateIoSpot, Exchange::GateIoSpotMargin}) {
    SCOPED_TRACE(to_string(market));
    const auto row = std::find_if(rows().begin(), rows().end(), [&](const Row& r) { return r.market == market; });
    ASSERT_TRUE(row != rows().end());
    const auto instrument = market_fakes::instrument_of(market);
    ASSERT_TRUE(instrument.has_value());
    auto fake = market_fakes::fake_of(market);
    fake->serve(std::string{row->place.method}, std::string{row->place.path}, fake->fixture(row->place.fixture));
    auto rest = market_fakes::connect(*fake);
    ASSERT_TRUE(rest.has_value()) << rest.error().message();
    for (const std::string id : {std::string(29, 'a'), std::string{"my order"}, std::string{"id/1"}, std::string{}}) {
      SCOPED_TRACE("\"" + id + "\"");
      OrderRequest request = order_of(*row, *instrument, Option::ClientId);
      request.client_order_id = ClientOrderId{id};
      const std::size_t before = fake->requests().size();
      const auto placed = zt_core::block_on((*rest)->unified_create_order(request));
      ASSERT_FALSE(placed.has_value());
      EXPECT_NE(placed.error().to_string().find("nothing was sent"), std::string::npos) << placed.error().to_string();
      const auto batch = zt_core::block_on((*rest)->unified_batch_create_order({request}));
      EXPECT_FALSE(batch.has_value());
      EXPECT_TRUE(fake->requests_after(before).empty()) << "an id Gate.io would not store went out";
    }
    // The longest id Gate.io stores goes out with its "t-".
    OrderRequest longest = order_of(*row, *instrument, Option::ClientId);
    longest.client_order_id = ClientOrderId{std::string(28, 'z')};
    const std::size_t before = fake->requests().size();
    const auto placed = zt_core::block_on((*rest)->unified_create_order(longest));
    ASSERT_TRUE(placed.has_value()) << placed.error().to_string();
    const auto sent = fake->requests_after(before);
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(market_fakes::text_sent(sent.back(), "text"), "t-" + std::string(28, 'z'));
  }
}

}  // namespace
}  // namespace options_table_test
