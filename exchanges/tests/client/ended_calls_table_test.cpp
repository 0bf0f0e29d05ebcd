// The order calls that make more than one request (a cancel that looks among the stops next, a cancel-all of the
// orders and then of the stops, a replacement that cancels then places, a copy-trading placement that lists the
// open orders, closes and places), each against its venue's fake, which answers the call's first request once the
// call has been ended meanwhile: withdrawn (its run stopped), or its deadline passed with nobody withdrawing it.
// Nothing more reaches the fake, and the call fails saying what ended it. Left alone, each makes all its requests,
// so a cell that sends one only because its first answer stops it proves nothing, and fails.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <optional>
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

// What an order of the market is placed at: a size and price its instrument takes.
struct Sized {
  double quantity = 0.01;
  double price = 28000.0;
  std::optional<OrderType> replaced_as = std::nullopt;  // where the amendment route requires the order's type
};

// The call's outcome as a text: empty when it succeeded.
asio::awaitable<std::string> call(const UnifiedRestClient& rest, Method method,
                                  const market_fakes::Instrument& instrument, Sized sized = {}) {
  const auto error = [](const auto& result) { return result ? std::string{} : result.error().to_string(); };
  switch (method) {
    case Method::Place: {
      OrderRequest order;
      order.currency_pair = instrument.pair;
      order.side = OrderSide::Buy;
      order.order_type = OrderType::limit();
      order.quantity = sized.quantity;
      order.price = sized.price;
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
      request.quantity = sized.quantity;
      request.price = sized.price + 1000;
      request.order_type = sized.replaced_as;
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
  auto calling = zt_core::under(limit, [&] { return call(**rest, row.method, *instrument); });  // GCC 12: named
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

// Every order call of every market, ended while the venue answers its first request. A market's row names the
// size and price its instrument takes and the calls it refuses before anything is signed, which have nothing to
// end. The first request of a call is the one it sends to a venue that answers nothing; answered after the call
// ended, with a body no venue would write, nothing may follow it: no retry, no re-sent read, no next step.
struct MarketRow {
  Exchange market;
  Sized sized;
  std::vector<Method> refused = {};
};

std::vector<MarketRow> market_rows() {
  const std::vector<Method> no_replace = {Method::Replace};
  const std::vector<Method> no_cancel_all = {Method::CancelAll};
  const std::vector<Method> neither = {Method::CancelAll, Method::Replace};
  return {
      {Exchange::BybitLinear, {0.1, 30000}},
      {Exchange::BybitInverse, {100, 30000}, no_replace},
      {Exchange::BybitSpot, {0.01, 30000}},
      {Exchange::BybitSpotMargin, {0.01, 30000}},
      {Exchange::BybitOption, {0.5, 30000}},
      {Exchange::BybitCopyTrade, {1.25, 30000}, neither},
      {Exchange::OkxLinear, {0.02, 30000}, no_cancel_all},
      {Exchange::OkxInverse, {300, 30000}, neither},
      {Exchange::OkxOption, {0.3, 0.0125}, no_cancel_all},
      {Exchange::OkxSpot, {0.5, 30000}, neither},
      {Exchange::OkxSpotMargin, {0.5, 30000}, neither},
      {Exchange::GateIoLinear, {0.01, 30000}},
      {Exchange::GateIoInverse, {3, 30000}, neither},
      {Exchange::GateIoOption, {0.04, 2361.2}, no_replace},
      {Exchange::GateIoSpot, {0.01, 30000}},
      {Exchange::GateIoSpotMargin, {0.01, 30000}},
      {Exchange::KucoinSpot, {2, 30000}, no_replace},
      {Exchange::KucoinSpotMargin, {2, 30000}, no_replace},
      {Exchange::KucoinLinear, {0.02, 30000}, no_replace},
      {Exchange::KucoinInverse, {3, 30000}, no_replace},
      {Exchange::BinanceLinear, {0.01, 30000}},
      {Exchange::BinanceInverse, {3, 30000}},
      {Exchange::BinanceOption, {1.23, 30000}, no_replace},
      {Exchange::BinanceSpot, {0.001, 30000}, no_replace},
      {Exchange::BinanceSpotMargin, {0.001, 30000}, no_replace},
      {Exchange::MexcLinear, {0.0003, 30000}, no_replace},
      {Exchange::MexcInverse, {3, 30000}, no_replace},
      {Exchange::MexcSpot, {1.5, 2}, no_replace},
      {Exchange::BitmartLinear, {7.216, 30000}, no_replace},
      {Exchange::BitmartInverse, {7, 30000}, no_replace},
      {Exchange::BitmartSpot, {0.1, 30000}, no_replace},
      {Exchange::ZoomexLinear, {0.01, 30000}, neither},
      {Exchange::ZoomexInverse, {1, 30000}, neither},
      {Exchange::ParadigmFutureSpreadDashboard, {1.5, 30000, OrderType::limit()}},
      {Exchange::GmexSpot, {0.25, 30000}, neither},
  };
}

// The requests `method` sends on `market`, under a call `ending` ends as its fake answers `answered`'s route; the
// fake answers nothing else. `outcome` takes what the call says.
std::vector<RecordedRequest> requests_of(const MarketRow& row, Method method, const market_fakes::Instrument& instrument,
                                         Ending ending, const RecordedRequest* answered, std::string& outcome) {
  auto fake = market_fakes::fake_of(row.market);
  if (fake == nullptr) {
    ADD_FAILURE() << "no fake serves " << to_string(row.market);
    return {};
  }
  auto rest = market_fakes::connect(*fake);
  if (!rest) {
    ADD_FAILURE() << rest.error().message();
    return {};
  }
  const zt_core::CallLimit limit = ending == Ending::DeadlinePassed ? zt_core::CallLimit::within(kCallDeadline)
                                                                    : zt_core::CallLimit::until_withdrawn();
  if (answered != nullptr)
    fake->on(answered->method, answered->path, [limit, ending](const RecordedRequest&) {
      // The venue answers once the call has ended: a pause of the fake, not a wait of the test.
      if (ending == Ending::Withdrawn) (void)limit.withdraw("the run stopped");
      while (ending == Ending::DeadlinePassed && !limit.expired(std::chrono::steady_clock::now()))
        std::this_thread::sleep_for(1ms);
      return std::string{R"({"unread":true})"};
    });
  const std::size_t before = fake->requests().size();
  auto calling = zt_core::under(limit, [&] { return call(**rest, method, instrument, row.sized); });  // GCC 12: named
  outcome = zt_core::block_on(std::move(calling));
  return fake->requests_after(before);
}

void check_market(const MarketRow& row, const market_fakes::Instrument& instrument) {
  for (const Method method : {Method::Place, Method::Cancel, Method::CancelAll, Method::Replace}) {
    SCOPED_TRACE(name_of(method));
    const bool refused = std::find(row.refused.begin(), row.refused.end(), method) != row.refused.end();
    std::string outcome;
    const auto first = requests_of(row, method, instrument, Ending::None, nullptr, outcome);
    if (refused) {
      EXPECT_TRUE(first.empty()) << "a call the market refuses unsigned sent " << first.front().method << " "
                                 << first.front().path;
      continue;
    }
    if (first.empty()) {
      ADD_FAILURE() << "the call sent nothing: it is refused before signing, or its size is not taken: " << outcome;
      continue;
    }
    for (const Ending ending : {Ending::Withdrawn, Ending::DeadlinePassed}) {
      SCOPED_TRACE(ending == Ending::Withdrawn ? "withdrawn" : "past its deadline");
      const auto sent = requests_of(row, method, instrument, ending, &first.front(), outcome);
      // A loaded machine may let the deadline pass before the first request leaves: then none leaves at all.
      if (ending == Ending::DeadlinePassed && sent.empty()) {
        EXPECT_NE(outcome.find("not sent: its call's time limit of 150ms ran out"), std::string::npos) << outcome;
        continue;
      }
      // The call then has that request's answer, read as it can be, or says what ended it.
      EXPECT_EQ(sent.size(), 1u) << "a request left after its call had ended: " << sent.back().method << " "
                                 << sent.back().target << "; the call said: " << outcome;
      EXPECT_EQ(sent.front().method + " " + sent.front().path, first.front().method + " " + first.front().path);
    }
  }
}

// Before, nothing held that a placement, a cancel, a cancel-all or an amendment sent nothing after the answer its
// ended call met; the calls of many requests are the table above.
TEST(EndedCalls, NoOrderCallOfAnyMarketSendsMoreAfterItWasWithdrawnOrItsDeadlinePassed) {
  market_fakes::for_each_row("ended order calls", market_rows(), check_market);
}

}  // namespace
}  // namespace ended_calls_table_test
