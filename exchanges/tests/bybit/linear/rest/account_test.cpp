// Positions, wallet, account settings, fee rates, funding rates and the refused order book of the Bybit linear
// client: the queries sent, the checks made before sending, and what the replies become.
#include <gtest/gtest.h>

#include <functional>
#include <regex>

#include "bybit/linear/fake_bybit.hpp"
#include "zt_core/call_scope.hpp"
#include "zt_core/domain/exchanges/exchange_error_handler.hpp"

namespace linear_test {
namespace {

using zt_testing::replaced;

using namespace zt_core::domain::exchanges::entities;

class BybitLinearAccount : public ::testing::Test {
 protected:
  BybitLinearAccount() : client_{make_client(fake_)} {}

  // The query of the request just sent, or "nothing sent".
  std::string sent_query(std::size_t before) const {
    return fake_.count() == before ? "nothing sent" : fake_.last().query;
  }

  FakeBybit fake_;
  std::shared_ptr<const linear::Client> client_;
};

TEST_F(BybitLinearAccount, ReadsOpenPositions) {
  fake_.serve("GET", "/v5/position/list", fixture("http_get_position_list_linear.json"));
  auto positions = zt_core::block_on(client_->get_open_positions(std::nullopt, std::nullopt));
  ASSERT_TRUE(positions.has_value()) << positions.error().debug();
  // The only settle coin of the instruments, and Bybit's largest page rather than its default of 20.
  EXPECT_EQ(fake_.last().query, "category=linear&limit=200&settleCoin=USDT");
  ASSERT_EQ(positions->size(), 2u);  // a short page is the last, whatever its cursor; flat positions included
  EXPECT_EQ(positions->at(0).symbol, CurrencyPair::make("BTC", "USDT"));
  EXPECT_EQ(positions->at(0).quantity, 0.015);
  EXPECT_EQ(positions->at(1).position_side, PositionSide::Closed);

  const ExtraParams extra{{"symbol", "ETHUSDT"}, {"settleCoin", "USDT"}, {"limit", "500"}, {"Limit", "1"},
                          {"settle_coin", "x"}, {"category", "spot"}};
  ASSERT_TRUE(zt_core::block_on(client_->get_open_positions(std::nullopt, extra)).has_value());
  EXPECT_EQ(fake_.last().query, "category=linear&limit=500&settleCoin=USDT");
  ASSERT_TRUE(zt_core::block_on(client_->get_open_positions(CurrencyPair::make("BTC", "USDT"), extra)).has_value());
  EXPECT_EQ(fake_.last().query, "category=linear&limit=500&settleCoin=USDT&symbol=BTCUSDT");

  // A full page's cursor is followed to the last page; a cursor named again fails the list.
  const std::string cursor = "BTCUSDT%2C1697673600012%2C0";
  // The second page holds the other sides of both symbols (hedge mode), or serves the first page's positions
  // again: a position is Bybit's by its symbol and positionIdx, so one served twice is listed once.
  for (const auto& [second_side, listed] : {std::pair{true, 4u}, std::pair{false, 2u}}) {
    SCOPED_TRACE(second_side ? "the other sides" : "the same positions again");
    fake_.on("GET", "/v5/position/list", [&, second_side = second_side](const RecordedRequest& r) {
      const std::string page = fixture("http_get_position_list_linear.json");
      if (r.query.find("cursor=") == std::string::npos) return page;
      const std::string last = replaced(page, cursor, "");
      return second_side ? replaced(replaced(last, R"("positionIdx": 0)", R"("positionIdx": 2)"),
                                    R"("positionIdx": 0)", R"("positionIdx": 2)")
                         : last;
    });
    auto both = zt_core::block_on(client_->get_open_positions(std::nullopt, ExtraParams{{"limit", "2"}}));
    ASSERT_TRUE(both.has_value()) << both.error().debug();
    EXPECT_EQ(both->size(), listed);
    EXPECT_EQ(fake_.last().query, "category=linear&cursor=" + cursor + "&limit=2&settleCoin=USDT");
  }
  fake_.serve("GET", "/v5/position/list", fixture("http_get_position_list_linear.json"));
  EXPECT_EQ(message_of(zt_core::block_on(client_->get_open_positions(std::nullopt, ExtraParams{{"limit", "2"}}))),
            "Paging stopped after 2 pages: the exchange named the cursor " + cursor + " again");

  fake_.serve("GET", "/v5/position/list", replaced(fixture("http_get_position_list_linear.json"),
                                                   R"("symbol": "ETHUSDT")", R"("symbol": "XRPUSDT")"));
  // A position of an unknown instrument is left out, and the list keeps it by its symbol: XRPUSDT is not known
  // flat. The others still count. Before, the list came back bare, as if the account held nothing of XRPUSDT.
  auto left = zt_core::block_on(client_->get_open_positions(std::nullopt, std::nullopt));
  ASSERT_TRUE(left.has_value()) << left.error().debug();
  ASSERT_FALSE(left->read().empty());
  for (const auto& position : *left) EXPECT_NE(position.symbol.base, "XRP");
  EXPECT_FALSE(left->complete());
  EXPECT_TRUE(left->may_hold("XRPUSDT"));
  EXPECT_FALSE(left->may_hold("BTCUSDT"));

  // A record that does not read is kept the same way, with the field that did not.
  fake_.serve("GET", "/v5/position/list", replaced(fixture("http_get_position_list_linear.json"),
                                                   R"("size": "0")", R"("size": "NaN")"));
  auto unread = zt_core::block_on(client_->get_open_positions(std::nullopt, std::nullopt));
  ASSERT_TRUE(unread.has_value()) << unread.error().debug();
  ASSERT_EQ(unread->left_out().size(), 1u);
  EXPECT_EQ(unread->left_out()[0].symbol, "ETHUSDT");
  EXPECT_NE(unread->left_out()[0].why.find("size"), std::string::npos) << unread->left_out()[0].why;
  EXPECT_TRUE(unread->may_hold("ETHUSDT"));
}

TEST_F(BybitLinearAccount, ReadsRawPositionRecords) {
  fake_.serve("GET", "/v5/position/list", fixture("http_get_position_list_linear.json"));
  const auto info = [&](std::optional<ExtraParams> extra) {
    const std::size_t before = fake_.count();
    auto records = zt_core::block_on(client_->get_position_info(std::move(extra)));
    return records ? sent_query(before) + " -> " + std::to_string(records->size()) : "!" + records.error().message();
  };
  EXPECT_EQ(info(std::nullopt), "category=linear&limit=200&settleCoin=USDT -> 2");
  EXPECT_EQ(info(ExtraParams{{"symbol", "BTCUSDT"}, {"limit", "5"}}), "category=linear&limit=200&symbol=BTCUSDT -> 2");
  EXPECT_EQ(info(ExtraParams{}), "!Symbol is required to be passed in extra_param for get_position_info");

  const std::string no_cursor = replaced(fixture("http_get_position_list_linear.json"),
                                         R"("nextPageCursor": "BTCUSDT%2C1697673600012%2C0",)", "");
  fake_.serve("GET", "/v5/position/list", no_cursor);
  EXPECT_TRUE(info(std::nullopt).starts_with("!Type: ParsingError Message: Unable to parse position info from Bybit: "
                                              "Error(\"missing field `nextPageCursor`\""));
  EXPECT_TRUE(message_of(zt_core::block_on(client_->get_open_positions(std::nullopt, std::nullopt)))
                  .starts_with("Type: ParsingError Message: Unable to parse positions: "));
}

// Bybit lists linear positions only for a symbol or a settle coin: without a pair, each settle coin of the
// market's instruments is asked in turn and the lists are joined.
TEST_F(BybitLinearAccount, ListsPositionsOfEverySettleCoinWithoutAPair) {
  auto client = make_client(fake_, "http_get_market_instruments_info_linear.json");  // settled in USDC and USDT
  // Both sides of one symbol in hedge mode, as Bybit keys a position (symbol and positionIdx).
  std::string hedged = fixture("http_get_position_list_linear.json");
  hedged.replace(hedged.find(R"("positionIdx": 0)"), 16, R"("positionIdx": 1)");
  hedged.replace(hedged.find(R"("positionIdx": 0)"), 16, R"("positionIdx": 2)");
  const std::string perpetuals = replaced(hedged, R"("symbol": "ETHUSDT")", R"("symbol": "BTCUSDT")");
  const std::string futures = replaced(replaced(perpetuals, R"("symbol": "BTCUSDT")", R"("symbol": "BTC-27DEC24")"),
                                       R"("symbol": "BTCUSDT")", R"("symbol": "BTC-27DEC24")");
  fake_.on("GET", "/v5/position/list", [&](const RecordedRequest& r) {
    return r.query.find("settleCoin=USDC") != std::string::npos ? futures : perpetuals;
  });
  const std::size_t before = fake_.count();
  auto positions = zt_core::block_on(client->get_open_positions(std::nullopt, ExtraParams{{"limit", "50"}}));
  ASSERT_TRUE(positions.has_value()) << positions.error().debug();
  const auto sent = fake_.requests();
  ASSERT_EQ(sent.size() - before, 2u);
  EXPECT_EQ(sent[before].query, "category=linear&limit=50&settleCoin=USDC");
  EXPECT_EQ(sent[before + 1].query, "category=linear&limit=50&settleCoin=USDT");
  ASSERT_EQ(positions->size(), 4u);
  EXPECT_EQ(positions->front().symbol, CurrencyPair::make("BTC", "USDC"));
  EXPECT_EQ(positions->back().symbol, CurrencyPair::make("BTC", "USDT"));

  // A pair or the caller's settle coin names the instruments: one request, as asked.
  ASSERT_TRUE(zt_core::block_on(client->get_open_positions(CurrencyPair::make("BTC", "USDT"), std::nullopt)));
  EXPECT_EQ(fake_.last().query, "category=linear&limit=200&symbol=BTCUSDT");
  const std::size_t one = fake_.count();
  ASSERT_TRUE(zt_core::block_on(client->get_open_positions(std::nullopt, ExtraParams{{"settleCoin", "USDC"}})));
  EXPECT_EQ(fake_.count() - one, 1u);
  EXPECT_EQ(fake_.last().query, "category=linear&limit=200&settleCoin=USDC");

  auto records = zt_core::block_on(client->get_position_info(std::nullopt));
  ASSERT_TRUE(records.has_value()) << records.error().debug();
  EXPECT_EQ(records->size(), 4u);
  EXPECT_EQ(fake_.last().query, "category=linear&limit=200&settleCoin=USDT");

  // The first refused list fails the whole answer.
  fake_.on("GET", "/v5/position/list", [](const RecordedRequest&) { return std::string{"{"}; });
  EXPECT_FALSE(zt_core::block_on(client->get_open_positions(std::nullopt, std::nullopt)).has_value());
}

// The outcome of a call, its value dropped.
template <class Awaitable>
asio::awaitable<zt_core::Result<void>> outcome_of(Awaitable call) {
  auto result = co_await std::move(call);
  if (!result) co_return zt_core::failed(result);
  co_return zt_core::Result<void>{};
}

// A list of every settle coin walks each coin's list after the one before it answered: each walk, the second's
// past the first's wait too, goes under the call's limit. The call is withdrawn (its run stopped) as the USDC list
// is answered: USDT's is never asked, and the call fails saying why, for the positions, the raw position records
// and the open orders alike. Before, the later coins' lists were asked with no limit at all.
TEST_F(BybitLinearAccount, ASettleCoinListedAfterAWithdrawalIsNeverAsked) {
  auto client = make_client(fake_, "http_get_market_instruments_info_linear.json");  // settled in USDC and USDT
  struct Case {
    std::string name;
    std::string path;
    std::string fixture;
    std::function<asio::awaitable<zt_core::Result<void>>()> call;
  };
  const std::vector<Case> cases{
      {"positions", "/v5/position/list", "http_get_position_list_linear.json",
       [&] { return outcome_of(client->get_open_positions(std::nullopt, std::nullopt)); }},
      {"position records", "/v5/position/list", "http_get_position_list_linear.json",
       [&] { return outcome_of(client->get_position_info(std::nullopt)); }},
      {"open orders", "/v5/order/realtime", "http_get_order_realtime.json",
       [&] { return outcome_of(client->get_open_orders(std::nullopt, std::nullopt)); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const zt_core::CallLimit limit = zt_core::CallLimit::until_withdrawn();
    // One page a coin: the walk of USDC ends with its answer, and USDT's would follow.
    const std::string reply =
        std::regex_replace(fixture(c.fixture), std::regex{R"re("nextPageCursor": "[^"]*")re"}, R"("nextPageCursor": "")");
    std::vector<std::string> asked;
    fake_.on("GET", c.path, [&](const RecordedRequest& r) {
      asked.push_back(r.query);
      (void)limit.withdraw("the run stopped");
      return reply;
    });
    const auto call = [&] { return c.call(); };
    auto calling = zt_core::under(limit, call);
    auto called = zt_core::block_on(std::move(calling));
    ASSERT_EQ(asked.size(), 1u) << ::testing::PrintToString(asked);
    EXPECT_NE(asked[0].find("settleCoin=USDC"), std::string::npos) << asked[0];
    ASSERT_FALSE(called.has_value()) << "a list cut after its first coin passed for the whole";
    EXPECT_NE(called.error().message().find("not sent: the run stopped"), std::string::npos)
        << called.error().message();
  }
}

TEST_F(BybitLinearAccount, ReadsTheWallet) {
  fake_.serve("GET", "/v5/account/wallet-balance", fixture("http_get_account_wallet_balance.json"));
  const auto balance = [&](std::optional<std::vector<std::string>> coins, std::optional<ExtraParams> extra) {
    const std::size_t before = fake_.count();
    auto balances = zt_core::block_on(client_->get_account_balance(std::move(coins), std::move(extra)));
    return balances ? sent_query(before) + " -> " + std::to_string(balances->size()) : "!" + balances.error().message();
  };
  struct Case {
    std::optional<std::vector<std::string>> coins;
    std::optional<ExtraParams> extra;
    std::string expected;
  };
  const Case cases[] = {
      {std::vector<std::string>{"BTC", "USDT"}, ExtraParams{{"account_type", "CONTRACT"}},
       "accountType=CONTRACT&coin=BTC,USDT -> 3"},
      {std::vector<std::string>{}, ExtraParams{{"account_type", "UNIFIED"}, {"other", "1"}},
       "accountType=UNIFIED -> 3"},
      {std::vector<std::string>{"BTC"}, std::nullopt, "!Account type is required!"},
      {std::nullopt, ExtraParams{{"accountType", "UNIFIED"}}, "!Account type is required!"},
      {std::nullopt, ExtraParams{{"account_type", "unified"}},
       "!Invalid account type, only UNIFIED or CONTRACT are valid!"},
      {std::nullopt, ExtraParams{{"account_type", ""}}, "!Invalid account type, only UNIFIED or CONTRACT are valid!"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    EXPECT_EQ(balance(c.coins, c.extra), c.expected);
  }
  auto balances =
      zt_core::block_on(client_->get_account_balance(std::nullopt, ExtraParams{{"account_type", "UNIFIED"}}));
  ASSERT_TRUE(balances.has_value());
  EXPECT_EQ(balances->at(2).coin, "USDC");  // the second account's coin comes last
  EXPECT_EQ(balances->at(0).exchange, Exchange::BybitLinear);

  fake_.serve("GET", "/v5/account/wallet-balance",
              replaced(fixture("http_get_account_wallet_balance.json"), R"("retExtInfo": {},)", ""));
  EXPECT_TRUE(balance(std::nullopt, ExtraParams{{"account_type", "UNIFIED"}})
                  .starts_with("!Type: ParsingError Message: Unable to parse balance: "));
}

TEST_F(BybitLinearAccount, ReadsTheAccountSettings) {
  fake_.serve("GET", "/v5/account/info", fixture("http_get_account_info.json"));
  auto info = zt_core::block_on(client_->get_account_info());
  ASSERT_TRUE(info.has_value()) << info.error().debug();
  EXPECT_EQ(fake_.last().query, "");
  EXPECT_EQ(info->unified_margin_status, 4);
  EXPECT_EQ(info->updated_time, 1697078946000u);

  fake_.serve("GET", "/v5/account/info",
              replaced(fixture("http_get_account_info.json"), R"("updatedTime": "1697078946000")",
                       R"("updatedTime": 1697078946000)"));
  EXPECT_TRUE(message_of(zt_core::block_on(client_->get_account_info()))
                  .starts_with("Type: ParsingError Message: Unable to parse account info from Bybit: "));
}

TEST_F(BybitLinearAccount, ReadsFeeRates) {
  fake_.serve("GET", "/v5/account/fee-rate", fixture("http_get_account_fee_rate.json"));
  auto all = zt_core::block_on(client_->get_fee_rate(std::nullopt));
  ASSERT_TRUE(all.has_value()) << all.error().debug();
  EXPECT_EQ(fake_.last().query, "category=linear");
  ASSERT_EQ(all->size(), 2u);
  EXPECT_EQ(all->at(0).taker_fee_rate, 0.00055);
  EXPECT_EQ(all->at(0).maker_fee_rate, 0.0002);
  ASSERT_TRUE(zt_core::block_on(client_->get_fee_rate(CurrencyPair::make("BTC", "USDT"))).has_value());
  EXPECT_EQ(fake_.last().query, "category=linear&symbol=BTCUSDT");

  // Only a reply that reads is logged.
  fake_.serve("GET", "/v5/account/fee-rate", envelope(R"({"category":null})"));
  zt_core::log::ScopedCapture capture{std::string{linear::client::kLogTarget}, zt_core::log::Level::Debug};
  EXPECT_TRUE(message_of(zt_core::block_on(client_->get_fee_rate(std::nullopt)))
                  .starts_with("Type: ParsingError Message: Unable to parse fee rate from Bybit: "
                               "Error(\"missing field `list`\""));
  EXPECT_FALSE(capture.sink().contains("Raw response from [get_fee_rate]"));
  fake_.serve("GET", "/v5/account/fee-rate", envelope(R"({"list":[]})"));
  auto none = zt_core::block_on(client_->get_fee_rate(std::nullopt));
  ASSERT_TRUE(none.has_value());
  EXPECT_TRUE(none->empty());
  EXPECT_TRUE(capture.sink().contains("Raw response from [get_fee_rate]: status: 200"));
}

TEST_F(BybitLinearAccount, ReadsTheFundingRate) {
  fake_.serve("GET", "/v5/market/tickers", fixture("http_get_market_tickers_linear.json"));
  zt_core::log::ScopedCapture capture{std::string{zt_core::domain::exchanges::common::kExchangeCommonTarget},
                                      zt_core::log::Level::Info};
  auto rate = zt_core::block_on(client_->get_funding_rate(CurrencyPair::make("BTC", "USDT")));
  ASSERT_TRUE(rate.has_value()) << rate.error().debug();
  EXPECT_EQ(fake_.last().query, "category=linear&symbol=BTCUSDT");
  EXPECT_TRUE(capture.sink().contains("| params Recent Funding rate for 'BTC/USDT'"));
  EXPECT_EQ(rate->symbol, CurrencyPair::make("BTC", "USDT"));
  EXPECT_EQ(rate->funding_rate, -0.001034);
  EXPECT_EQ(rate->mark_price, 16596.0);
  EXPECT_EQ(rate->next_funding_time, DateTime{std::chrono::milliseconds{1672387200000}});
  EXPECT_EQ(rate->exchange, Exchange::BybitLinear);

  // The ticker's own symbol is looked up, not the pair asked for.
  fake_.serve("GET", "/v5/market/tickers", replaced(fixture("http_get_market_tickers_linear.json"),
                                                    R"("symbol": "BTCUSDT")", R"("symbol": "XRPUSDT")"));
  EXPECT_EQ(message_of(zt_core::block_on(client_->get_funding_rate(CurrencyPair::make("BTC", "USDT")))),
            "cannot find symbol info for symbol: XRPUSDT");
  fake_.serve("GET", "/v5/market/tickers", envelope(R"({"category":"linear","list":[]})"));
  EXPECT_EQ(message_of(zt_core::block_on(client_->get_funding_rate(CurrencyPair::make("BTC", "USDT")))),
            "Exchange returned no ticker for BTCUSDT");
}

TEST_F(BybitLinearAccount, RefusesTheOrderBook) {
  const std::size_t before = fake_.count();
  auto book = zt_core::block_on(client_->get_order_book_snapshot(CurrencyPair::make("BTC", "USDT"), ExtraParams{}));
  EXPECT_EQ(message_of(book), "BybitLinear does not support get_order_book_snapshot");
  EXPECT_EQ(fake_.count(), before);
}

}  // namespace
}  // namespace linear_test
