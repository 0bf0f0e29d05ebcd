// Strategy requests and responses: identifiers, pairing through serve_request, error texts and debug forms.
#include <gtest/gtest.h>

#include <map>

#include "kestrelia/strategy/request.hpp"
#include "kestrelia/strategy/strategy.hpp"
#include "support/strategies.hpp"
#include "zt_core/text/debug.hpp"

namespace {

using namespace kestrelia::strategy;
using kestrelia::testing::kBtc;

StrategyResponse serve(StatefulStrategy& strategy, StrategyRequest request) {
  return zt_core::block_on(serve_request(strategy, std::move(request)));
}

std::vector<StrategyRequest> one_of_each() {
  const CurrencyPair unknown = CurrencyPair::make("ETH", "USDT");
  UnifiedOrderUpdate created;
  created.symbol = kBtc;
  return {
      request::Update{new_request_id(),
                      kestrelia::datasource::Row::make({{"start", "60000"}, {"open", "100"}, {"high", "102"},
                                                        {"low", "99"}, {"close", "101"}, {"volume", "3"}}),
                      kBtc},
      request::HandleOrderUpdate{new_request_id(), created},
      request::Open{new_request_id(), OrderParams{.side = OrderSide::Buy, .quantity = 1.0, .symbol = kBtc},
                    std::nullopt, std::nullopt},
      request::Order{new_request_id(), OrderParams{.quantity = 1.0, .limit = 99.0, .symbol = kBtc}},
      request::Cancel{new_request_id(), "abc", kBtc},
      request::Close{new_request_id(), OrderSide::Buy, 1.0, kBtc},
      request::GetCurrentAvailableBalance{new_request_id(), kBtc},
      request::GetCurrentPrice{new_request_id(), unknown},
      request::Position{new_request_id(), unknown},
      request::UpdateBacktestPerformance{new_request_id()},
      request::ContinuePermutation{new_request_id(), "p1", "{\"fast\":3}"},
      request::WriteBacktestResult{new_request_id()},
      request::StartBacktestPass{new_request_id()},
      request::AdvanceClock{new_request_id(), {}},
  };
}

TEST(StrategyRequest, EveryRequestIsAnsweredByTheVariantOfTheSameNameAndId) {
  kestrelia::testing::ModeGuard net{false};
  auto live = kestrelia::testing::live();
  // What each request gets from a live strategy whose trader knows BTC/USDT only and has no balance yet.
  const std::map<std::string_view, std::string> errors{
      {"Update", "`update` was called before `init`"},
      {"GetCurrentAvailableBalance", "no balance yet"},
      {"GetCurrentPrice", "No market data for ETH/USDT: the trader has seen no data row of it"},
      {"Position",
       "[Runtime: Update] Failed to retrieve trades from state due to unrecognized symbol. Symbol: ETH/USDT"},
      {"UpdateBacktestPerformance", "Backtest performance is not supported in LiveTrade"},
      {"ContinuePermutation", "Permutations are not supported in LiveTrade"},
      {"WriteBacktestResult", "Backtest performance is not supported in LiveTrade"},
      {"StartBacktestPass", "Backtest performance is not supported in LiveTrade"},
      {"Close", "Attempted call to strategy.close() with no position to close."},
  };
  for (const StrategyRequest& request : one_of_each()) {
    SCOPED_TRACE(request.name());
    const StrategyResponse response = serve(*live.strategy, request);
    EXPECT_EQ(response.name(), request.name());
    EXPECT_EQ(response.id(), request.id());
    const auto expected = errors.find(request.name());
    if (expected == errors.end())
      EXPECT_EQ(response.error(), std::nullopt);
    else
      EXPECT_EQ(response.error(), expected->second);
  }
}

TEST(StrategyRequest, ResponsesCarryTheOperationsValues) {
  kestrelia::testing::ModeGuard net{false};
  auto backtest = kestrelia::testing::backtest();
  backtest.trader->state_mut().available_balances.push_back({500.0, {}});

  auto price = serve(*backtest.strategy, request::GetCurrentPrice{new_request_id(), kBtc});
  EXPECT_EQ(std::get<response::GetCurrentPrice>(price).response, Reply<double>{100.0});
  auto balance = serve(*backtest.strategy, request::GetCurrentAvailableBalance{new_request_id(), kBtc});
  EXPECT_EQ(std::get<response::GetCurrentAvailableBalance>(balance).response, Reply<double>{500.0});
  auto position = serve(*backtest.strategy, request::Position{new_request_id(), kBtc});
  EXPECT_EQ(std::get<response::Position>(position).response, Reply<kestrelia::trader::Position>{});
  auto opened = serve(*backtest.strategy, request::Open{new_request_id(), OrderParams{.side = OrderSide::Buy,
                                                        .quantity = 1.0, .symbol = kBtc}, std::nullopt, std::nullopt});
  ASSERT_TRUE(std::get<response::Open>(opened).response.has_value());
  EXPECT_EQ(std::get<response::Open>(opened).response->client_order_id.value, "cid-1");

  backtest.trader->refuse_orders = "Insufficient funds";
  auto refused =
      serve(*backtest.strategy, request::Order{new_request_id(), OrderParams{.quantity = 1, .symbol = kBtc}});
  EXPECT_EQ(refused.name(), "Order");
  EXPECT_EQ(refused.error(), "Insufficient funds");
}

// The client id a placement request carries is the one its order goes to the trader with, whatever kind of order
// it becomes and whichever strategy serves it; without one the trader makes its own, and an empty one is refused
// before anything is sent.
TEST(StrategyRequest, APlacementGoesToTheTraderUnderTheClientIdItCarries) {
  kestrelia::testing::ModeGuard net{false};
  const std::optional<std::string> none;
  const auto open = [](std::optional<double> limit, std::optional<std::string> client_id) {
    return request::Open{new_request_id(), OrderParams{.side = OrderSide::Buy, .quantity = 1.0, .limit = limit,
                         .symbol = kBtc, .client_order_id = client_id}, 110.0, std::nullopt};
  };
  const auto order = [](OrderParams params, std::optional<std::string> client_id) {
    params.quantity = 1.0;
    params.symbol = kBtc;
    params.client_order_id = std::move(client_id);
    return request::Order{new_request_id(), std::move(params)};
  };
  struct Case {
    const char* name;
    StrategyRequest request;
    std::optional<std::string> sent;  // the client id of the trader's order; none: the trader makes it
    const char* refusal = nullptr;
  };
  const Case cases[] = {
      {"market open", open(std::nullopt, "copy-1"), "copy-1"},
      {"limit open", open(99.0, "copy-2"), "copy-2"},
      {"market order", order({}, "copy-3"), "copy-3"},
      {"limit order", order({.limit = 99.0}, "copy-4"), "copy-4"},
      {"stop order", order({.stop = StopParams{95.0, Direction::Down}}, "copy-5"), "copy-5"},
      {"open without one", open(99.0, none), none},
      {"order without one", order({}, none), none},
      {"open with an empty one", open(99.0, ""), none, "A client order id, when given, must not be empty"},
      {"order with an empty one", order({.limit = 99.0}, ""), none, "A client order id, when given, must not be empty"},
  };
  auto backtest = kestrelia::testing::backtest();
  auto live = kestrelia::testing::live();
  const std::tuple<const char*, StatefulStrategy*, kestrelia::testing::FakeTrader*> strategies[] = {
      {"backtest", backtest.strategy.get(), backtest.trader}, {"live", live.strategy.get(), live.trader}};
  for (const auto& [kind, strategy, trader] : strategies) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string{kind} + ": " + c.name);
      const std::size_t before = trader->placed.size();
      const StrategyResponse response = serve(*strategy, c.request);
      if (c.refusal) {
        EXPECT_EQ(response.error(), c.refusal);
        EXPECT_EQ(trader->placed.size(), before);
        continue;
      }
      EXPECT_EQ(response.error(), std::nullopt);
      ASSERT_EQ(trader->placed.size(), before + 1);
      const auto& sent = trader->placed.back().client_order_id;
      EXPECT_EQ(sent ? std::optional{sent->value} : std::nullopt, c.sent);
    }
  }
}

