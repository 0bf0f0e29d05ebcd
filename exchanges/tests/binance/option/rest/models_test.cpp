// Binance options reply records: the order records' own keys and required fields, the cached instrument list
// read back unchanged, the position side and size rules, the account's optional positions and the instrument
// conversion's refusals.
#include <gtest/gtest.h>

#include <cmath>

#include "binance/option/fake_binance_option.hpp"

namespace binance_option_test {
namespace {

using zt_testing::replaced;

using namespace zt_core::domain::exchanges::entities;
namespace models = zt_exchanges::binance::option::rest::models;

// The text with the key `member` renamed to one no field reads.
std::string without(std::string text, std::string_view member) {
  text.replace(text.find(member), member.size(), R"("unread")");
  return text;
}

TEST(BinanceOptionModels, OrderRecordsReadTheirOwnFields) {
  const std::string placed = fixture("http_post_eapi_v1_order_option.json");
  const std::string cancelled = fixture("http_delete_eapi_v1_order_option.json");
  auto order = zt_core::json::from_str<models::CreateOrderResult>(cancelled);  // "source" is skipped
  ASSERT_TRUE(order.has_value()) << order.error().to_string();
  EXPECT_EQ(order->order_id, 4611875134427365377u);
  const struct {
    std::string text;
    bool create;
    std::string error;
  } cases[] = {
      // Past the id, symbol, price, quantity, side and type, a field the engine does not read may be absent.
      {without(placed, R"("symbol")"), true, "missing field `symbol`"},
      {without(cancelled, R"("source")"), false, "missing field `source`"},
      {placed.substr(0, placed.rfind('}')) + R"(,"time_in_force":"GTC"})", true, "duplicate field `time_in_force`"},
      {replaced(placed, R"("executedQty": "0")", R"("executedQty": 0)"), true, "invalid type"},
      {replaced(placed, R"("reduceOnly": false)", R"("reduceOnly": "false")"), true, "invalid type"},
      {placed + "x", true, "trailing characters"},
  };
  for (const auto& c : cases) {
    const std::string error = c.create ? zt_core::json::from_str<models::CreateOrderResult>(c.text).error().to_string()
                                       : zt_core::json::from_str<models::CancelOrderResult>(c.text).error().to_string();
    EXPECT_NE(error.find(c.error), std::string::npos) << error;
  }
  auto spare = zt_core::json::from_str<models::CreateOrderResult>(without(placed, R"("mmp")"));
  ASSERT_TRUE(spare.has_value()) << spare.error().to_string();
  EXPECT_FALSE(spare->mmp);
  std::string lenient = placed;
  lenient.replace(lenient.find(R"("price": "100")"), 14, R"("price": "1,234.5")");
  EXPECT_EQ(zt_core::json::from_str<models::CreateOrderResult>(lenient)->price, 1234.5);
  auto open = zt_core::json::from_str<std::vector<models::GetOrderResult>>("[]\n");
  ASSERT_TRUE(open.has_value());
  EXPECT_TRUE(open->empty());
}

TEST(BinanceOptionModels, TheCachedListReadsBackUnchanged) {
  auto info = zt_core::json::from_str<models::SymbolInfoResult>(fixture(kExchangeInfo));
  ASSERT_TRUE(info.has_value()) << info.error().to_string();
  info->option_symbols.read.at(0).max_qty = 1e7;
  const std::string text = zt_core::json::to_string(*info);
  EXPECT_EQ(text.find("optionSymbols"), std::string::npos);  // snake-case keys only
  EXPECT_NE(text.find(R"("strike_price":"60000")"), std::string::npos) << text;
  auto back = zt_core::json::from_str<models::SymbolInfoResult>(text);
  ASSERT_TRUE(back.has_value()) << back.error().to_string();
  EXPECT_EQ(*back, *info);

  std::string twice = fixture(kExchangeInfo);
  twice.insert(twice.find('{') + 1, R"("server_time":1,)");
  EXPECT_FALSE(zt_core::json::from_str<models::SymbolInfoResult>(twice).has_value());
}

TEST(BinanceOptionModels, InstrumentsThatDoNotConvertFailTheList) {
  auto info = *zt_core::json::from_str<models::SymbolInfoResult>(fixture(kExchangeInfo));
  const struct {
    std::string symbol;
    std::string error;
  } cases[] = {
      {"BTC-240329--C", "cannot parse float from empty string"},
      {"BTC-240329-abc-C", "invalid float literal"},
      {"BTC-240329-60000-C-X", "Failed to extract option info from symbol BTC-240329-60000-C-X"},
      {"BTC", "Failed to extract option info from symbol BTC"},
  };
  for (const auto& c : cases) {
    auto changed = info;
    changed.option_symbols.read.at(1).symbol = c.symbol;
    EXPECT_EQ(models::into_unified(changed).error().message(), c.error);
  }
  auto no_lot = info;
  no_lot.option_symbols.read.at(1).filters.pop_back();
  EXPECT_EQ(models::into_unified(no_lot).error().message(), "Unable to find 'minQty' in SymbolFilters");
}

TEST(BinanceOptionModels, PositionSideAndSize) {
  auto info = *zt_core::json::from_str<models::SymbolInfoResult>(fixture(kExchangeInfo));
  const auto symbols = *models::into_unified(info);
  models::PositionRisk record;
  record.symbol = "BTC-240329-60000-C";
  record.entry_price = 2;
  record.position_cost = -150.5;
  record.time = 1711670400123;
  const struct {
    models::EventPositionSide side;
    double quantity;
    std::optional<PositionSide> expected;
  } cases[] = {
      {models::EventPositionSide::Long, 0, PositionSide::Closed},
      {models::EventPositionSide::Long, -3, PositionSide::HedgeLong},
      {models::EventPositionSide::Short, 3, PositionSide::HedgeShort},
      {models::EventPositionSide::Both, -3, PositionSide::OneWayShort},
      {models::EventPositionSide::Both, 3, PositionSide::OneWayLong},
      {models::EventPositionSide::Both, std::nan(""), std::nullopt},
  };
  for (const auto& c : cases) {
    record.position_side = c.side;
    record.quantity = c.quantity;
    auto position = record.into_unified(Exchange::BinanceOption, symbols);
    if (!c.expected) {
      EXPECT_EQ(position.error().message(), "Unable to determine position side");
      continue;
    }
    ASSERT_TRUE(position.has_value()) << position.error().message();
    EXPECT_EQ(position->position_side, *c.expected);
    // The contracts held, not the position's cost: an order closing it takes that many.
    EXPECT_EQ(position->quantity, std::abs(c.quantity));
    EXPECT_EQ(position->value, 2 * std::abs(c.quantity));
  }
  record.symbol = "btc-240329-60000-c";
  EXPECT_EQ(record.into_unified(Exchange::BinanceOption, symbols).error().message(),
            "Symbol btc-240329-60000-c not found");

  std::string both = fixture("http_get_eapi_v1_position_option.json");
  both.insert(both.find(R"("unrealizedPNL")"), R"("unrealizedProfit":"1",)");
  EXPECT_FALSE(zt_core::json::from_str<std::vector<models::PositionRisk>>(both).has_value());
  std::string number = fixture("http_get_eapi_v1_position_option.json");
  number.replace(number.find(R"("entryPrice": "2")"), 17, R"("entryPrice": 2)");
  EXPECT_FALSE(zt_core::json::from_str<std::vector<models::PositionRisk>>(number).has_value());
}

// Binance's "Option Position Information" example (its symbol one of the fixture's instruments): 0.1 contracts
// short that cost 1000 USDT, and no "time".
TEST(BinanceOptionModels, TheDocumentedPositionCountsContracts) {
  auto info = *zt_core::json::from_str<models::SymbolInfoResult>(fixture(kExchangeInfo));
  const auto symbols = *models::into_unified(info);
  auto records =
      zt_core::json::from_str<std::vector<models::PositionRisk>>(fixture("http_get_eapi_v1_position_option_documented.json"));
  ASSERT_TRUE(records.has_value()) << records.error().to_string();
  ASSERT_EQ(records->size(), 1u);
  auto position = records->front().into_unified(Exchange::BinanceOption, symbols);
  ASSERT_TRUE(position.has_value()) << position.error().message();
  EXPECT_EQ(position->quantity, 0.1);
  EXPECT_EQ(position->value, 100);
  EXPECT_EQ(position->entry_price, 1000);
  EXPECT_EQ(position->position_side, PositionSide::HedgeShort);
  EXPECT_FALSE(position->updated_time.has_value());
}

TEST(BinanceOptionModels, TheAccountsPositionsAreOptionalButChecked) {
  const std::string account = fixture("http_get_eapi_v2_account_option.json");
  const std::string with_null = account.substr(0, account.rfind('}')) + R"(,"positions":null})";
  const std::string with_bad = account.substr(0, account.rfind('}')) + R"(,"positions":[{"symbol":"x"}]})";
  EXPECT_TRUE(zt_core::json::from_str<models::GetBalanceResult>(account).has_value());
  EXPECT_TRUE(zt_core::json::from_str<models::GetBalanceResult>(with_null).has_value());
  EXPECT_FALSE(zt_core::json::from_str<models::GetBalanceResult>(with_bad).has_value());
  std::string totals = account;
  totals.replace(totals.find(R"("totalWalletBalance": "1234.5")"), 29, R"("totalWalletBalance": 1234.5)");
  EXPECT_FALSE(zt_core::json::from_str<models::GetBalanceResult>(totals).has_value());
}

}  // namespace
}  // namespace binance_option_test
