// The generic adapter from a market client to UnifiedRestClient: error wrapping, orig conversion, batches.
#include <gtest/gtest.h>

#include "zt_core/domain/exchanges/common.hpp"
#include "zt_core/domain/exchanges/unified_rest_client.hpp"
#include "zt_core/runtime.hpp"

namespace ex = zt_core::domain::exchanges;
using namespace ex::entities;
using ex::common::ExchangeError;
using ex::common::ExchangeErrorKind;
using ex::traits::MaybeExtra;
using zt_core::Result;

namespace {

struct CreateReply {
  std::string order_id;
  double price = 0;
};
// A record whose JSON form cannot be written, to exercise the SerDe path.
struct Unwritable {
  bool broken = false;
};

}  // namespace

template <>
struct zt_core::json::Describe<CreateReply> {
  static constexpr std::string_view name = "CreateReply";
  static constexpr std::tuple fields{field("orderId", &CreateReply::order_id), field("price", &CreateReply::price)};
};
template <>
struct zt_core::json::Describe<Unwritable> {
  static constexpr std::string_view name = "Unwritable";
  static constexpr std::tuple fields{field("broken", &Unwritable::broken)};
};
template <>
struct ex::rest_caller::RawToJson<Unwritable> {
  static zt_core::json::Result<zt_core::json::Value> convert(const Unwritable& raw) {
    if (raw.broken) return std::unexpected(zt_core::json::Error::custom("key must be a string"));
    return zt_core::json::Value{nullptr};
  }
};

namespace {

struct Records : ex::traits::NoRecords {
  using Create = CreateReply;
  using Query = CreateReply;
  using BatchCreate = Unwritable;
};

class FakeClient final : public ex::traits::RestClient<Records> {
 public:
  std::optional<ExchangeError> fail_with;
  mutable int calls = 0;  // of the order operations

  // Refuses a negative quantity, as a market's checks refuse a figure.
  Result<void> check_figures(const OrderRequest& r) const { return figure(r.quantity); }
  Result<void> check_figures(const ReplaceOrderRequest& r) const { return figure(r.quantity); }
  template <class Request>
  Result<void> check_figures(const std::vector<Request>& batch) const {
    for (const Request& r : batch)
      if (auto checked = figure(r.quantity); !checked) return checked;
    return {};
  }

  asio::awaitable<Result<std::string>> base_url() const override { co_return std::string{"https://fake"}; }
  std::string client_id() const override { return "fake-1"; }
  Exchange exchange() const override { return Exchange::BybitLinear; }
  std::string debug() const { return "FakeClient"; }

