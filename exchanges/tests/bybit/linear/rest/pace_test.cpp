// The linear client's calls keep within the limits Bybit documents for each route and account: a burst of the
// queries a follower makes once its exchange is back (its owed copies looked up, its positions and wallet read
// again), and batches that count for each of their orders.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "bybit/linear/fake_bybit.hpp"

namespace linear_test {
namespace {

using namespace zt_core::domain::exchanges::entities;

OrderRequest limit_order(std::string client_id) {
  return OrderRequest{.currency_pair = CurrencyPair::make("BTC", "USDT"),
                      .side = OrderSide::Buy,
                      .order_type = OrderType::limit(),
                      .time_in_force = TimeInForce::GTC,
                      .quantity = 0.01,
                      .client_order_id = ClientOrderId{std::move(client_id)},
                      .price = 60000.0};
}

// `count` calls made at once; how many succeeded.
std::size_t burst(std::size_t count, const std::function<asio::awaitable<bool>(std::size_t)>& call) {
  std::vector<char> done(count, 0);
  zt_core::block_on([&]() -> asio::awaitable<void> {
    std::vector<zt_core::Task> calls;
    for (std::size_t i = 0; i < count; ++i)
      calls.push_back(zt_core::spawn(
          [](const std::function<asio::awaitable<bool>(std::size_t)>& call, std::size_t i,
             char& ok) -> asio::awaitable<void> { ok = co_await call(i); }(call, i, done[i]),
          "call"));
    for (auto& one : calls) co_await one.join();
  }());
  return static_cast<std::size_t>(std::count(done.begin(), done.end(), 1));
}

// Bybit allows 50 of each query a second to one account (Rate Limit Rules): the burst of each goes at 45 a second,
// every call answered. Before, only the order calls were paced and the look-ups went out at once, the fake
// refusing all past the 50th in the second with 10006.
TEST(BybitLinearPace, AnAccountsQueriesKeepWithinEachRoutesLimit) {
  constexpr std::size_t kBurst = 60;
  FakeBybit fake;
  const auto client = make_client(fake);
  fake.serve("GET", "/v5/order/realtime", fixture("http_get_order_realtime.json"));
  fake.serve("GET", "/v5/position/list", fixture("http_get_position_list_linear.json"));
  fake.serve("GET", "/v5/account/wallet-balance", fixture("http_get_account_wallet_balance.json"));
  const CurrencyPair btc = CurrencyPair::make("BTC", "USDT");
  struct Case {
    std::string_view path;
    std::function<asio::awaitable<bool>(std::size_t)> call;
  };
  const Case cases[] = {
      {"/v5/order/realtime",
       [&](std::size_t i) -> asio::awaitable<bool> {
         // Made apart from the co_await: GCC 12 destroys an aggregate temporary of a co_await expression twice.
         CancelOrderRequest owed{btc, ClientOrderId{"owed-" + std::to_string(i)}, std::nullopt};
         auto order = co_await client->get_order(std::move(owed));
         co_return order.has_value();
       }},
      {"/v5/position/list",
       [&](std::size_t) -> asio::awaitable<bool> {
         auto positions = co_await client->get_open_positions(btc, std::nullopt);
         co_return positions.has_value();
       }},
      {"/v5/account/wallet-balance",
       [&](std::size_t) -> asio::awaitable<bool> {
         ExtraParams unified;
         unified.emplace("account_type", "UNIFIED");
         auto balance = co_await client->get_account_balance(std::nullopt, std::move(unified));
         co_return balance.has_value();
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(burst(kBurst, c.call), kBurst);
    EXPECT_LE(fake.most_in_a_second(c.path), 50u);
  }
  EXPECT_EQ(fake.refused_past_limits(), 0u);
}

// A batch counts for each of its orders (Bybit: "number of requests * number of orders included in a single
// request"): four batches of five sent at once take their turns a second apart, never more than ten orders in one.
// Before, each counted as one request and the fake refused the batches past the tenth order.
TEST(BybitLinearPace, ABatchCountsForEachOfItsOrders) {
  FakeBybit fake;
  const auto client = make_client(fake);
  fake.serve("POST", "/v5/order/create-batch", fixture("http_post_order_create_batch.json"));
  (void)burst(4, [&](std::size_t batch) -> asio::awaitable<bool> {
    std::vector<OrderRequest> orders;
    for (std::size_t i = 0; i < 5; ++i)
      orders.push_back(limit_order("b" + std::to_string(batch) + "-" + std::to_string(i)));
    auto placed = co_await client->place_batch_order(std::move(orders));
    co_return placed.has_value();
  });
  const auto requests = fake.requests();
  EXPECT_EQ(std::count_if(requests.begin(), requests.end(),
                          [](const RecordedRequest& r) { return r.path == "/v5/order/create-batch"; }),
            4);
  EXPECT_LE(fake.most_in_a_second("/v5/order/create-batch"), 10u);
  EXPECT_EQ(fake.refused_past_limits(), 0u);
}

}  // namespace
}  // namespace linear_test