TEST(StrategyRequest, IdentifiersAreFreshAndOnlyTheRequestsOwn) {
  const request::Cancel payload{{}, "abc", kBtc};
  request::Cancel first = payload;
  request::Cancel second = payload;
  first.id = new_request_id();
  second.id = new_request_id();
  EXPECT_NE(StrategyRequest{first}.id(), StrategyRequest{second}.id());

  UnifiedOrderUpdate update;
  update.client_order_id = zt_core::utils::uuid_text(first.id);
  const StrategyRequest handle{request::HandleOrderUpdate{second.id, update}};
  EXPECT_EQ(handle.id(), second.id);
}

// The row is shared and immutable; everything else is copied.
TEST(StrategyRequest, CopiesShareTheRowAndOwnTheRest) {
  StrategyRequest original{request::Update{new_request_id(), kestrelia::datasource::Row::make({{"close", "1"}}), kBtc}};
  StrategyRequest copy = original;
  EXPECT_EQ(std::get<request::Update>(copy).update, std::get<request::Update>(original).update);
  std::get<request::Update>(copy).update = kestrelia::datasource::Row::make({{"close", "2"}});
  std::get<request::Update>(copy).symbol.base = "ETH";
  EXPECT_EQ(std::get<request::Update>(original).update->get("close"), "1");
  EXPECT_EQ(std::get<request::Update>(original).symbol, kBtc);
}

