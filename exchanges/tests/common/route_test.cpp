// The call helper against a fake server: a URI signed by the caller goes out unchanged on every attempt (the
// Binance family signs once per call), a query the builder refuses is never sent, and a reply that does not
// read carries the route's prefix.
#include "zt_exchanges/common/route.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>

#include "zt_core/crypto/mac.hpp"
#include "zt_core/json/model.hpp"
#include "zt_core/log.hpp"
#include "zt_core/runtime.hpp"
#include "zt_testing/fake_http_server.hpp"

namespace route_test {

struct Ack {
  std::int64_t order_id = 0;
};

}  // namespace route_test

template <>
struct zt_core::json::Describe<route_test::Ack> {
  using R = route_test::Ack;
  static constexpr std::string_view name = "Ack";
  static constexpr std::tuple fields{ZT_JSON_FIELD(R, order_id, "orderId")};
};

namespace route_test {
namespace {

using namespace zt_exchanges::common;
using zt_core::client::rest::headers::RequestBuilder;
using zt_core::domain::exchanges::common::ExchangeError;
using zt_core::domain::exchanges::common::ExchangeErrorKind;
using zt_core::domain::exchanges::entities::Exchange;
using zt_testing::FakeHttpServer;
using zt_testing::FakeReply;

// The Binance family's headers builder: the key only, the signature being in the query already.
class KeyOnly final : public zt_core::client::rest::headers::HeadersBuilder {
 public:
  explicit KeyOnly(std::function<void(int)> on_call) : on_call_{std::move(on_call)} {}
  zt_core::Result<void> add_headers(RequestBuilder& request, const std::optional<ExtraHeaders>&) const override {
    on_call_(++calls_);
    request.header("X-MBX-APIKEY", "key");
    return {};
  }
  std::string_view debug_name() const noexcept override { return "KeyOnly"; }
  int calls() const { return calls_; }

 private:
  std::function<void(int)> on_call_;
  mutable std::atomic<int> calls_{0};
};

// Opens the port of a server made with `listen = false` as the first attempt's refusal is told, before its pause.
class ListenOnRefusal final : public zt_core::log::Sink {
 public:
  explicit ListenOnRefusal(FakeHttpServer& server) : server_{server} {}
  void write(const zt_core::log::Record& record) override {
    if (record.text().ends_with("retries remaining") && !opened_.exchange(true)) server_.listen();
  }

 private:
  FakeHttpServer& server_;
  std::atomic<bool> opened_{false};
};

constexpr Route kBatch{HTTPMethod::POST, "/fapi/v1/batchOrders", "place_batch_order", "Unable to parse order: "};
constexpr Route kOrder{HTTPMethod::GET, "/fapi/v1/order", "get_order", "Unable to parse order: "};

Connection connection_to(const FakeHttpServer& server, std::shared_ptr<KeyOnly> signer) {
  return connect({.client_id = "acct",
                  .exchange = Exchange::BinanceLinear,
                  .error_hook = nullptr,
                  .signer = std::move(signer),
                  .base_url = server.base_url(),
                  .log_target = "route_test"});
}

TEST(Call, SendsASignedUriUnchangedOnEveryAttempt) {
  FakeHttpServer server{{.listen = false}};
  server.route("POST", "/fapi/v1/batchOrders", [](const auto&) { return FakeReply::json(R"({"orderId":7})"); });
  // The first attempt finds the port refusing connections; the second finds it listening.
  const zt_core::log::ScopedCapture told{"zt_core", zt_core::log::Level::Warn};
  const auto opener = std::make_shared<ListenOnRefusal>(server);
  zt_core::log::add_sink(opener);
  auto signer = std::make_shared<KeyOnly>([](int) {});
  const Connection connection = connection_to(server, signer);
  SignedQuery query{kBatch.path};
  query.add_encoded("batchOrders", R"([{"symbol":"BTCUSDT"}])").stamp(1700000000000);
  auto uri = std::move(query).sign(connection.base_url, zt_core::crypto::Mac{zt_core::crypto::Mac::Sha256, "secret"});
  ASSERT_TRUE(uri.has_value()) << uri.error().message();

  auto reply = zt_core::block_on(call<Ack>(connection, kBatch, Request{"Place batch order"}.uri(*uri)));
  zt_core::log::remove_sink(opener);
  ASSERT_TRUE(reply.has_value()) << reply.error().debug();
  EXPECT_EQ(reply->order_id, 7);
  EXPECT_EQ(signer->calls(), 1) << "the refused attempt, whose connection never opened, was signed";
  ASSERT_EQ(server.request_count(), 1u);
  EXPECT_EQ(server.requests().at(0).query, uri->query());  // the timestamp and signature made before the call
  EXPECT_EQ(server.requests().at(0).header("x-mbx-apikey"), "key");
}

TEST(Call, RefusesQueriesBeforeSendingAndNamesTheRouteOfAnUnreadableReply) {
  FakeHttpServer server;
  server.route("GET", "/fapi/v1/order", [](const auto&) { return FakeReply::json(R"({"status":"NEW"})"); });
  const Connection connection = connection_to(server, std::make_shared<KeyOnly>([](int) {}));

  auto refused =
      zt_core::block_on(call<Ack>(connection, kOrder, Request{"Get order"}.query({{"symbol", "BTCUSDT&side=SELL"}})));
  ASSERT_FALSE(refused.has_value());
  const auto* error = refused.error().payload<ExchangeError>();
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->kind(), ExchangeErrorKind::UnviableParameter);
  EXPECT_EQ(server.request_count(), 0u);

