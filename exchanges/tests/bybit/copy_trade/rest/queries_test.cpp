// Construction of the copy-trading client through the shared cache, its queries (open orders, positions, the
// wallet, the instrument table), the operations it refuses, the unified facade and the factory.
#include <gtest/gtest.h>

#include <limits>

#include "bybit/copy_trade/fake_copy_trade.hpp"
#include "zt_core/domain/exchanges/unified_rest_client.hpp"
#include "zt_core/json/write.hpp"
#include "zt_exchanges/client/client.hpp"

namespace copy_trade_test {
namespace {

using namespace zt_core::domain::exchanges::entities;
using zt_core::cache::make_shared_cache;
using zt_core::domain::exchanges::common::ExchangeErrorKind;
namespace rest_caller = zt_core::domain::exchanges::rest_caller;

// The key the client stores the instrument list under, spelled out here so that the tests can look
// into the cache themselves. It contains the client id "bybit-v3" and the host "api.bybit.com",
// and a change of the key in the client has to be repeated here.
constexpr std::string_view kMainnetKey = "bybit-v3-rest_api.bybit.com_symbol_info";

// Copies the keys in the map's own iteration order. The comparison with three instruments below
// therefore also relies on the table being iterated by name.
std::vector<std::string> keys_of(const auto& map) {
  std::vector<std::string> out;
  for (const auto& [key, value] : map) out.push_back(key);
  return out;
}

TEST(BybitCopyTradeConstruction, LoadsTheInstrumentsOnceThroughTheCache) {
  FakeBybit fake{""};
  fake.serve("GET", std::string{kSymbolList}, fixture("http_get_copytrading_symbol_list_copy_trade.json"));
  auto cache = make_shared_cache(1000);
  // Captured at Debug level and before the client is created, because the raw response line
  // checked below is written while the instruments are being fetched.
  zt_core::log::ScopedCapture capture{std::string{copy_trade::client::kLogTarget}, zt_core::log::Level::Debug};

  auto client = zt_core::block_on(copy_trade::Client::create(config(cache)));
  ASSERT_TRUE(client.has_value()) << client.error().debug();
  // A reference into the client held by the result, so the result has to stay alive to the end of
  // the test; the second client is compared with it there.
  const copy_trade::Client& built = **client;
  // Building the client takes a single request, the instrument list, and it goes out without a
  // query.
  ASSERT_EQ(fake.count(), 1u);
  EXPECT_EQ(fake.last().method, "GET");
  EXPECT_EQ(fake.last().query, "");
  EXPECT_TRUE(capture.sink().contains("Raw response from [get_symbol_info]: status: 200, content: {"));
  EXPECT_EQ(built.client_id(), "bybit-v3");
  EXPECT_EQ(built.exchange(), Exchange::BybitCopyTrade);
  EXPECT_EQ(zt_core::block_on(built.base_url()), "api.bybit.com");
  // The debug text is meant for logs, so neither the key nor the secret may occur anywhere in it.
  const std::string debug = built.debug();
  EXPECT_TRUE(debug.starts_with(R"(Client { rest_client: )")) << debug;
  EXPECT_EQ(debug.find(kKey), std::string::npos);
  EXPECT_EQ(debug.find(kSecret), std::string::npos);

  using Keys = std::vector<std::string>;
  EXPECT_EQ(keys_of(built.symbol_info()), (Keys{"BTCUSDT", "ETHUSDT", "XRPUSDT"}));
  EXPECT_EQ(built.symbol_info().at("ETHUSDT").lot_size_filter.min_order_qty, 0.01);
  const auto& btc = built.unified_symbol_info().at("BTCUSDT");
  // The instruments carry BybitLinear although the client itself reports BybitCopyTrade. The list
  // gives no bounds on the order's amount, so the least is 0 and the most is the largest double,
  // which leaves the quantity bounds and the step as the effective limits.
  EXPECT_EQ(btc, (UnifiedSymbolInfo{.symbol = CurrencyPair::make("BTC", "USDT"),
                                    .exchange = Exchange::BybitLinear,
                                    .tick_size = 0.5,
                                    .max_qty = 100.0,
                                    .min_qty = 0.001,
                                    .max_amount = std::numeric_limits<double>::max(),
                                    .min_amount = 0.0,
                                    .qty_step = 0.001}));
  // The listed step is the lot, not the least order's last place.
  EXPECT_EQ(built.unified_symbol_info().at("XRPUSDT").qty_step, 0.1);

  // The cache holds the list record alone, numbers as text, and a second client reads it without a request.
  auto cached = cache->get(std::string{kMainnetKey});
  // Two layers are checked: the outer one says that the cache could be read, the inner one that
  // there is an entry under the key.
  ASSERT_TRUE(cached.has_value() && cached->has_value());
  // The stored text starts at the result's "list", without the reply's envelope, so a client that
  // reads it back must not expect a retCode. Only the start is compared, up to the end of the
  // first instrument.
  EXPECT_TRUE((*cached)->starts_with(
      R"({"list":[{"symbol":"BTCUSDT","baseCurrency":"BTC","quoteCurrency":"USDT","priceScale":"2",)"
      R"("takerFee":"0.0006","makerFee":"0.0001","leverageFilter":{"minLeverage":"1","maxLeverage":"100"},)"
      R"("priceFilter":{"minPrice":"0.5","maxPrice":"999999","tickSize":"0.5"},)"
      R"("lotSizeFilter":{"maxOrderQty":"100","minOrderQty":"0.001","qtyStep":"0.001"},"fundingInterval":"480"})"))
      << **cached;
  auto again = zt_core::block_on(copy_trade::Client::create(config(cache)));
  ASSERT_TRUE(again.has_value());
  // Still the one request of the first client. The equality below shows that the table rebuilt
  // from the cached text has lost nothing against the one made from the reply.
  EXPECT_EQ(fake.count(), 1u);
  EXPECT_EQ((*again)->unified_symbol_info(), built.unified_symbol_info());
}

TEST(BybitCopyTradeConstruction, RefusesDemoAndAFailedFetchBeforeTouchingTheCache) {
  FakeBybit fake{""};
  auto cache = make_shared_cache(10);
  auto demo = zt_core::block_on(copy_trade::Client::create(config(cache, Environment::Demo)));
  ASSERT_FALSE(demo.has_value());
  EXPECT_EQ(demo.error().message(), "not implemented: Demo environment is not supported on Bybit");
  // No instrument route is served yet at this point, and none is needed: the environment is
  // refused before any request.
  EXPECT_EQ(fake.count(), 0u);

  // A successful envelope whose list is null, so the fetch itself works and the failure comes from
  // reading its content. It must not pass as a table without instruments.
  fake.serve("GET", std::string{kSymbolList}, envelope(R"({"list":null})"));
  auto unreadable = zt_core::block_on(copy_trade::Client::create(config(cache)));
  ASSERT_FALSE(unreadable.has_value());
  EXPECT_EQ(kind_of(unreadable.error()), ExchangeErrorKind::ParsingError);
  EXPECT_TRUE(unreadable.error().message().starts_with("Type: ParsingError Message: Unable to parse symbol info: "))
      << unreadable.error().message();
  // If the bad reply had been stored, later clients sharing the cache would read it back in place
  // of asking the exchange again.
  auto entry = cache->get(std::string{kMainnetKey});
  ASSERT_TRUE(entry.has_value());
  EXPECT_FALSE(entry->has_value());  // nothing is stored for a failed fetch
}

// The three query routes answer from recorded files; a test that needs another reply serves the
// same path again, which replaces the earlier one from then on.
class BybitCopyTradeQueries : public ::testing::Test {
 protected:
  // The client is built in the initialiser list, before the body runs, so none of the replies
  // below plays a part in its construction.
  BybitCopyTradeQueries() : client_{make_client(fake_)} {
    fake_.serve("GET", std::string{kOrderList}, fixture("http_get_copytrading_order_list_copy_trade.json"));
    fake_.serve("GET", std::string{kPositionList}, fixture("http_get_copytrading_position_list_copy_trade.json"));
    fake_.serve("GET", std::string{kWallet}, fixture("http_get_copytrading_wallet_balance_copy_trade.json"));
  }

