// The Gate.io BTC-settled futures records where they differ from the USDT-settled ones: the contract's unified
// rules (no multiplier, sizes in contracts), the place reply with a float "left", the orders' exchange and
// reduce-only flag, and the futures account record.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "gateio/fake_gateio.hpp"
#include "zt_core/json/read.hpp"
#include "zt_core/json/write.hpp"
#include "zt_exchanges/gateio/inverse/rest/models.hpp"

namespace gateio_inverse_test {
namespace {

using namespace zt_exchanges::gateio::inverse::rest::models;
using gateio_test::fixture;
using namespace zt_core::domain::exchanges::entities;
namespace json = zt_core::json;

std::string with(std::string text, std::string_view from, std::string_view to) {
  const auto at = text.find(from);
  if (at == std::string::npos) throw std::invalid_argument(std::string{from});
  return text.replace(at, from.size(), to);
}

template <class T>
std::string read_error(const std::string& text) {
  auto r = json::from_str<T>(text);
  return r ? std::string{"ok"} : r.error().to_string();
}

SymbolInfoResult contract(std::string name, double multiplier, double price_round) {
  auto record = json::from_str<SymbolInfoResult>(fixture("http_get_api_v4_futures_btc_contracts_btc_usd.json"));
  if (!record) throw std::runtime_error(record.error().to_string());
  record->name = std::move(name);
  record->quanto_multiplier = multiplier;
  record->order_price_round = price_round;
  return *record;
}

TEST(GateIoInverseModels, ContractConvertsWithSizesInContracts) {
  auto btc = into_unified(contract("BTC_USD", 0.0, 0.1));
  ASSERT_TRUE(btc.has_value()) << btc.error().message();
  EXPECT_EQ(btc->symbol, CurrencyPair::make("BTC", "USD"));
  EXPECT_EQ(btc->exchange, Exchange::GateIoInverse);
  EXPECT_EQ(btc->tick_size, 0.1);  // "order_price_round", whatever the base
  EXPECT_EQ(btc->qty_step, 1.0);
  EXPECT_EQ(btc->quanto_multiplier, 1.0);
  EXPECT_EQ(btc->min_qty, 1.0);
  EXPECT_EQ(btc->min_amount, 0.0);
  EXPECT_EQ(btc->max_qty, 1000000.0);  // not scaled by the multiplier
  EXPECT_EQ(btc->max_amount, std::numeric_limits<double>::max());
  EXPECT_EQ(btc->option_info, std::nullopt);

  struct Case {
    std::string name;
    double multiplier, price_round;
    std::string want;  // base/quote tick lot multiplier, or the error
  };
  const double inf = std::numeric_limits<double>::infinity();
  const Case cases[] = {
      {"Btc_USD", 0.0, 0.1, "Btc/USD 0.1 1 1"},
      {"ETH_USD", 0.0, 0.05, "ETH/USD 0.05 1 1"},
      {"ETH_USD", 0.0001, 0.05, "ETH/USD 0.05 0.0001 0.0001"},
      {"ETH_USD", -2.0, 0.05, "ETH/USD 0.05 1 1"},
      {"_USD", 1.0, 1.0, "/USD 1 1 1"},
      {"BTC_USD_20240628", 0.0, 0.5, "BTC/USD 0.5 1 1"},
      {"BTCUSD", 0.0, 0.1, "!unable to find quote in symbol"},
      {"", 0.0, 0.1, "!unable to find quote in symbol"},
      {"ETH_USD", inf, 0.05, "!the quanto_multiplier inf has no decimal places"},
      {"ETH_USD", std::nan(""), 0.05, "!the quanto_multiplier NaN has no decimal places"},
      {"ETH_USD", 1.0, inf, "!the order_price_round inf has no decimal places"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name + " " + std::to_string(c.multiplier));
    auto info = into_unified(contract(c.name, c.multiplier, c.price_round));
    if (!info) {
      EXPECT_EQ("!" + info.error().message(), c.want);
      continue;
    }
    EXPECT_EQ(info->symbol.base + "/" + info->symbol.quote + " " + zt_core::text::display_float(info->tick_size) + " " +
                  zt_core::text::display_float(info->qty_step) + " " +
                  zt_core::text::display_float(*info->quanto_multiplier),
              c.want);
  }
}

TEST(GateIoInverseModels, PlaceReplyReadsAFloatLeftAndWritesItsStateAsOrderStatus) {
  const std::string reply = fixture("http_post_api_v4_futures_btc_orders.json");
  auto created = json::from_str<CreateOrderResult>(reply);
  ASSERT_TRUE(created.has_value()) << created.error().to_string();
  EXPECT_EQ(created->left, 24.5);
  EXPECT_EQ(created->iceberg, 300U);
  EXPECT_EQ(created->order_status, "open");
  EXPECT_NE(json::to_string(json::to_value(*created)).find(R"("order_status":"open")"), std::string::npos);

  EXPECT_TRUE(read_error<CreateOrderResult>(with(reply, R"("status": "open")",
                                                 R"("status": "open", "order_status": "open")"))
                  .find("duplicate field") != std::string::npos);
  // Gate.io's current replies write the contract counts as strings.
  EXPECT_EQ(json::from_str<CreateOrderResult>(with(reply, R"("left": 24.5)", R"("left": "24.5")"))->left, 24.5);
  EXPECT_TRUE(read_error<CreateOrderResult>("[1, 2]").find("struct CreateOrderResult with 23 elements") !=
              std::string::npos)
      << read_error<CreateOrderResult>("[1, 2]");
}

TEST(GateIoInverseModels, OrdersConvertToTheGivenExchange) {
  auto cancel = json::from_str<CancelOrderResult>(fixture("http_delete_api_v4_futures_btc_orders_id.json"));
  ASSERT_TRUE(cancel.has_value()) << cancel.error().to_string();
  cancel->reduce_only = std::nullopt;
  const zt_exchanges::common::SymbolInfoMap symbols{{"BTC_USD", *into_unified(contract("BTC_USD", 0.0, 0.1))}};
  auto order = into_unified(*cancel, Exchange::GateIoInverse, symbols);
  ASSERT_TRUE(order.has_value()) << order.error().message();
  EXPECT_EQ(order->exchange, Exchange::GateIoInverse);
  EXPECT_EQ(order->is_reduce_only, true);  // "is_reduce_only", whatever "reduce_only" says
  EXPECT_EQ(order->symbol, "BTC_USD");
  EXPECT_EQ(order->quantity, 3.0);

  cancel->size = 0;  // a close order
  auto close = into_unified(*cancel, Exchange::GateIoInverse, symbols);
  ASSERT_TRUE(close.has_value());
  EXPECT_EQ(close->side, std::nullopt);
  // The lookup comes first: a close order of an unknown contract fails.
  EXPECT_EQ(into_unified(*cancel, Exchange::GateIoInverse, {}).error().message(),
            "Cannot find symbol info for BTC_USD in exchange gate_io_inverse");
}

// The account reads by its currency, total, available amount and margins, each a JSON number or numeric text; a
// field the engine does not read never fails it, in whatever form it comes ("user": "6333333", as recorded).
TEST(GateIoInverseModels, FuturesAccountReads) {
  const std::string account = fixture("http_get_api_v4_futures_btc_accounts.json");
  auto read = json::from_str<BalanceResultResponse>(account);
  ASSERT_TRUE(read.has_value()) << read.error().to_string();
  EXPECT_EQ(read->currency, "BTC");
  EXPECT_EQ(read->history.fund, -0.0359);

  EXPECT_EQ(json::from_str<BalanceResultResponse>(with(account, R"("user": 1666)", R"("user": 18446744073709551616)"))
                ->user,
            static_cast<unsigned __int128>(std::numeric_limits<std::uint64_t>::max()) + 1);
  EXPECT_EQ(json::from_str<BalanceResultResponse>(with(account, R"("total": "1.2345")", R"("total": "1,234.5")"))
                ->total,
            1234.5);
  EXPECT_NE(read_error<BalanceResultResponse>(with(account, R"("available": "1.1958")", R"("available": "INF")"))
                .find(R"(field `available` holds string "INF", not a number)"),
            std::string::npos);
  EXPECT_EQ(json::from_str<BalanceResultResponse>(with(account, R"("total": "1.2345")", R"("total": 1.2345)"))->total,
            1.2345);

  const auto recorded = json::from_str<BalanceResultResponse>(fixture("http_get_api_v4_futures_btc_accounts_recorded.json"));
  ASSERT_TRUE(recorded.has_value()) << recorded.error().to_string();
  EXPECT_EQ(recorded->user, 6333333U);
  EXPECT_EQ(recorded->order_margin, 0.0012);

  struct Case {
    std::string from, to;
  };
  const Case unread[] = {
      {R"("user": 1666)", R"("user": "1666")"},
      {R"("user": 1666)", R"("user": -1)"},
      {R"("user": 1666)", R"("user": 1.5)"},
      {R"("user": 1666, "currency": "BTC", )", R"("currency": "BTC", )"},
      {R"("bonus": "0")", R"("bonus": null)"},
      {R"("in_dual_mode": false)", R"("in_dual_mode": "false")"},
      {R"(, "bonus_offset": "0")", ""},
  };
  for (const Case& c : unread) {
    SCOPED_TRACE(c.to);
    EXPECT_EQ(read_error<BalanceResultResponse>(with(account, c.from, c.to)), "ok");
  }
  const Case refused[] = {
      {R"("total": "1.2345")", R"("total": "1.2.3")"},
      {R"("position_margin": "0.0387")", R"("position_margin": null)"},
      {R"("order_margin": "0", )", ""},
      {R"("user": 1666, "currency": "BTC", )", R"("user": 1666, )"},
  };
  for (const Case& c : refused) {
    SCOPED_TRACE(c.to);
    EXPECT_NE(read_error<BalanceResultResponse>(with(account, c.from, c.to)), "ok");
  }

  const std::string history = R"([1, 0.2, -0.01, 0, 0, 0, 0, 0, 0, 0])";
  EXPECT_EQ(read_error<BalanceResultResponse>(R"([7, "BTC", 1, 0, 0, 0, 1, 0, 0, false, )" + history + "]"), "ok");
}

// One reading of the account on every path: the initial margin is what the positions and the open orders hold.
TEST(GateIoInverseModels, FuturesAccountConvertsAsTheUsdtSettledOne) {
  auto account = json::from_str<BalanceResultResponse>(fixture("http_get_api_v4_futures_btc_accounts_recorded.json"));
  ASSERT_TRUE(account.has_value()) << account.error().to_string();
  const auto balances = into_unified(*account);
  ASSERT_EQ(balances.size(), 1U);
  EXPECT_EQ(balances[0], futures_balance(*account, Exchange::GateIoInverse));
  EXPECT_EQ(balances[0].exchange, Exchange::GateIoInverse);
  EXPECT_EQ(balances[0].coin, "BTC");
  EXPECT_EQ(balances[0].wallet_balance, 1.2345);
  EXPECT_EQ(balances[0].available_balance, 1.1946);
  EXPECT_DOUBLE_EQ(balances[0].initial_margin.value_or(0), 0.0399);
}

}  // namespace
}  // namespace gateio_inverse_test