TEST(StrategyRequest, DebugTexts) {
  const auto id = *zt_core::utils::parse_uuid("6f1c2b7e-0d4a-4c51-9e3f-2a8b7c6d5e4f");
  const std::string pair = zt_core::text::debug(kBtc);
  const StrategyRequest open{request::Open{id, OrderParams{.side = OrderSide::Sell, .quantity = 0.25, .limit = 100.0,
                                           .symbol = kBtc, .client_order_id = "copy-1"}, std::nullopt, 90.5}};
  EXPECT_EQ(open.debug(),
            "Open { id: 6f1c2b7e-0d4a-4c51-9e3f-2a8b7c6d5e4f, side: Sell, quantity: 0.25, limit: Some(100.0), "
            "take_profit: None, stop_loss: Some(90.5), symbol: " + pair + ", client_order_id: Some(\"copy-1\") }");
  const StrategyRequest order{request::Order{
      id, OrderParams{.quantity = 1.0, .stop = StopParams{95.0, Direction::Down}, .symbol = kBtc}}};
  EXPECT_EQ(order.debug(),
            "Order { id: 6f1c2b7e-0d4a-4c51-9e3f-2a8b7c6d5e4f, params: OrderParams { side: Buy, quantity: 1.0, "
            "limit: None, stop: Some(StopParams { trigger_price: 95.0, trigger_direction: Down }), reduce: false, "
            "symbol: " + pair + ", market_price: None, client_order_id: None } }");
  EXPECT_EQ(StrategyRequest{request::WriteBacktestResult{id}}.debug(),
            "WriteBacktestResult { id: 6f1c2b7e-0d4a-4c51-9e3f-2a8b7c6d5e4f }");

  EXPECT_EQ((StrategyResponse{response::Close{id, {}}}.debug()),
            "Close { id: 6f1c2b7e-0d4a-4c51-9e3f-2a8b7c6d5e4f, response: Ok(()) }");
  EXPECT_EQ((StrategyResponse{response::GetCurrentPrice{id, 1.0}}.debug()),
            "GetCurrentPrice { id: 6f1c2b7e-0d4a-4c51-9e3f-2a8b7c6d5e4f, response: Ok(1.0) }");
  EXPECT_EQ((StrategyResponse{response::Open{id, std::unexpected("no \"funds\"")}}.debug()),
            R"(Open { id: 6f1c2b7e-0d4a-4c51-9e3f-2a8b7c6d5e4f, response: Err("no \"funds\"") })");
}

}  // namespace