  Async<UnifiedOrder<CreateReply>> place_order(OrderRequest) const override {
    ++calls;
    if (fail_with) co_return std::unexpected(fail_with->into_error());
    co_return order<CreateReply>(CreateReply{"42", 1.5});
  }
  Async<UnifiedOrder<std::monostate>> cancel_order(CancelOrderRequest) const override { co_return refuse("cancel_order"); }
  Async<void> cancel_all_orders(CancelAllOrdersRequest) const override { co_return Result<void>{}; }
  Async<UnifiedOrder<CreateReply>> get_order(CancelOrderRequest) const override { co_return refuse("get_order"); }
  Async<OpenOrderListing<UnifiedOrder<CreateReply>>> get_open_orders(std::optional<CurrencyPair>,
                                                                     MaybeExtra) const override {
    co_return OpenOrderListing<UnifiedOrder<CreateReply>>{
        {order<CreateReply>(CreateReply{"1", 2.0}), order<CreateReply>(CreateReply{"2", 3.0})},
        {{.order_id = "3", .symbol = "BTCUSDT", .why = "its \"price\" does not read"}}};
  }
  Async<OpenPositionListing> get_open_positions(std::optional<CurrencyPair>, MaybeExtra) const override {
    co_return refuse("get_open_positions");
  }
  Async<std::vector<UnifiedBalance>> get_account_balance(std::optional<std::vector<std::string>>, MaybeExtra) const override {
    co_return refuse("get_account_balance");
  }
  Async<ex::traits::SymbolInfoMap> get_symbol_info(std::optional<CurrencyPair>, MaybeExtra) const override {
    co_return refuse("get_symbol_info");
  }
  Async<UnifiedOrder<std::monostate>> replace_order(ReplaceOrderRequest) const override {
    ++calls;
    co_return refuse("replace_order");
  }
  Async<UnifiedOrderBook> get_order_book_snapshot(CurrencyPair, MaybeExtra) const override {
    co_return std::unexpected(ex::traits::does_not_support(exchange(), "get_order_book_snapshot"));
  }
  Async<std::monostate> get_fee_rate(std::optional<CurrencyPair>) const override { co_return refuse("get_fee_rate"); }
  Async<std::monostate> get_account_info() const override { co_return refuse("get_account_info"); }
  Async<std::monostate> get_position_info(MaybeExtra) const override { co_return refuse("get_position_info"); }
  Async<UnifiedFundingRate> get_funding_rate(CurrencyPair) const override { co_return refuse("get_funding_rate"); }
  Async<std::vector<UnifiedOrder<Unwritable>>> place_batch_order(std::vector<OrderRequest>) const override {
    ++calls;
    co_return std::vector{order<Unwritable>({false}), order<Unwritable>({true}), order<Unwritable>({false})};
  }
  Async<std::vector<UnifiedOrder<std::monostate>>> cancel_batch_order(std::vector<CancelOrderRequest>) const override {
    co_return std::vector{order<std::monostate>({}), order<std::monostate>({})};
  }
  Async<std::vector<UnifiedOrder<std::monostate>>> replace_batch_order(std::vector<ReplaceOrderRequest>) const override {
    ++calls;
    co_return refuse("replace_batch_order");
  }

 private:
  static Result<void> figure(double quantity) {
    if (quantity >= 0) return {};
    return std::unexpected(ex::rest_caller::not_sent("The quantity is invalid"));
  }
  template <class T>
  UnifiedOrder<T> order(T raw) const {
    UnifiedOrder<T> o;
    o.exchange_order_id = ExchangeOrderId{"ex-1"};
    o.client_order_id = ClientOrderId{"cl-1"};
    o.exchange = exchange();
    o.price = 1.5;
    o.orig = std::move(raw);
    return o;
  }
  std::unexpected<zt_core::Error> refuse(std::string_view op) const {
    return std::unexpected(ex::traits::has_yet_to_implement(exchange(), op));
  }
};

OrderRequest any_order() {
  OrderRequest r;
  r.currency_pair = CurrencyPair{"BTC", "USDT"};
  r.quantity = 1;
  return r;
}

}  // namespace

TEST(UnifiedAdapter, ConvertsOrdersAndKeepsRawReplyAsJson) {
  auto client = std::make_shared<FakeClient>();
  auto unified = ex::rest_caller::make_unified<FakeClient>(client);
  EXPECT_EQ(unified->client_id(), "fake-1");
  EXPECT_EQ(unified->exchange(), Exchange::BybitLinear);

  auto answer = zt_core::block_on(unified->unified_create_order(any_order()));
  ASSERT_TRUE(answer.has_value()) << answer.error().to_string();
  EXPECT_EQ(answer->exchange_order_id.to_string(), "ex-1");
  EXPECT_EQ(answer->client_order_id.to_string(), "cl-1");
  EXPECT_EQ(zt_core::json::to_string(answer->orig), R"({"orderId":"42","price":1.5})");

  auto open = zt_core::block_on(unified->unified_get_open_orders(std::nullopt, std::nullopt));
  ASSERT_TRUE(open.has_value());
  ASSERT_EQ(open->size(), 2u);
  EXPECT_EQ((*open)[1].price, 1.5);
  // What the connector left out goes on to the caller: that order is not known gone.
  EXPECT_EQ(open->left_out(), (std::vector<LeftOutOrder>{{.order_id = "3", .symbol = "BTCUSDT",
                                                          .why = "its \"price\" does not read"}}));
  EXPECT_EQ(open->still_open({.order_id = "3"}), StillOpen::NotKnown);

  EXPECT_TRUE(zt_core::block_on(unified->unified_cancel_all_orders({CurrencyPair{"BTC", "USDT"}, std::nullopt})));
}