  auto unreadable = zt_core::block_on(call<Ack>(connection, kOrder, Request{"Get order"}.query({{"symbol", "BTCUSDT"}})));
  ASSERT_FALSE(unreadable.has_value());
  EXPECT_TRUE(unreadable.error().message().starts_with("Type: ParsingError Message: Unable to parse order: "))
      << unreadable.error().message();
  EXPECT_EQ(server.requests().at(0).target, "/fapi/v1/order?symbol=BTCUSDT");
}

TEST(Call, FillsPathSegmentsOnlyWithValuesThatStayOneSegment) {
  constexpr Route kCancel{HTTPMethod::DELETE, "/api/v1/orders/{id}", "cancel_order", "Unable to parse order: "};
  FakeHttpServer server;
  server.route("DELETE", "/api/v1/orders/5c35c02703aa673ceec2a168",
               [](const auto&) { return FakeReply::json(R"({"orderId":9})"); });
  const Connection connection = connection_to(server, std::make_shared<KeyOnly>([](int) {}));

  auto sent = zt_core::block_on(
      call<Ack>(connection, kCancel, Request{"Cancel order"}.segment("id", "5c35c02703aa673ceec2a168")));
  ASSERT_TRUE(sent.has_value()) << sent.error().debug();
  EXPECT_EQ(sent->order_id, 9);

  struct Case {
    std::string id;
  };
  const Case refused[] = {{""}, {"."}, {".."}, {"../accounts"}, {"a/b"}, {"a?b=1"}, {"a#b"}, {"%2e%2e"}, {"a b"},
                          {"a\\b"}, {"a\nb"}, {"\xc3\xa9"}};
  for (const auto& c : refused) {
    SCOPED_TRACE(c.id);
    auto reply = zt_core::block_on(call<Ack>(connection, kCancel, Request{"Cancel order"}.segment("id", c.id)));
    ASSERT_FALSE(reply.has_value());
    const auto* error = reply.error().payload<ExchangeError>();
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->kind(), ExchangeErrorKind::UnviableParameter);
  }
  EXPECT_EQ(server.request_count(), 1u);

  EXPECT_EQ(fill_path("/orders/{id}/replace", {{"id", "a-1_b.c~d:e@f"}}).value_or(""), "/orders/a-1_b.c~d:e@f/replace");
  EXPECT_FALSE(fill_path("/orders", {{"id", "1"}}).has_value());
}

}  // namespace
}  // namespace route_test
