// The OKX option records: the instrument record's two spellings, its cached text read back and its reader's
// refusals, the conversion to unified option information, and the option instrument id of a request.
#include "support/unread.hpp"
#include "zt_exchanges/okx/option/rest/models.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "okx/fake_okx.hpp"
#include "zt_core/json/write.hpp"
#include "zt_core/utils/time.hpp"

namespace okx_option_test {
namespace {

using okx_test::fixture;
using okx_test::read_error;
using zt_exchanges::okx::option::rest::models::into_unified;
using zt_exchanges::okx::option::rest::models::option_instrument_id;
using zt_exchanges::okx::option::rest::models::SymbolInfoResult;
namespace entities = zt_core::domain::exchanges::entities;
using entities::Exchange;
using entities::OptionType;
using List = zt_exchanges::okx::models::InstrumentList<SymbolInfoResult>;

constexpr std::string_view kBtcFixture = "http_get_public_instruments_option_btc.json";

bool contains(const std::string& text, std::string_view part) { return text.find(part) != std::string::npos; }

std::string edited(std::string text, std::string_view from, std::string_view to) {
  text.replace(text.find(from), from.size(), to);
  return text;
}

List btc_list() {
  auto list = zt_core::json::from_str<List>(fixture(kBtcFixture));
  if (!list) throw std::runtime_error(list.error().to_string());
  return *list;
}

TEST(OkxOptionModels, InstrumentRecordReadsEitherKeyAndWritesBackEqual) {
  const List list = btc_list();
  ASSERT_EQ(list.result.read.size(), 2u);
  const SymbolInfoResult& call = list.result.read[0];
  EXPECT_EQ(call.instrument_id, "BTC-USD-240329-50000-C");
  EXPECT_EQ(call.contract_multiplier, 0.1);
  EXPECT_EQ(call.strike_price, 50000.0);
  EXPECT_EQ(call.expiry_time, 1711699200000u);
  EXPECT_EQ(call.tick_size, 0.0005);
  EXPECT_EQ(list.result.read[1].strike_price, 48000.0);  // "48,000"

  // The cache holds the written form, under the field names, and reads it back into an equal list.
  const std::string text = zt_core::json::to_string(list);
  EXPECT_TRUE(text.starts_with(R"({"ret_code":"0","ret_msg":"","result":[{"instrument_type":"OPTION",)")) << text;
  EXPECT_TRUE(contains(text, R"("contract_multiplier":"0.1")")) << text;
  EXPECT_TRUE(contains(text, R"("strike_price":"50000","listing_time":"1703836800000","expiry_time":"1711699200000")"))
      << text;
  auto back = zt_core::json::from_str<List>(text);
  ASSERT_TRUE(back) << back.error().to_string();
  EXPECT_EQ(*back, list);

  const std::string btc = fixture(kBtcFixture);
  struct Case {
    std::string name;
    std::string text;
    std::string error;
  };
  const Case cases[] = {
      {"expiry as a number", edited(btc, R"("expTime": "1711699200000")", R"("expTime": 1711699200000)"),
       "invalid type"},
      {"negative expiry", edited(btc, R"("expTime": "1711699200000")", R"("expTime": "-1")"), "invalid digit"},
      {"empty strike", edited(btc, R"("stk": "50000")", R"("stk": "")"), "float"},
      {"no stop limit", edited(btc, R"("maxStopSz": "500",)", ""), "missing field `max_stop_size`"},
      {"both id keys", edited(btc, R"("instId": )", R"("instrument_id": "x", "instId": )"),
       "duplicate field `instrument_id`"},
      {"null leverage", edited(btc, R"("lever": "")", R"("lever": null)"), "invalid type: null"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string got = unread_support::unread_error<List>(c.text, [](const List& l) { return l.result; });
    EXPECT_TRUE(contains(got, c.error)) << got;
  }
}

TEST(OkxOptionModels, ConvertsInstrumentsToUnifiedOptionInformation) {
  auto unified = into_unified(btc_list(), Exchange::OkxOption);
  ASSERT_TRUE(unified) << unified.error().message();
  ASSERT_EQ(unified->size(), 2u);
  const entities::UnifiedSymbolInfo& call = unified->at("BTC-USD-240329-50000-C");
  EXPECT_EQ(call.symbol, (entities::CurrencyPair{"BTC", "USD"}));
  EXPECT_EQ(call.qty_step, 0.1);
  EXPECT_EQ(call.exchange, Exchange::OkxOption);
  EXPECT_EQ(call.tick_size, 0.0005);
  EXPECT_EQ(call.max_qty, 1000.0);  // maxLmtSz contracts; maxMktSz those of a market order
  EXPECT_EQ(call.max_market_qty, 50.0);
  EXPECT_EQ(call.min_qty, 0.1);
  EXPECT_EQ(call.max_amount, std::numeric_limits<double>::max());
  EXPECT_EQ(call.min_amount, 0.0);
  EXPECT_EQ(call.quanto_multiplier, 0.1);
  ASSERT_TRUE(call.option_info);
  EXPECT_EQ(call.option_info->price, 50000.0);
  EXPECT_EQ(call.option_info->settle_coin, "BTC");
  EXPECT_EQ(call.option_info->option_type, OptionType::Call);
  EXPECT_EQ(call.option_info->delivery_time, *zt_core::utils::time::get_datetime_from_millis(1711699200000));
  // A suspended instrument is listed like any other.
  EXPECT_EQ(unified->at("BTC-USD-240329-48000-P").option_info->option_type, OptionType::Put);

  const std::pair<std::string, OptionType> types[] = {
      {"c", OptionType::Call}, {"C", OptionType::Call}, {"P", OptionType::Put}, {"", OptionType::Put},
      {"call", OptionType::Put}};
  for (const auto& [text, want] : types) {
    List list = btc_list();
    list.result.read.resize(1);
    list.result.read[0].option_type = text;
    auto one = into_unified(list, Exchange::OkxOption);
    ASSERT_TRUE(one);
    EXPECT_EQ(one->begin()->second.option_info->option_type, want) << text;
  }

  // The lot is "lotSz" contracts of "ctMult" coins, not the multiplier's last place: lots of 2 contracts of 0.1
  // BTC are 0.2 BTC, and contracts of 0.25 coin are lots of 0.25.
  List lots = btc_list();
  lots.result.read.resize(1);
  lots.result.read[0].lot_size = 2;
  EXPECT_EQ(into_unified(lots, Exchange::OkxOption)->begin()->second.qty_step, 0.2);
  lots.result.read[0].lot_size = 1;
  lots.result.read[0].contract_multiplier = 0.25;
  EXPECT_EQ(into_unified(lots, Exchange::OkxOption)->begin()->second.qty_step, 0.25);

  // Of two records with one id the later stays.
  List twice = btc_list();
  twice.result.read[1].instrument_id = twice.result.read[0].instrument_id;
  EXPECT_EQ(into_unified(twice, Exchange::OkxOption)->at("BTC-USD-240329-50000-C").option_info->price, 48000.0);
  EXPECT_TRUE(into_unified(List{}, Exchange::OkxOption)->empty());

  // Records no unified record can stand for fail the whole list, naming what is wrong.
  struct Refused {
    std::string name;
    void (*edit)(SymbolInfoResult&);
    std::string message;
  };
  const Refused refused[] = {
      {"underlying", [](SymbolInfoResult& r) { r.underlying = "BTCUSD"; }, "Invalid symbol: BTCUSD"},
      {"multiplier", [](SymbolInfoResult& r) { r.contract_multiplier = std::numeric_limits<double>::infinity(); },
       "The contract multiplier of BTC-USD-240329-48000-P has no decimal places"},
      {"tick size", [](SymbolInfoResult& r) { r.tick_size = std::numeric_limits<double>::infinity(); },
       "The tick size of BTC-USD-240329-48000-P has no decimal places"},
      {"no lot", [](SymbolInfoResult& r) { r.lot_size = 0; }, "The lot size of BTC-USD-240329-48000-P has no quantity"},
      {"expiry", [](SymbolInfoResult& r) { r.expiry_time = std::numeric_limits<std::uint64_t>::max(); },
       "The expiry time of BTC-USD-240329-48000-P is not a date"},
      {"expiry beyond the date range", [](SymbolInfoResult& r) { r.expiry_time = 9'000'000'000'000'000ull; },
       "The expiry time of BTC-USD-240329-48000-P is not a date"},
  };
  for (const Refused& r : refused) {
    SCOPED_TRACE(r.name);
    List list = btc_list();
    r.edit(list.result.read[1]);
    auto result = into_unified(list, Exchange::OkxOption);
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().message().starts_with(r.message)) << result.error().message();
  }
}

TEST(OkxOptionModels, NamesTheOptionOfARequest) {
  const entities::CurrencyPair btc{"BTC", "USD"};
  struct Case {
    entities::ExtraParams extra;
    std::string id;
  };
  const Case cases[] = {
      {{{"option_price", "50000"}, {"option_delivery_date", "1711699200000"}, {"option_type", "call"}},
       "BTC-USD-240329-50000-C"},
      {{{"option_price", "50000"}, {"option_delivery_date", "1711699200000"}, {"option_type", "PUT"}},
       "BTC-USD-240329-50000-P"},
      {{{"option_type", "C"}}, "BTC-USD---C"},
      {{{"option_type", "CALL"}}, "BTC-USD---C"},
      {{{"option_type", "x"}}, "BTC-USD---P"},
      {{{"option_type", ""}}, "BTC-USD---P"},
      {{{"option_price", "50000.0"}}, "BTC-USD--50000.0-"},
      // The date is the UTC one: a millisecond before midnight is still the 28th.
      {{{"option_delivery_date", "1711670399999"}}, "BTC-USD-240328--"},
      {{}, "BTC-USD---"},
  };
  for (const Case& c : cases) {
    auto id = option_instrument_id(btc, c.extra);
    ASSERT_TRUE(id) << c.id << ": " << id.error().message();
    EXPECT_EQ(*id, c.id);
  }
  EXPECT_EQ(*option_instrument_id(btc, std::nullopt), "BTC-USD---");
  for (std::string_view bad : {"abc", "1.5e12", "99999999999999999999"}) {
    auto id = option_instrument_id(btc, entities::ExtraParams{{"option_delivery_date", std::string{bad}}});
    ASSERT_FALSE(id) << bad;
    EXPECT_TRUE(id.error().message().starts_with("Invalid option_delivery_date \"" + std::string{bad} + "\""))
        << id.error().message();
  }
}

}  // namespace
}  // namespace okx_option_test
