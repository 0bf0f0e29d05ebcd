// The KuCoin reply records: the envelope every KuCoin list is read with (one table of whole texts), the symbol
// record and its conversion, and the records whose readers differ from the plain rules.
#include "zt_exchanges/kucoin/spot/rest/models.hpp"

#include <gtest/gtest.h>

#include "kucoin/fake_kucoin.hpp"

namespace kucoin_spot_test {
namespace {

namespace km = zt_exchanges::kucoin::spot::rest::models;
using zt_core::domain::exchanges::entities::Exchange;

// "ok <code> <size>" or the reader's error text.
std::string read_envelope(std::string_view text) {
  auto r = zt_core::json::from_str<km::Response<std::vector<km::SymbolInfoResult>>>(text);
  if (!r) return r.error().to_string();
  return "ok " + std::to_string(r->ret_code) + " " + std::to_string(r->result.size());
}

TEST(KucoinEnvelope, ReadsEveryListEnvelopeOfTheTable) {
  struct Case {
    std::string_view text;
    std::string_view outcome;  // the start of what read_envelope gives
  };
  const Case cases[] = {
      {R"({"code":"200000","data":[]})", "ok 200000 0"},
      {R"({"ret_code":200000,"result":[]})", "ok 200000 0"},
      {R"({"code":"INF","data":[]})", "ok 9223372036854775807 0"},
      {R"({"code":"200000","msg":"skipped","data":[]} )", "ok 200000 0"},
      {R"(["200000",[]])", "ok 200000 0"},
      {R"({"code":"200000","ret_code":"1","data":[]})", "duplicate field `ret_code`"},
      {R"({"data":[],"result":[]})", "duplicate field `result`"},
      {R"({"code":"","data":[]})", "cannot parse integer from empty string"},
      {R"({"code":" 200000","data":[]})", "invalid digit found in string"},
      {R"({"code":200000.0,"data":[]})", "data did not match any variant of untagged enum StringOrI64"},
      {R"({"code":"200000"})", "missing field `result`"},
      {R"({})", "missing field `ret_code`"},
      {R"({"Code":"200000","Data":[]})", "missing field `ret_code`"},
      {R"({"code":"200000","data":null})", "invalid type: null"},
      {R"({"code":"200000","data":[]}x)", "trailing characters"},
      {R"(["200000"])", "invalid length 1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_TRUE(read_envelope(c.text).starts_with(c.outcome)) << read_envelope(c.text);
  }
}

TEST(KucoinSymbol, ReadsBothSpellingsAndConvertsByItsCurrencies) {
  auto list = zt_core::json::from_str<km::Response<std::vector<km::SymbolInfoResult>>>(fixture("http_get_api_v2_symbols.json"));
  ASSERT_TRUE(list.has_value()) << list.error().to_string();
  ASSERT_EQ(list->result.size(), 2u);
  EXPECT_EQ(list->result[0].min_funds, "0.1");
  EXPECT_EQ(list->result[1].min_funds, std::nullopt);

  km::SymbolInfoResult record = list->result[0];
  record.base_currency = "XBT";
  record.base_increment = 0.0001;
  record.price_increment = 0.01;
  record.enable_trading = false;  // converted all the same
  auto unified = km::symbol_into_unified(record, Exchange::KucoinSpot);
  ASSERT_TRUE(unified.has_value());
  EXPECT_EQ(unified->first, "XBT-USDT");
  EXPECT_EQ(unified->second.qty_step, 0.0001);
  EXPECT_EQ(unified->second.tick_size, 0.01);
  EXPECT_EQ(unified->second.tick_size, 0.01);
  EXPECT_EQ(unified->second.min_qty, 0.00001);
  EXPECT_EQ(unified->second.max_qty, 10000000000.0);
  EXPECT_EQ(unified->second.min_amount, 0.1);
  EXPECT_EQ(unified->second.max_amount, 99999999.0);
  EXPECT_EQ(unified->second.exchange, Exchange::KucoinSpot);

  const std::string element = R"({"symbol":"A-B","name":"A-B","baseCurrency":"A","quoteCurrency":"B","market":"M",
    "baseMinSize":"1","quoteMinSize":"1","baseMaxSize":"1","quoteMaxSize":"1","baseIncrement":"1",
    "quoteIncrement":"1","priceIncrement":"1","feeCurrency":"B","enableTrading":true,"isMarginEnabled":false,)";
  const auto read = [&](std::string tail) {
    auto r = zt_core::json::from_str<km::SymbolInfoResult>(element + tail);
    return r ? std::string{"ok"} : r.error().to_string();
  };
  EXPECT_EQ(read(R"("priceLimitRate":"0.1"})"), "ok");
  EXPECT_NE(read(R"("priceLimitRate":0.1})"), "ok");
  EXPECT_TRUE(read(R"("priceLimitRate":"0.1","base_increment":"1"})").starts_with("duplicate field `base_increment`"));

  record.price_increment = std::numeric_limits<double>::infinity();
  EXPECT_FALSE(km::symbol_into_unified(record, Exchange::KucoinSpot).has_value());
}

TEST(KucoinRecords, ReadTheirOwnFieldRules) {
  // The placement reply: "borrowSize" is lenient, and written back as plain decimal text.
  auto created = zt_core::json::from_str<km::Response<km::CreateOrderResult>>(fixture("http_post_api_v1_margin_order.json"));
  ASSERT_TRUE(created.has_value());
  EXPECT_EQ(zt_core::json::to_string(created->result),
            R"({"order_id":"5bd6e9286d99522a52e458df","borrow_size":"10.2","loan_apply_id":"600656d9a33ac90009de4f6f"})");
  EXPECT_FALSE(zt_core::json::from_str<km::CreateOrderResult>(R"({"orderId":"x","borrowSize":"abc"})").has_value());

  // A book level is two number texts.
  auto book = zt_core::json::from_str<km::Resp<km::OrderBookSnapshot>>(fixture("http_get_api_v3_market_orderbook_level2.json"));
  ASSERT_TRUE(book.has_value()) << book.error().to_string();
  EXPECT_EQ(book->result.sequence, 3262786978u);
  EXPECT_EQ(book->result.bids.at(1).price, 6500.11);
  EXPECT_FALSE(zt_core::json::from_str<km::Level>(R"([6500.1,"1"])").has_value());
  EXPECT_FALSE(zt_core::json::from_str<km::Level>(R"(["6500.1"])").has_value());

  // A batch answer reads as KuCoin's "Place Bulk Orders" documents it (its list under "data"."data", null for an
  // unset text, booleans for the flags, a number for "cancelAfter") and as the bare list of the older fixture.
  auto documented = zt_core::json::from_str<km::Response<km::CreateBatchOrderReply>>(
      fixture("http_post_api_v1_orders_multi_documented.json"));
  ASSERT_TRUE(documented.has_value()) << documented.error().to_string();
  ASSERT_EQ(documented->result.list.size(), 2u);
  EXPECT_EQ(documented->result.list[0].post_only, "false");
  EXPECT_EQ(documented->result.list[0].cancel_after, "0");
  EXPECT_EQ(documented->result.list[0].fail_msg, "");
  EXPECT_EQ(documented->result.list[1].client_order_id, "oid-2");
  auto bare =
      zt_core::json::from_str<km::Response<km::CreateBatchOrderReply>>(fixture("http_post_api_v1_orders_multi.json"));
  ASSERT_TRUE(bare.has_value()) << bare.error().to_string();
  EXPECT_EQ(bare->result.list.at(1).fail_msg, "Balance insufficient!");
  // What is neither a text nor one of those still fails the whole reply.
  std::string odd = fixture("http_post_api_v1_orders_multi.json");
  odd.replace(odd.find(R"("postOnly": "false")"), 19, R"("postOnly": [])");
  EXPECT_FALSE(zt_core::json::from_str<km::Response<km::CreateBatchOrderReply>>(odd).has_value());
}

}  // namespace
}  // namespace kucoin_spot_test
