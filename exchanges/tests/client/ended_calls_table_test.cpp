// The order calls that make more than one request (a cancel that looks among the stops next, a cancel-all of the
// orders and then of the stops, a replacement that cancels then places, a copy-trading placement that lists the
// open orders, closes and places), each against its venue's fake, which answers the call's first request once the
// call has been ended meanwhile: withdrawn (its run stopped), or its deadline passed with nobody withdrawing it.
// Nothing more reaches the fake, and the call fails saying what ended it. Left alone, each makes all its requests,
// so a cell that sends one only because its first answer stops it proves nothing, and fails.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "support/market_fakes.hpp"
#include "zt_core/call_scope.hpp"
#include "zt_core/runtime.hpp"

namespace ended_calls_table_test {
namespace {

using namespace std::chrono_literals;
using namespace zt_core::domain::exchanges::entities;
using market_fakes::RecordedRequest;
using zt_core::domain::exchanges::rest_caller::UnifiedRestClient;

enum class Method { Place, Cancel, CancelAll, Replace };

// A route of the call and its answer: a fixture of the venue's folder, or a body given here.
struct Route {
  std::string_view method;
  std::string_view path;
  std::string_view fixture = {};
  std::function<std::string(const market_fakes::MarketFake&, const RecordedRequest&)> body = nullptr;
};

struct Row {
  std::string_view name;
  Exchange market;
  Method method;
  std::vector<Route> routes;
  std::size_t requests;  // what the call sends when nothing ends it
};

enum class Ending { None, Withdrawn, DeadlinePassed };

constexpr auto kCallDeadline = 150ms;

// Bybit v5 "Cancel Order" of a spot order filed as a conditional one: the plain cancel finds no order.
std::string bybit_spot_cancel(const market_fakes::MarketFake& fake, const RecordedRequest& request) {
  if (request.body.find("StopOrder") != std::string::npos) return fake.fixture("http_post_order_cancel_spot.json");
  return R"({"retCode":170213,"retMsg":"Order does not exist.","result":{},"retExtInfo":{},"time":1700000000000})";
}

std::vector<Row> bybit_spot_rows(std::string_view spot, Exchange market) {
  return {
      {spot, market, Method::Cancel, {{"POST", "/v5/order/cancel", {}, bybit_spot_cancel}}, 2},
      {spot, market, Method::CancelAll, {{"POST", "/v5/order/cancel-all", "http_post_order_cancel_all_spot.json"}}, 2},
      {spot, market, Method::Replace,
       {{"POST", "/v5/order/cancel", "http_post_order_cancel_spot.json"},
        {"POST", "/v5/order/create", "http_post_order_create.json"}},
       2},
  };
}

std::vector<Row> rows() {
  std::vector<Row> out;
  for (auto [name, market] : {std::pair{"Bybit spot", Exchange::BybitSpot},
                              std::pair{"Bybit spot margin", Exchange::BybitSpotMargin}})
    for (Row row : bybit_spot_rows(name, market)) out.push_back(std::move(row));
  const auto unread = [](std::string body) {
    return [body](const market_fakes::MarketFake&, const RecordedRequest&) { return body; };
  };
  const std::string kucoin_cancelled = R"({"code":"200000","data":{"cancelledOrderIds":["5bd6e9286d99522a52e458de"]}})";
  for (auto [name, market] : {std::pair{"KuCoin futures", Exchange::KucoinLinear},
                              std::pair{"KuCoin inverse futures", Exchange::KucoinInverse}})
    out.push_back({name, market, Method::CancelAll,
                   {{"DELETE", "/api/v1/orders", {}, unread(kucoin_cancelled)},
                    {"DELETE", "/api/v1/stopOrders", {}, unread(kucoin_cancelled)}},
                   2});
  out.push_back({"Gate.io USDT futures", Exchange::GateIoLinear, Method::CancelAll,
                 {{"DELETE", "/api/v4/futures/usdt/orders", {}, unread("[]")},
                  {"DELETE", "/api/v4/futures/usdt/price_orders", {}, unread("[]")}},
                 2});
  out.push_back({"Bybit copy trading", Exchange::BybitCopyTrade, Method::Place,
                 {{"GET", "/contract/v3/private/copytrading/order/list", "http_get_copytrading_order_list_copy_trade.json"},
                  {"POST", "/contract/v3/private/copytrading/order/close",
                   "http_post_copytrading_order_close_copy_trade.json"},
                  {"POST", "/contract/v3/private/copytrading/order/create",
                   "http_post_copytrading_order_create_copy_trade.json"}},
                 2});
  return out;
}

const char* name_of(Method method) {
  switch (method) {
    case Method::Place: return "place_order";
    case Method::Cancel: return "cancel_order";
    case Method::CancelAll: return "cancel_all_orders";
    case Method::Replace: return "replace_order";
  }
  return "";
}

// The call's outcome as a text: empty when it succeeded.
asio::awaitable<std::string> call(const UnifiedRestClient& rest, const Row& row,
                                  const market_fakes::Instrument& instrument) {
  const auto error = [](const auto& result) { return result ? std::string{} : result.error().to_string(); };
  switch (row.method) {
    case Method::Place: {
      OrderRequest order;
      order.currency_pair = instrument.pair;
      order.side = OrderSide::Buy;
      order.order_type = OrderType::limit();
      order.quantity = 0.01;
      order.price = 28000.0;
      order.extra_params = instrument.extra;
      auto placing = rest.unified_create_order(std::move(order));
      co_return error(co_await std::move(placing));
    }
    case Method::Cancel: {
      auto cancelling =
          rest.unified_cancel_order(CancelOrderRequest{.currency_pair = instrument.pair, .order_id = ExchangeOrderId{"1001"}});
      co_return error(co_await std::move(cancelling));
    }
    case Method::CancelAll: {
      auto cancelling = rest.unified_cancel_all_orders(CancelAllOrdersRequest{.currency_pair = instrument.pair});
      co_return error(co_await std::move(cancelling));
    }
    case Method::Replace: {
      ReplaceOrderRequest request;
      request.currency_pair = instrument.pair;
      request.order_id = ExchangeOrderId{"1001"};
      request.quantity = 0.01;
      request.price = 29000;
      request.extra_params = instrument.extra.value_or(ExtraParams{});
      request.extra_params->insert({{"order_type", "Limit"}, {"new_client_order_id", "replaced-1"}});
      auto replacing = rest.unified_replace_order(std::move(request));
      co_return error(co_await std::move(replacing));
    }
  }
  co_return "no such method";
}

void check(const Row& row, Ending ending) {
  SCOPED_TRACE(std::string{row.name} + " " + name_of(row.method) +
               (ending == Ending::None ? "" : ending == Ending::Withdrawn ? ", withdrawn" : ", past its deadline"));
  const auto instrument = market_fakes::instrument_of(row.market);
  ASSERT_TRUE(instrument.has_value());
  auto fake = market_fakes::fake_of(row.market);
  ASSERT_NE(fake, nullptr);
  auto rest = market_fakes::connect(*fake);
  ASSERT_TRUE(rest.has_value()) << rest.error().message();

  const zt_core::CallLimit limit = ending == Ending::DeadlinePassed ? zt_core::CallLimit::within(kCallDeadline)
                                                                    : zt_core::CallLimit::until_withdrawn();
  // Ends the call while its first request is answered; the venue answers once it has ended.
  const auto ended = [limit, ending] {
    if (ending == Ending::Withdrawn) (void)limit.withdraw("the run stopped");
    if (ending == Ending::DeadlinePassed)
      while (!limit.expired(std::chrono::steady_clock::now())) std::this_thread::sleep_for(1ms);
  };
  const market_fakes::MarketFake* venue = fake.get();
  for (const Route& route : row.routes) {
    auto body = route.body;
    if (!body)
      body = [text = fake->fixture(route.fixture)](const market_fakes::MarketFake&, const RecordedRequest&) {
        return text;
      };
    fake->on(std::string{route.method}, std::string{route.path}, [venue, body, ended](const RecordedRequest& r) {
      ended();
      return body(*venue, r);
    });
  }
  const std::size_t before = fake->requests().size();
  auto calling = zt_core::under(limit, [&] { return call(**rest, row, *instrument); });  // GCC 12: named
  const std::string outcome = zt_core::block_on(std::move(calling));
  const std::size_t sent = fake->requests().size() - before;

  if (ending == Ending::None) {
    EXPECT_EQ(outcome, "") << "left alone, the call is answered";
    EXPECT_EQ(sent, row.requests) << "left alone, the call makes all its requests";
    return;
  }
  // A loaded machine may let the deadline pass before the first request leaves: then none leaves at all.
  const bool none_left = ending == Ending::DeadlinePassed && sent == 0;
  if (!none_left) EXPECT_EQ(sent, 1u) << "a request left after its call had ended";
  const std::string_view said = ending == Ending::Withdrawn ? "not sent: the run stopped before it left"
                                                            : "not sent: its call's time limit of 150ms ran out";
  EXPECT_NE(outcome.find(said), std::string::npos) << outcome;
}

// Before, each of these sent its later requests after the withdrawal (a second cancel, the stops' cancel-all, the
// new order, the copy-trading placement) and said it succeeded; past a deadline, none was held back at all.
TEST(EndedCalls, NoRequestOfACallLeavesAfterItWasWithdrawnOrItsDeadlinePassed) {
  for (const Row& row : rows())
    for (const Ending ending : {Ending::None, Ending::Withdrawn, Ending::DeadlinePassed}) check(row, ending);
}

}  // namespace
}  // namespace ended_calls_table_test