TEST(UnifiedAdapter, WrapsConnectorErrorsWithTheirCause) {
  auto client = std::make_shared<FakeClient>();
  client->fail_with = ExchangeError::of(ExchangeErrorKind::InsufficientFunds, "not enough", 110007);
  auto unified = ex::rest_caller::make_unified<FakeClient>(client);
  auto answer = zt_core::block_on(unified->unified_create_order(any_order()));
  ASSERT_FALSE(answer.has_value());
  EXPECT_EQ(answer.error().to_string(),
            "An error occurred while calling the exchange's rest API: Type: InsufficientFunds Message: not enough "
            "Code Some(110007)");
  ASSERT_NE(answer.error().exchange_error(), nullptr);
  EXPECT_EQ(answer.error().exchange_error()->find_payload<ExchangeError>()->code, 110007);

  auto book = zt_core::block_on(unified->unified_order_book_snapshot(CurrencyPair{"BTC", "USDT"}, std::nullopt));
  ASSERT_FALSE(book.has_value());
  EXPECT_EQ(book.error().exchange_error()->message(), "BybitLinear does not support get_order_book_snapshot");
}

TEST(UnifiedAdapter, BatchFailsWholeOnFirstUnwritableRecord) {
  auto unified = ex::rest_caller::make_unified<FakeClient>(std::make_shared<FakeClient>());
  auto batch = zt_core::block_on(unified->unified_batch_create_order({any_order(), any_order(), any_order()}));
  ASSERT_FALSE(batch.has_value());
  ASSERT_NE(batch.error().serde_error(), nullptr);
  EXPECT_EQ(batch.error().to_string(),
            "An error occurred while parsing the response from the exchange's rest API: key must be a string");

  auto cancelled = zt_core::block_on(unified->unified_batch_cancel_order({}));
  ASSERT_TRUE(cancelled.has_value());
  ASSERT_EQ(cancelled->size(), 2u);
  EXPECT_TRUE((*cancelled)[0].orig.is_null());
}

// A figure the client refuses never reaches its operations: not alone, not in a batch beside good orders, not
// in an amendment.
TEST(UnifiedAdapter, AsksTheClientsFigureCheckBeforeEveryOrderOperation) {
  auto client = std::make_shared<FakeClient>();
  auto unified = ex::rest_caller::make_unified<FakeClient>(client);
  OrderRequest negative = any_order();
  negative.quantity = -1;
  ReplaceOrderRequest amendment;
  amendment.quantity = -1;
  const auto refused = [](const auto& answer) {
    return !answer.has_value() && answer.error().to_string() == "The quantity is invalid";
  };
  EXPECT_TRUE(refused(zt_core::block_on(unified->unified_create_order(negative))));
  EXPECT_TRUE(refused(zt_core::block_on(unified->unified_batch_create_order({any_order(), negative}))));
  EXPECT_TRUE(refused(zt_core::block_on(unified->unified_replace_order(amendment))));
  EXPECT_TRUE(refused(zt_core::block_on(unified->unified_batch_replace_order({ReplaceOrderRequest{}, amendment}))));
  EXPECT_EQ(client->calls, 0);

  EXPECT_TRUE(zt_core::block_on(unified->unified_create_order(any_order())).has_value());
  EXPECT_EQ(client->calls, 1);
}

TEST(Refusals, FixedTexts) {
  EXPECT_EQ(ex::traits::has_yet_to_implement(Exchange::GmexSpot, "cancel_all_orders").message(),
            "GmexSpot has yet to implement cancel_all_orders");
  EXPECT_EQ(ex::traits::positions_not_fetched(Exchange::OkxLinear).message(),
            "okx_linear API does not support get open positions yet!");
  EXPECT_EQ(ex::traits::spot_has_no_positions().message(), "Rest API does not support get open positions!");
}
