// A venue's number that is no finite decimal in range ("NaN", "inf", "1e400", 2,000 nines, a bare 1e400) is a
// field that does not read, on every venue, over REST and on the private streams alike, with the rule each list
// has for such a record: a list (the account's positions, its open orders, a push) leaves it out with one warning
// naming it and its field and delivers the rest; a call that asked for one symbol's position fails saying what did
// not read when that symbol's record is the one, whatever else the reply holds. No figure that is NaN or an
// infinity reaches a caller.
#include <gtest/gtest.h>

#include <algorithm>

#include <cctype>
#include <cmath>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/market_fakes.hpp"
#include "zt_core/json/read.hpp"
#include "zt_core/json/value.hpp"
#include "zt_core/json/write.hpp"
#include "zt_core/log.hpp"
#include "zt_core/runtime.hpp"
#include "zt_exchanges/binance/futures_stream.hpp"
#include "zt_exchanges/bybit/ws/private_client.hpp"
#include "zt_exchanges/common/unconverted.hpp"
#include "zt_exchanges/okx/ws/private_client.hpp"
#include "zt_testing/support.hpp"

namespace venue_numbers_table_test {
namespace {

using namespace zt_core::domain::exchanges::entities;
using market_fakes::Instrument;
using market_fakes::Served;
using zt_core::client::ws::Frame;
using zt_core::json::Value;

// The texts of a number that is no finite decimal in range, as a venue may write one in a JSON text.
const std::string kNines(2000, '9');
const std::vector<std::string> kNoNumbers = {"NaN", "nan", "inf", "-inf", "Infinity", "1e400", kNines};

// The head of `text` a refusal quotes: the whole text up to 256 characters.
std::string head_of(const std::string& text) { return text.substr(0, 256); }
// Why the reader refuses `text`: a decimal out of range, or a word for NaN or an infinity.
std::string reason_of(const std::string& text) {
  const bool beyond = std::isdigit(static_cast<unsigned char>(text.back())) != 0;
  return beyond ? " lies beyond the range of a 64-bit float" : " is not a finite number";
}
// What the reader says of `text`: quoted (its first 256 characters and its length when longer), then why.
std::string refusal_of(const std::string& text) {
  const std::string length = text.size() > 256 ? "... (" + std::to_string(text.size()) + " bytes in all)" : "";
  return '"' + head_of(text) + '"' + length + reason_of(text);
}

// The reply with the first record of the list at `records` (a dotted path of members, "" the reply itself; a list
// on the way stands for its first element) holding `raw` (a JSON value written as it stands) under `field`. A list
// of one record gets a copy of it first, so that the rest is not empty.
std::string with_field(const std::string& fixture, std::string_view records, std::string_view field,
                       const std::string& raw) {
  auto value = zt_core::json::from_str<Value>(fixture);
  EXPECT_TRUE(value.has_value());
  if (!value) return {};
  Value* list = &*value;
  for (std::string_view path = records; !path.empty();) {
    const std::string_view name = path.substr(0, path.find('.'));
    path = name.size() < path.size() ? path.substr(name.size() + 1) : std::string_view{};
    if (list->is_array()) list = &list->as_array().front();
    list = &list->as_object()[std::string{name}];
  }
  Value::Array& array = list->as_array();
  if (array.size() == 1) {
    // A second record of its own: a list keeps each record once by its id.
    Value copy = array.front();
    for (const char* key : {"order_id", "orderId", "ordId", "id"}) {
      auto& object = copy.as_object();
      const auto it = object.find(key);
      if (it == object.end()) continue;
      if (it->second.is_string()) it->second = Value{it->second.as_string() + "2"};
      else if (it->second.is_number()) it->second = Value{std::stoull(it->second.as_number().to_string()) + 1};
      break;
    }
    array.push_back(std::move(copy));
  }
  constexpr std::string_view kMark = "@@number@@";
  array.front().as_object()[std::string{field}] = Value{kMark};
  std::string text = zt_core::json::to_string(*value);
  const std::string quoted_mark = '"' + std::string{kMark} + '"';
  text.replace(text.find(quoted_mark), quoted_mark.size(), raw);
  return text;
}

// The first record of the list at `records` in `reply`, as with_field walks to it.
const Value::Object& first_record(const Value& reply, std::string_view records) {
  const Value* list = &reply;
  for (std::string_view path = records; !path.empty();) {
    const std::string_view name = path.substr(0, path.find('.'));
    path = name.size() < path.size() ? path.substr(name.size() + 1) : std::string_view{};
    if (list->is_array()) list = &list->as_array().front();
    list = &list->as_object().at(std::string{name});
  }
  return list->as_array().front().as_object();
}

// What the first record of the list at `records` is named by: its contract ("symbol", "contract", "instId",
// "currency_pair", a Paradigm order's "strategy_id") or, in a balance list, its currency.
std::string contract_of(const std::string& fixture, std::string_view records) {
  auto value = zt_core::json::from_str<Value>(fixture);
  if (!value) return {};
  const auto& first = first_record(*value, records);
  for (const char* key : {"symbol", "contract", "instId", "currency_pair", "strategy_id", "currency", "asset", "coin",
                          "id"})
    if (const auto it = first.find(key); it != first.end()) return it->second.as_string();
  return {};
}

// How a warning names the first open order of the list at `records`: its id quoted, a number's in its decimal text.
std::string order_named(const std::string& fixture, std::string_view records) {
  auto value = zt_core::json::from_str<Value>(fixture);
  if (!value) return {};
  const auto& first = first_record(*value, records);
  for (const char* key : {"orderId", "ordId", "order_id", "id"})
    if (const auto it = first.find(key); it != first.end()) {
      const std::string text = zt_core::json::to_string(it->second);
      return "Open order " + (it->second.is_string() ? text : '"' + text + '"') + " of ";
    }
  return {};
}

// How a route treats a record that does not read.
enum class Rule {
  LeftOut,    // the record is left out with one warning naming its field, the rest delivered
  CallFails,  // the call fails, its error naming what did not read
};

// The account's open orders, its positions, the position of the instrument alone, or its balances.
enum class Call { OpenOrders, Positions, OnePosition, Balances };

struct RestRow {
  Exchange market;
  Call call;
  Served route;
  std::string_view records;  // the record list in the reply
  std::string_view field;
  Rule rule;
  bool bare = false;  // the venue writes the field as a JSON number: the texts go bare
};

const std::vector<RestRow>& rest_rows() {
  static const std::vector<RestRow> kRows = {
      {Exchange::BybitLinear, Call::Positions, {"GET", "/v5/position/list", "http_get_position_list_linear.json"},
       "result.list", "size", Rule::LeftOut},
      {Exchange::BybitLinear, Call::Positions, {"GET", "/v5/position/list", "http_get_position_list_linear.json"},
       "result.list", "avgPrice", Rule::LeftOut},
      {Exchange::BybitLinear, Call::OnePosition, {"GET", "/v5/position/list", "http_get_position_list_linear.json"},
       "result.list", "size", Rule::CallFails},
      {Exchange::BybitInverse, Call::Positions, {"GET", "/v5/position/list", "http_get_position_list.json"},
       "result.list", "size", Rule::LeftOut},
      {Exchange::BybitInverse, Call::OnePosition, {"GET", "/v5/position/list", "http_get_position_list.json"},
       "result.list", "size", Rule::CallFails},
      {Exchange::BybitOption, Call::Positions, {"GET", "/v5/position/list", "http_get_position_list_option.json"},
       "result.list", "size", Rule::LeftOut},
      {Exchange::BybitOption, Call::OnePosition, {"GET", "/v5/position/list", "http_get_position_list_option.json"},
       "result.list", "size", Rule::CallFails},
      {Exchange::BybitCopyTrade, Call::Positions,
       {"GET", "/contract/v3/private/copytrading/position/list", "http_get_copytrading_position_list_copy_trade.json"},
       "result.list", "size", Rule::LeftOut},
      {Exchange::BybitCopyTrade, Call::OnePosition,
       {"GET", "/contract/v3/private/copytrading/position/list", "http_get_copytrading_position_list_copy_trade.json"},
       "result.list", "size", Rule::CallFails},
      {Exchange::BybitLinear, Call::OpenOrders, {"GET", "/v5/order/realtime", "http_get_order_realtime.json"},
       "result.list", "price", Rule::LeftOut},
      {Exchange::BybitLinear, Call::OpenOrders, {"GET", "/v5/order/realtime", "http_get_order_realtime.json"},
       "result.list", "qty", Rule::LeftOut},
      {Exchange::BinanceLinear, Call::Positions, {"GET", "/fapi/v2/positionRisk", "http_get_fapi_v2_positionRisk.json"},
       "", "positionAmt", Rule::LeftOut},
      {Exchange::BinanceLinear, Call::Positions, {"GET", "/fapi/v2/positionRisk", "http_get_fapi_v2_positionRisk.json"},
       "", "entryPrice", Rule::LeftOut},
      {Exchange::BinanceLinear, Call::OnePosition,
       {"GET", "/fapi/v2/positionRisk", "http_get_fapi_v2_positionRisk.json"}, "", "positionAmt", Rule::CallFails},
      {Exchange::BinanceInverse, Call::Positions,
       {"GET", "/dapi/v1/positionRisk", "http_get_dapi_v1_positionRisk_inverse.json"}, "", "positionAmt",
       Rule::LeftOut},
      {Exchange::BinanceInverse, Call::OnePosition,
       {"GET", "/dapi/v1/positionRisk", "http_get_dapi_v1_positionRisk_inverse.json"}, "", "positionAmt",
       Rule::CallFails},
      {Exchange::BinanceOption, Call::Positions, {"GET", "/eapi/v1/position", "http_get_eapi_v1_position_option.json"},
       "", "quantity", Rule::LeftOut},
      {Exchange::BinanceOption, Call::OnePosition,
       {"GET", "/eapi/v1/position", "http_get_eapi_v1_position_option.json"}, "", "quantity", Rule::CallFails},
      {Exchange::BinanceLinear, Call::OpenOrders,
       {"GET", "/fapi/v1/openOrders", "http_get_fapi_v1_openOrders_linear.json"}, "", "price", Rule::LeftOut},
      {Exchange::OkxLinear, Call::OpenOrders,
       {"GET", "/api/v5/trade/orders-pending", "http_get_trade_orders_pending.json"}, "data", "px", Rule::LeftOut},
      {Exchange::OkxOption, Call::OpenOrders,
       {"GET", "/api/v5/trade/orders-pending", "http_get_trade_orders_pending_option.json"}, "data", "sz",
       Rule::LeftOut},
      {Exchange::BinanceInverse, Call::OpenOrders,
       {"GET", "/dapi/v1/openOrders", "http_get_dapi_v1_openOrders_inverse.json"}, "", "price", Rule::LeftOut},
      {Exchange::BinanceOption, Call::OpenOrders,
       {"GET", "/eapi/v1/openOrders", "http_get_eapi_v1_openOrders_option.json"}, "", "price", Rule::LeftOut},
      {Exchange::BinanceSpot, Call::OpenOrders,
       {"GET", "/api/v3/openOrders", "http_get_api_v3_openOrders_spot.json"}, "", "price", Rule::LeftOut},
      {Exchange::BinanceSpotMargin, Call::OpenOrders,
       {"GET", "/sapi/v1/margin/openOrders", "http_get_sapi_v1_margin_openOrders_spot_margin.json"}, "", "price",
       Rule::LeftOut},
      {Exchange::GateIoLinear, Call::Positions,
       {"GET", "/api/v4/futures/usdt/positions", "http_get_api_v4_futures_usdt_positions.json"}, "", "size",
       Rule::LeftOut, true},
      // Gate.io lists the account whatever the pair: the asked contract's record (the first) fails the call.
      {Exchange::GateIoLinear, Call::OnePosition,
       {"GET", "/api/v4/futures/usdt/positions", "http_get_api_v4_futures_usdt_positions.json"}, "", "size",
       Rule::CallFails, true},
      {Exchange::MexcLinear, Call::Positions,
       {"GET", "/api/v1/private/position/open_positions", "http_get_api_v1_private_position_open_positions_mexc.json"},
       "data", "holdVol", Rule::LeftOut, true},
      {Exchange::MexcLinear, Call::OnePosition,
       {"GET", "/api/v1/private/position/open_positions", "http_get_api_v1_private_position_open_positions_mexc.json"},
       "data", "holdVol", Rule::CallFails, true},
      {Exchange::BitmartLinear, Call::Positions,
       {"GET", "/contract/private/position", "http_get_contract_private_position_bitmart.json"}, "data",
       "current_amount", Rule::LeftOut},
      {Exchange::BitmartLinear, Call::OnePosition,
       {"GET", "/contract/private/position", "http_get_contract_private_position_bitmart.json"}, "data",
       "current_amount", Rule::CallFails},
      {Exchange::GateIoOption, Call::Positions,
       {"GET", "/api/v4/options/positions", "http_get_api_v4_options_positions.json"}, "", "size", Rule::LeftOut,
       true},
      {Exchange::GateIoOption, Call::OnePosition,
       {"GET", "/api/v4/options/positions", "http_get_api_v4_options_positions.json"}, "", "size", Rule::CallFails,
       true},
      // Gate.io's and MEXC's open orders and Gate.io's, KuCoin's and MEXC's balances, order by order and currency by
      // currency.
      {Exchange::GateIoSpot, Call::OpenOrders, {"GET", "/api/v4/spot/orders", "http_get_api_v4_spot_orders.json"},
       "", "price", Rule::LeftOut},
      {Exchange::GateIoSpotMargin, Call::OpenOrders,
       {"GET", "/api/v4/spot/orders", "http_get_api_v4_spot_orders.json"}, "", "amount", Rule::LeftOut},
      {Exchange::GateIoLinear, Call::OpenOrders,
       {"GET", "/api/v4/futures/usdt/orders", "http_get_api_v4_futures_usdt_orders.json"}, "", "price",
       Rule::LeftOut},
      {Exchange::GateIoInverse, Call::OpenOrders,
       {"GET", "/api/v4/futures/btc/orders", "http_get_api_v4_futures_btc_orders.json"}, "", "price", Rule::LeftOut},
      {Exchange::GateIoOption, Call::OpenOrders,
       {"GET", "/api/v4/options/orders", "http_get_api_v4_options_orders.json"}, "", "price", Rule::LeftOut},
      {Exchange::KucoinSpot, Call::Balances, {"GET", "/api/v1/accounts", "http_get_api_v1_accounts.json"}, "data",
       "available", Rule::LeftOut},
      {Exchange::KucoinSpotMargin, Call::Balances,
       {"GET", "/api/v1/accounts", "http_get_api_v1_accounts_margin.json"}, "data", "balance", Rule::LeftOut},
      {Exchange::MexcSpot, Call::OpenOrders, {"GET", "/api/v3/openOrders", "http_get_api_v3_openOrders_mexc_spot.json"},
       "", "price", Rule::LeftOut},
      {Exchange::MexcSpot, Call::Balances, {"GET", "/api/v3/account", "http_get_api_v3_account_mexc_spot.json"},
       "balances", "free", Rule::LeftOut},
      {Exchange::MexcLinear, Call::OpenOrders,
       {"GET", "/api/v1/private/order/list/open_orders/BTC_USDT",
        "http_get_api_v1_private_order_list_open_orders_mexc.json"},
       "data", "price", Rule::LeftOut, true},
      {Exchange::MexcInverse, Call::Balances,
       {"GET", "/api/v1/private/account/assets", "http_get_api_v1_private_account_assets_mexc.json"}, "data",
       "availableBalance", Rule::LeftOut, true},
      // The open orders and balances of BitMart, Zoomex, GMEX and Paradigm, and Binance's balances.
      {Exchange::BitmartLinear, Call::OpenOrders,
       {"GET", "/contract/private/get-open-orders", "http_get_contract_private_get_open_orders_bitmart.json"}, "data",
       "price", Rule::LeftOut},
      {Exchange::BitmartSpot, Call::OpenOrders,
       {"POST", "/spot/v4/query/open-orders", "http_post_spot_v4_query_open_orders_bitmart.json"}, "data", "price",
       Rule::LeftOut},
      {Exchange::ZoomexLinear, Call::OpenOrders,
       {"GET", "/private/v1/order/list/usdt", "http_get_private_v1_order_list_usdt.json"}, "result.data", "price",
       Rule::LeftOut},
      {Exchange::ZoomexInverse, Call::OpenOrders,
       {"GET", "/private/v1/order/list/inverse", "http_get_private_v1_order_list_inverse.json"}, "result.data",
       "price", Rule::LeftOut},
      {Exchange::GmexSpot, Call::OpenOrders,
       {"GET", "/api/open/exchange/getCurrentEntrust", "http_get_api_open_exchange_getCurrentEntrust.json"},
       "data.data", "entrust_price", Rule::LeftOut, true},
      {Exchange::ParadigmFutureSpreadDashboard, Call::OpenOrders,
       {"GET", "/v1/fs/orders", "http_get_v1_fs_orders.json"}, "results", "price", Rule::LeftOut},
      {Exchange::BitmartLinear, Call::Balances,
       {"GET", "/contract/private/assets-detail", "http_get_contract_private_assets_detail_bitmart.json"}, "data",
       "available_balance", Rule::LeftOut},
      {Exchange::BitmartSpot, Call::Balances, {"GET", "/spot/v1/wallet", "http_get_spot_v1_wallet_bitmart.json"},
       "data.wallet", "available", Rule::LeftOut},
      {Exchange::BinanceSpot, Call::Balances,
       {"GET", "/sapi/v1/capital/config/getall", "http_get_sapi_v1_capital_config_getall_spot.json"}, "", "free",
       Rule::LeftOut},
      {Exchange::BinanceSpotMargin, Call::Balances,
       {"GET", "/sapi/v1/capital/config/getall", "http_get_sapi_v1_capital_config_getall_spot.json"}, "", "locked",
       Rule::LeftOut},
      {Exchange::BinanceLinear, Call::Balances, {"GET", "/fapi/v2/account", "http_get_fapi_v2_account_linear.json"},
       "assets", "walletBalance", Rule::LeftOut},
      {Exchange::BinanceInverse, Call::Balances, {"GET", "/dapi/v1/account", "http_get_dapi_v1_account_inverse.json"},
       "assets", "availableBalance", Rule::LeftOut},
      {Exchange::BinanceOption, Call::Balances, {"GET", "/eapi/v2/account", "http_get_eapi_v2_account_option.json"},
       "assets", "walletBalance", Rule::LeftOut},
  };
  return kRows;
}

// The call's records, counted, or its error.
zt_core::Result<std::size_t> listed(const RestRow& row, const Instrument& instrument, const std::string& body) {
  auto fake = market_fakes::fake_of(row.market);
  if (fake == nullptr) return zt_core::fail("no fake serves " + std::string{to_string(row.market)});
  fake->serve(std::string{row.route.method}, std::string{row.route.path}, body);
  auto rest = market_fakes::connect(*fake);
  if (!rest) return zt_core::failed(rest);
  if (row.call == Call::OpenOrders) {
    auto orders = zt_core::block_on((*rest)->unified_get_open_orders(instrument.pair, instrument.extra));
    if (!orders) return zt_core::fail(orders.error().to_string());
    const auto finite = [](std::optional<double> figure) { return !figure || std::isfinite(*figure); };
    for (const UnifiedGetOrder& order : *orders) EXPECT_TRUE(finite(order.price) && finite(order.quantity));
    return orders->size();
  }
  if (row.call == Call::Balances) {
    auto balances = zt_core::block_on((*rest)->unified_get_wallet_balance(std::nullopt, instrument.extra));
    if (!balances) return zt_core::fail(balances.error().to_string());
    for (const UnifiedBalance& balance : *balances)
      EXPECT_TRUE(std::isfinite(balance.wallet_balance) && std::isfinite(balance.available_balance)) << balance.coin;
    return balances->size();
  }
  const auto pair = row.call == Call::OnePosition ? std::optional{instrument.pair} : std::nullopt;
  auto positions = zt_core::block_on((*rest)->unified_get_open_positions(pair, instrument.extra));
  if (!positions) return zt_core::fail(positions.error().to_string());
  for (const UnifiedPosition& position : *positions)
    EXPECT_TRUE(std::isfinite(position.quantity) && std::isfinite(position.entry_price)) << position.symbol.to_string();
  return positions->size();
}

void check_rest(const RestRow& row, const Instrument& instrument) {
  SCOPED_TRACE(std::string{row.route.path} + " " + std::string{row.field});
  const std::string fixture = market_fakes::fake_of(row.market)->fixture(row.route.fixture);
  const auto served = [&](const std::string& raw) { return with_field(fixture, row.records, row.field, raw); };
  // The same reply with a readable figure in the field: what the call gives when nothing is left out.
  auto all = listed(row, instrument, served(row.bare ? "1" : "\"1\""));
  ASSERT_TRUE(all.has_value()) << all.error().message();
  for (const std::string& text : kNoNumbers) {
    if (row.bare && !std::isdigit(static_cast<unsigned char>(text.back()))) continue;  // JSON has no NaN literal
    SCOPED_TRACE(text.substr(0, 20));
    zt_core::log::ScopedCapture capture{"zt_exchanges", zt_core::log::Level::Warn};
    auto got = listed(row, instrument, served(row.bare ? text : '"' + text + '"'));
    if (row.rule == Rule::LeftOut) {
      ASSERT_TRUE(got.has_value()) << got.error().message();
      EXPECT_EQ(*got, *all - 1);
      // One record's warning, told again where the walk is made twice (a walk by page number whose pages tell
      // no total is checked against a second).
      auto texts = capture.sink().texts();
      texts.erase(std::unique(texts.begin(), texts.end()), texts.end());
      ASSERT_EQ(texts.size(), 1u) << testing::PrintToString(texts);
      EXPECT_NE(texts[0].find("left out"), std::string::npos) << texts[0];
      EXPECT_NE(texts[0].find(std::string{row.field}), std::string::npos) << texts[0];
      EXPECT_NE(texts[0].find(" of \"" + contract_of(fixture, row.records) + '"'), std::string::npos) << texts[0];
      if (row.call == Call::OpenOrders)
        EXPECT_NE(texts[0].find(order_named(fixture, row.records)), std::string::npos) << texts[0];
      // A bare figure is quoted, or said to be out of range (MEXC's reader of a JSON number).
      const bool said = texts[0].find(head_of(text)) != std::string::npos ||
                        (row.bare && texts[0].find("out of range") != std::string::npos);
      EXPECT_TRUE(said) << texts[0];
      EXPECT_LT(texts[0].size(), 1000u);
      continue;
    }
    ASSERT_FALSE(got.has_value()) << "the call delivered " << *got << " records";
    // The error quotes the reader's refusal in debug form, its quotes escaped: its head and its reason are there,
    // or, of a bare figure, that it is out of range (MEXC's reader of a JSON number).
    const std::string& error = got.error().message();
    const std::string why = row.bare ? ", beyond the range of a 64-bit float" : reason_of(text);
    const bool said = (error.find(head_of(text)) != std::string::npos && error.find(why) != std::string::npos) ||
                      (row.bare && error.find("out of range") != std::string::npos);
    EXPECT_TRUE(said) << error;
    EXPECT_NE(error.find(std::string{row.field}), std::string::npos) << error;
    EXPECT_LT(error.size(), 1000u) << error.substr(0, 1000);
  }
}

TEST(VenueNumbersTable, AFigureThatIsNoFiniteDecimalIsAFieldThatDoesNotReadOverRest) {
  for (const RestRow& row : rest_rows()) {
    SCOPED_TRACE(to_string(row.market));
    const auto instrument = market_fakes::instrument_of(row.market);
    ASSERT_TRUE(instrument.has_value());
    check_rest(row, *instrument);
  }
}

// A warning names a venue's value by its first 256 characters and its length, never whole: an open order of a
// 1 MiB id whose price is "NaN", a position of a 1 MiB symbol no instrument lists.
TEST(VenueNumbersTable, AWarningNamesAValueByAnExcerpt) {
  const std::string huge(1024 * 1024, 'x');
  const std::string named = '"' + std::string(256, 'x') + "\"... (1048576 bytes in all)";
  const auto instrument = market_fakes::instrument_of(Exchange::BybitLinear);
  ASSERT_TRUE(instrument.has_value());
  struct Case {
    RestRow row;
    std::string body;
    std::string warning;
  };
  auto fake = market_fakes::fake_of(Exchange::BybitLinear);
  std::string orders = with_field(fake->fixture("http_get_order_realtime.json"), "result.list", "price", R"("NaN")");
  orders.replace(orders.find("fd4300ae-7847-404e-b947-b46980a4d140"), 36, huge);
  std::string positions = fake->fixture("http_get_position_list_linear.json");
  positions.replace(positions.find("\"BTCUSDT\""), 9, '"' + huge + '"');
  const Case cases[] = {
      {{Exchange::BybitLinear, Call::OpenOrders, {"GET", "/v5/order/realtime", "http_get_order_realtime.json"}, "", "",
        Rule::LeftOut},
       orders, "Open order " + named + R"( of "ETHUSDT" left out: its "price" does not read: )"},
      {{Exchange::BybitLinear, Call::Positions, {"GET", "/v5/position/list", "http_get_position_list_linear.json"}, "",
        "", Rule::LeftOut},
       positions, "Position of unknown symbol " + named + " left out"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string{c.row.route.path});
    zt_core::log::ScopedCapture capture{"zt_exchanges", zt_core::log::Level::Warn};
    ASSERT_TRUE(listed(c.row, *instrument, c.body).has_value());
    const auto texts = capture.sink().texts();
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_NE(texts[0].find(c.warning), std::string::npos) << texts[0].substr(0, 1000);
    EXPECT_LT(texts[0].size(), 1000u);
  }
}

// A push read by the reader its stream reads it with, what it kept aside warned of as its listener warns of it.
struct PushRow {
  std::string_view venue;  // the fixtures' folder
  std::string_view what;   // the stream and its record
  std::string_view fixture;
  std::string_view records;
  std::string_view field;
  // The records the reader delivers, or nullopt when it delivers nothing.
  std::function<std::optional<std::size_t>(const std::string& frame, const zt_exchanges::common::Unconverted&)> read;
};

const std::vector<PushRow>& push_rows() {
  namespace bybit = zt_exchanges::bybit::ws::private_;
  namespace okx = zt_exchanges::okx::ws::private_;
  namespace binance = zt_exchanges::binance::futures_stream;
  static const std::vector<PushRow> kRows = {
      {"bybit", "Bybit position push", "ws_position.json", "data", "size",
       [](const std::string& frame, const zt_exchanges::common::Unconverted& skipped) -> std::optional<std::size_t> {
         auto read = bybit::read_position_frame(Frame::text(frame), bybit::Market::Linear);
         if (!read) return std::nullopt;
         const auto positions = skipped.read(std::move(read->data));
         for (const auto& position : positions) EXPECT_TRUE(std::isfinite(position.size));
         return positions.size();
       }},
      // A coin of the wallet's account: the account is delivered with its other coins.
      {"bybit", "Bybit wallet push", "ws_wallet.json", "data.coin", "walletBalance",
       [](const std::string& frame, const zt_exchanges::common::Unconverted& skipped) -> std::optional<std::size_t> {
         auto read = bybit::read_wallet_frame(Frame::text(frame));
         if (!read || read->data.read.empty()) return std::nullopt;
         EXPECT_TRUE(read->data.unread.empty());
         const auto coins = skipped.read(std::move(read->data.read.front().coin));
         for (const auto& coin : coins) EXPECT_TRUE(!coin.wallet_balance || std::isfinite(*coin.wallet_balance));
         return coins.size();
       }},
      {"okx", "OKX position push", "ws_positions_swap.json", "data", "pos",
       [](const std::string& frame, const zt_exchanges::common::Unconverted& skipped) -> std::optional<std::size_t> {
         auto read = okx::read_swap_frame(Frame::text(frame));
         if (!read) return std::nullopt;
         const auto positions = skipped.read(std::move(read->data));
         for (const auto& position : positions) EXPECT_TRUE(std::isfinite(position.pos_qty));
         return positions.size();
       }},
      {"binance", "Binance account update", "ws_account_update.json", "a.P", "pa",
       [](const std::string& frame, const zt_exchanges::common::Unconverted& skipped) -> std::optional<std::size_t> {
         auto read = binance::read_positions(Frame::text(frame), skipped, skipped);
         if (!read) return std::nullopt;
         for (const auto& position : *read) EXPECT_TRUE(std::isfinite(position.position_amount));
         return read->size();
       }},
  };
  return kRows;
}

TEST(VenueNumbersTable, AFigureThatIsNoFiniteDecimalIsLeftOutOfItsPushWithOneWarning) {
  for (const PushRow& row : push_rows()) {
    SCOPED_TRACE(std::string{row.what} + " " + std::string{row.field});
    const std::string fixture = zt_testing::load_fixture("exchanges", row.venue, row.fixture);
    const zt_exchanges::common::Unconverted quiet{"venue_numbers_table_test", "record"};
    const auto all = row.read(with_field(fixture, row.records, row.field, "\"1\""), quiet);
    ASSERT_TRUE(all.has_value());
    for (const std::string& text : kNoNumbers) {
      SCOPED_TRACE(text.substr(0, 20));
      zt_core::log::ScopedCapture capture{"venue_numbers_table_test", zt_core::log::Level::Warn};
      const zt_exchanges::common::Unconverted skipped{"venue_numbers_table_test", "record"};
      const auto got = row.read(with_field(fixture, row.records, row.field, '"' + text + '"'), skipped);
      ASSERT_TRUE(got.has_value()) << "the rest of the push was lost";
      EXPECT_EQ(*got, *all - 1);
      // One record's warning, told again where the walk is made twice (a walk by page number whose pages tell
      // no total is checked against a second).
      auto texts = capture.sink().texts();
      texts.erase(std::unique(texts.begin(), texts.end()), texts.end());
      ASSERT_EQ(texts.size(), 1u) << testing::PrintToString(texts);
      EXPECT_NE(texts[0].find("left out: record 0 (field `" + std::string{row.field} + "`): " + refusal_of(text)),
                std::string::npos)
          << texts[0];
    }
  }
}

}  // namespace
}  // namespace venue_numbers_table_test