  // Has to stay above client_: the constructor passes it to make_client, and members are
  // initialised in the order of their declaration.
  FakeBybit fake_{""};
  std::shared_ptr<const copy_trade::Client> client_;
};

TEST_F(BybitCopyTradeQueries, ListsEveryOpenOrderAsALinearOrder) {
  // A pair and an extra parameter are given on purpose, to show that neither has any effect: all
  // three orders come back, BTCUSDT ones among them.
  auto orders = zt_core::block_on(client_->get_open_orders(CurrencyPair::make("ETH", "USDT"), ExtraParams{{"a", "b"}}));
  ASSERT_TRUE(orders.has_value()) << orders.error().debug();
  EXPECT_EQ(fake_.last().path, kOrderList);
  EXPECT_EQ(fake_.last().query, "");  // neither the pair nor the parameters narrow the list
  ASSERT_EQ(orders->size(), 3u);
  const auto& btc = (*orders)[0];
  EXPECT_EQ(btc.exchange_order_id.value, "f1-btc");
  EXPECT_EQ(btc.client_order_id.value, "open-btc");
  // The symbol is the exchange's own text, without the slash that the result of a placement has in
  // "BTC/USDT".
  EXPECT_EQ(btc.symbol, "BTCUSDT");
  EXPECT_EQ(btc.side, OrderSide::Buy);
  EXPECT_EQ(btc.time_in_force, TimeInForce::GTC);
  EXPECT_EQ(btc.price, 37000.5);
  EXPECT_EQ(btc.quantity, 0.5);  // blank leavesQty: the order's qty
  // The order type and the reduce-only flag are left unset, so a caller must not read a missing
  // value as false or as a limit order.
  EXPECT_FALSE(btc.order_type.has_value());
  EXPECT_FALSE(btc.is_reduce_only.has_value());
  EXPECT_EQ((*orders)[1].side, OrderSide::Sell);  // "SELL"
  EXPECT_EQ((*orders)[1].quantity, 0.0);          // leavesQty "0"
  EXPECT_EQ((*orders)[2].price, 1000.5);          // "1,000.5"
  EXPECT_EQ((*orders)[2].quantity, 0.2);
  EXPECT_EQ((*orders)[2].time_in_force, TimeInForce::PostOnly);
  // The orders name BybitLinear as their exchange, not the BybitCopyTrade of the client that
  // returned them. Each one's orig holds the whole reply, so its list has three entries and not
  // just the order's own.
  for (const auto& order : *orders) {
    EXPECT_EQ(order.exchange, Exchange::BybitLinear);
    EXPECT_EQ(order.orig.list.list.size(), 3u);
  }

  // An empty list is a successful answer with no orders, as opposed to a list that cannot be read.
  fake_.serve("GET", std::string{kOrderList}, envelope(R"({"list":[]})"));
  auto none = zt_core::block_on(client_->get_open_orders(std::nullopt, std::nullopt));
  ASSERT_TRUE(none.has_value());
  EXPECT_TRUE(none->read().empty());

  std::string text = fixture("http_get_copytrading_order_list_copy_trade.json");
  // The 13 characters are "side": "buy" with its quotes and the space after the colon. The search
  // is case-sensitive, so it passes over "Buy" and lands on the order n3-btc. Case does not matter
  // to the client, but the added leading space makes the side unreadable.
  text.replace(text.find(R"("side": "buy")"), 13, R"("side": " buy")");
  fake_.serve("GET", std::string{kOrderList}, text);
  // An order whose side does not read is left out with a warning naming it; the others still count.
  zt_core::log::ScopedCapture capture{std::string{copy_trade::client::kLogTarget}, zt_core::log::Level::Warn};
  auto odd = zt_core::block_on(client_->get_open_orders(std::nullopt, std::nullopt));
  ASSERT_TRUE(odd.has_value()) << odd.error().debug();
  // Three orders less the unreadable one.
  EXPECT_EQ(odd->size(), 2u);
  EXPECT_TRUE(capture.sink().contains(R"(Open order "n3-btc" of "BTCUSDT" left out: unknown order side " buy")"));
}

TEST_F(BybitCopyTradeQueries, ConvertsPositionsOfKnownInstruments) {
  auto positions = zt_core::block_on(client_->get_open_positions(CurrencyPair::make("BTC", "USDT"), std::nullopt));
  ASSERT_TRUE(positions.has_value()) << positions.error().debug();
  // Unlike the open orders, positions do send the pair as a query. The fake answers with both
  // positions all the same, and the client returns both, so it leaves the narrowing to the
  // exchange.
  EXPECT_EQ(fake_.last().query, "symbol=BTCUSDT");
  ASSERT_EQ(positions->size(), 2u);
  const auto& btc = (*positions)[0];
  EXPECT_EQ(btc.symbol, CurrencyPair::make("BTC", "USDT"));
  EXPECT_EQ(btc.position_side, PositionSide::OneWayLong);
  EXPECT_EQ(btc.margin, PositionMargin::Isolated);
  EXPECT_EQ(btc.quantity, 0.5);
  EXPECT_EQ(btc.value, 18500.25);
  EXPECT_EQ(btc.entry_price, 37000.5);
  EXPECT_EQ(btc.leverage, 10.0);
  // The margin is worked out as quantity times entry price over leverage: 0.5 * 37000.5 / 10 =
  // 1850.025. A computed double may differ in its last digits, hence the tolerant comparison,
  // while the exact ones are used for the other numbers.
  EXPECT_DOUBLE_EQ(btc.initial_margin, 0.5 * 37000.5 / 10.0);
  EXPECT_EQ(btc.liquidation_price, 33500.0);  // "liqPrice"
  EXPECT_EQ(btc.cumulative_realized_pnl, -12.5);
  EXPECT_EQ(btc.unrealized_pnl, 0.0);
  EXPECT_EQ(btc.exchange, Exchange::BybitCopyTrade);
  EXPECT_EQ(btc.updated_time, *zt_core::utils::time::get_datetime_from_millis(1700000000123));
  const auto& eth = (*positions)[1];
  EXPECT_EQ(eth.position_side, PositionSide::HedgeShort);
  EXPECT_EQ(eth.margin, PositionMargin::Cross);
  // A blank leverage counts as 1, not as 0, which would make the division for the margin
  // meaningless. The margin is then the whole 0.25 * 2000 = 500.
  EXPECT_EQ(eth.leverage, 1.0);  // blank
  EXPECT_DOUBLE_EQ(eth.initial_margin, 0.25 * 2000.0);
  EXPECT_EQ(eth.liquidation_price, 0.0);

  // Without a pair the query is empty, with no "symbol" key left blank in it.
  ASSERT_TRUE(zt_core::block_on(client_->get_open_positions(std::nullopt, std::nullopt)).has_value());
  EXPECT_EQ(fake_.last().query, "");

  std::string text = fixture("http_get_copytrading_position_list_copy_trade.json");
  // The 19 characters replaced are the whole "symbol": "ETHUSDT" pair, as spaced in the recorded
  // file. SOLUSDT is not among the three instruments the client knows, so its symbol cannot be
  // turned into a currency pair.
  text.replace(text.find(R"("symbol": "ETHUSDT")"), 19, R"("symbol": "SOLUSDT")");
  fake_.serve("GET", std::string{kPositionList}, text);
  // A position of an unknown instrument is left out; the others still count.
  auto left = zt_core::block_on(client_->get_open_positions(std::nullopt, std::nullopt));
  ASSERT_TRUE(left.has_value()) << left.error().debug();
  ASSERT_EQ(left->size(), 1u);
  EXPECT_EQ(left->at(0).symbol, CurrencyPair::make("BTC", "USDT"));
}

TEST_F(BybitCopyTradeQueries, ReportsTheWalletAsOneBalance) {
  // The coin asked for is BTC, yet the answer is the USDT wallet: the list of coins neither
  // reaches the query nor filters the result.
  auto balances = zt_core::block_on(client_->get_account_balance(std::vector<std::string>{"BTC"}, std::nullopt));
  ASSERT_TRUE(balances.has_value()) << balances.error().debug();
  EXPECT_EQ(fake_.last().query, "");
  EXPECT_EQ(*balances, (std::vector<UnifiedBalance>{{.exchange = Exchange::BybitCopyTrade,
                                                      .coin = "USDT",
                                                      .wallet_balance = 1010.5,
                                                      .available_balance = 1000.5}}));

  std::string text = fixture("http_get_copytrading_wallet_balance_copy_trade.json");
  const std::string_view wallet = R"("walletBalance": "1010.5")";
  // The field becomes null while the rest of the wallet stays as it was. A balance without a value
  // reads as 0 and does not fail the query.
  text.replace(text.find(wallet), wallet.size(), R"("walletBalance": null)");
  fake_.serve("GET", std::string{kWallet}, text);
  auto blank = zt_core::block_on(client_->get_account_balance(std::nullopt, std::nullopt));
  ASSERT_TRUE(blank.has_value()) << blank.error().debug();
  EXPECT_EQ(blank->at(0).wallet_balance, 0.0);
}

TEST_F(BybitCopyTradeQueries, ReportsExchangeErrorsAndUnreadableReplies) {
  struct Case {
    std::string name;
    std::string path;
    std::string reply;
    std::string message;  // the start of it
    // An exchange error ends the query before the raw reply is logged, whereas a reply that fails
    // in the reading has been logged by then, so its text can be looked up.
    bool logged;          // the raw reply line was written
  };
  const Case cases[] = {
      {"a Bybit code before any reading", std::string{kPositionList},
       R"({"retCode":10003,"retMsg":"API key is invalid.","result":{},"retExtInfo":{},"time":1})",
       "Type: Authentication", false},
      {"orders that are no list", std::string{kOrderList}, envelope(R"({"list":{"orderId":"1"}})"),
       "Type: ParsingError Message: Unable to parse order: ", true},
      {"positions without a list", std::string{kPositionList}, envelope("{}"),
       "Type: ParsingError Message: Unable to parse positions: ", true},
      {"a wallet without its coin", std::string{kWallet},
       envelope(R"({"availableBalance":"1","usedMargin":"","orderMargin":"","positionMargin":"",)"
                R"("walletBalance":"","realisedPnl":"","unrealisedPnl":"","cumRealisedPnl":"","equity":""})"),
       "Type: ParsingError Message: Unable to parse balance: ", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new capture for each case, so that a raw reply line of an earlier case cannot satisfy the
    // check of this one.
    zt_core::log::ScopedCapture capture{std::string{copy_trade::client::kLogTarget}, zt_core::log::Level::Debug};
    fake_.serve("GET", c.path, c.reply);
    zt_core::Error error{""};
    // The path of a case picks the query to run. The three paths differ, so just one of these
    // conditions holds, and the result's error is taken directly because each reply is made to
    // fail.
    if (c.path == kOrderList) error = zt_core::block_on(client_->get_open_orders(std::nullopt, std::nullopt)).error();
    if (c.path == kPositionList)
      error = zt_core::block_on(client_->get_open_positions(std::nullopt, std::nullopt)).error();
    if (c.path == kWallet) error = zt_core::block_on(client_->get_account_balance(std::nullopt, std::nullopt)).error();
    EXPECT_TRUE(error.message().starts_with(c.message)) << error.message();
    EXPECT_EQ(capture.sink().contains("Raw response from ["), c.logged);
  }
  // An order without a required key is left out, named; it fails none of the others.
  zt_core::log::ScopedCapture capture{std::string{copy_trade::client::kLogTarget}, zt_core::log::Level::Warn};
  // The order has an id and nothing else. The warning names it by that id, puts "?" for the symbol
  // it lacks and reports one unreadable key, "orderLinkId", though others are missing too.
  fake_.serve("GET", std::string{kOrderList}, envelope(R"({"list":[{"orderId":"1"}]})"));
  auto orders = zt_core::block_on(client_->get_open_orders(std::nullopt, std::nullopt));
  ASSERT_TRUE(orders.has_value()) << orders.error().message();
  EXPECT_TRUE(orders->read().empty());
  EXPECT_TRUE(capture.sink().contains(R"(Open order "1" of "?" left out: its "orderLinkId" does not read: )"));
}

TEST_F(BybitCopyTradeQueries, LooksInstrumentsUpWithoutARequest) {
  // The lookups are answered from the table loaded at construction, so the request count must be
  // the same at the end, for the unknown pair as well.
  const std::size_t before = fake_.count();
  auto all = zt_core::block_on(client_->get_symbol_info(std::nullopt, std::nullopt));
  ASSERT_TRUE(all.has_value());
  EXPECT_EQ(all->size(), 3u);
  // With a pair the answer is a table of that one instrument. An unknown pair is an error that
  // names it, not an empty table.
  auto one = zt_core::block_on(client_->get_symbol_info(CurrencyPair::make("ETH", "USDT"), std::nullopt));
  ASSERT_TRUE(one.has_value());
  EXPECT_EQ(keys_of(*one), std::vector<std::string>{"ETHUSDT"});
  EXPECT_EQ(message_of(zt_core::block_on(client_->get_symbol_info(CurrencyPair::make("SOL", "USDT"), std::nullopt))),
            "Unable to find symbol info for SOLUSDT");
  EXPECT_EQ(fake_.count(), before);
}

TEST_F(BybitCopyTradeQueries, RefusesWhatCopyTradingDoesNotOfferWithoutARequest) {
  const auto pair = CurrencyPair::make("BTC", "USDT");
  const std::size_t before = fake_.count();
  // The array makes all eight calls before anything is compared, so the single count check at the
  // end covers them together. Empty requests are enough for most of them, as the refusal does not
  // depend on the content. The wordings differ between what the exchange does not support and what
  // is yet to be implemented, and callers see them unchanged.
  const std::pair<std::string, std::string> outcomes[] = {
      {message_of(zt_core::block_on(client_->cancel_all_orders({}))), "not implemented"},
      {message_of(zt_core::block_on(client_->replace_order({}))), "BybitCopyTrade does not support replace_order"},
      {message_of(zt_core::block_on(client_->get_order_book_snapshot(pair, std::nullopt))),
       "BybitCopyTrade does not support get_order_book_snapshot"},
      {message_of(zt_core::block_on(client_->get_funding_rate(pair))),
       "BybitCopyTrade has yet to implement get_funding_rate"},
      {message_of(zt_core::block_on(client_->place_batch_order({}))),
       "BybitCopyTrade has yet to implement place_batch_order"},
      {message_of(zt_core::block_on(client_->cancel_batch_order({}))),
       "BybitCopyTrade has yet to implement cancel_batch_order"},
      {message_of(zt_core::block_on(client_->replace_batch_order({}))),
       "BybitCopyTrade has yet to implement replace_batch_order"},
      {message_of(zt_core::block_on(client_->get_order({}))), "BybitCopyTrade has yet to implement get_order"},
  };
  for (const auto& [got, expected] : outcomes) EXPECT_EQ(got, expected);
  EXPECT_EQ(fake_.count(), before);
}

TEST_F(BybitCopyTradeQueries, ServesTheUnifiedInterface) {
  fake_.serve("POST", std::string{kCreate}, fixture("http_post_copytrading_order_create_copy_trade.json"));
  // The recorded list holds filled orders, which a placement could close. With an empty one the
  // request goes straight to its create call, whatever side the request has by default.
  fake_.serve("GET", std::string{kOrderList}, envelope(R"({"list":[]})"));
  const auto unified = rest_caller::make_unified(client_);
  EXPECT_EQ(unified->exchange(), Exchange::BybitCopyTrade);

  auto placed = zt_core::block_on(unified->unified_create_order(
      OrderRequest{.currency_pair = CurrencyPair::make("BTC", "USDT"), .quantity = 0.01}));
  ASSERT_TRUE(placed.has_value()) << placed.error().to_string();
  EXPECT_EQ(placed->exchange, Exchange::BybitCopyTrade);
  EXPECT_EQ(placed->exchange_order_id.value, "create-order-id");
  // Through the unified interface the original reply is JSON, where the client's own result has
  // the typed CreateOrderResult. The keys come out under the exchange's names.
  EXPECT_EQ(zt_core::json::to_string(placed->orig), R"({"orderId":"create-order-id","orderLinkId":"create-link-id"})");

  fake_.serve("GET", std::string{kOrderList}, fixture("http_get_copytrading_order_list_copy_trade.json"));
  auto open = zt_core::block_on(unified->unified_get_open_orders(std::nullopt, std::nullopt));
  ASSERT_TRUE(open.has_value());
  ASSERT_EQ(open->size(), 3u);
  // The facade passes on the exchange that each order carries and does not overwrite it with its
  // own BybitCopyTrade.
  EXPECT_EQ(open->at(0).exchange, Exchange::BybitLinear);

  auto cancel_all = zt_core::block_on(unified->unified_cancel_all_orders({}));
  ASSERT_FALSE(cancel_all.has_value());
  // The client's refusal is kept word for word behind a prefix saying that the REST call failed,
  // although this operation sends no request. The replacement below gets the same prefix.
  EXPECT_EQ(cancel_all.error().to_string(), "An error occurred while calling the exchange's rest API: not implemented");
  auto replace = zt_core::block_on(unified->unified_replace_order({}));
  ASSERT_FALSE(replace.has_value());
  EXPECT_EQ(replace.error().to_string(),
            "An error occurred while calling the exchange's rest API: BybitCopyTrade does not support replace_order");
}

TEST(BybitCopyTradeFactory, BuildsTheCopyTradingClientForItsCredentials) {
  FakeBybit fake{""};
  // Both routes are served before the factory is called: it loads the instruments while it builds
  // the client, and the wallet is read afterwards through the unified interface.
  fake.serve("GET", std::string{kSymbolList}, fixture("http_get_copytrading_symbol_list_copy_trade.json"));
  fake.serve("GET", std::string{kWallet}, fixture("http_get_copytrading_wallet_balance_copy_trade.json"));
  auto rest = zt_core::block_on(zt_exchanges::client::Client::unified_rest_client(
      ExchangeCredentials::from_exchange_public(Exchange::BybitCopyTrade, Environment::Mainnet, std::string{kKey},
                                                std::string{kSecret}, ""),
      make_shared_cache(100)));
  ASSERT_TRUE(rest.has_value()) << rest.error().debug();
  // The exchange named in the credentials decides which client is built. This client answers with
  // the same id "bybit-v3" as one created directly.
  EXPECT_EQ((*rest)->exchange(), Exchange::BybitCopyTrade);
  EXPECT_EQ((*rest)->client_id(), "bybit-v3");
  auto wallet = zt_core::block_on((*rest)->unified_get_wallet_balance(std::nullopt, std::nullopt));
  ASSERT_TRUE(wallet.has_value()) << wallet.error().to_string();  // signed with the credentials' key
  EXPECT_EQ(wallet->size(), 1u);
}

}  // namespace
}  // namespace copy_trade_test
