// Display and debug texts of the exchange-side errors, which reach users verbatim.
#include <gtest/gtest.h>

#include <concepts>
#include <utility>

#include "zt_core/client/error_handler.hpp"
#include "zt_core/domain/exchanges/common.hpp"
#include "zt_core/domain/exchanges/rest_caller_error.hpp"
#include "zt_core/json/read.hpp"

using namespace std::chrono_literals;
using namespace zt_core::domain::exchanges::common;

TEST(ExchangeError, DisplayTexts) {
  struct Case { ExchangeError error; std::string_view display; };
  const Case cases[] = {
      {ExchangeError::rate_limit(std::nullopt), "Type: RateLimit(None) Message:  Code None"},
      {ExchangeError::rate_limit(1800s), "Type: RateLimit(Some(1800s)) Message:  Code None"},
      {ExchangeError::rate_limit(1500ms), "Type: RateLimit(Some(1.5s)) Message:  Code None"},
      {ExchangeError::of(ExchangeErrorKind::InvalidOrder, "Qty invalid", 110007),
       "Type: InvalidOrder Message: Qty invalid Code Some(110007)"},
      {ExchangeError::of(ExchangeErrorKind::Unknown, "x", -1), "Type: Unknown Message: x Code Some(-1)"},
      {ExchangeError::timeout("late"), "Type: Timeout Message: late Code None"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.display);
    EXPECT_EQ(c.error.to_string(), c.display);
  }
  EXPECT_EQ(ExchangeError::of(ExchangeErrorKind::InvalidOrder, "say \"hi\"", 7).debug(),
            R"(ExchangeError { error_type: InvalidOrder, message: "say \"hi\"", code: Some(7) })");
}

TEST(ExchangeError, SendTakesMessageAndCauses) {
  EXPECT_EQ(ExchangeError::send(zt_core::Error{"connect failed"}).message, "connect failed");
  auto chained = ExchangeError::send(zt_core::Error::wrap("connect failed", zt_core::Error{"refused"}));
  EXPECT_EQ(chained.kind(), ExchangeErrorKind::Send);
  EXPECT_EQ(chained.message.rfind("connect failed", 0), 0u);
  EXPECT_NE(chained.message.find("refused"), std::string::npos);
}

TEST(ExchangeError, TravelsAsPayloadOfTheGeneralError) {
  auto error = ExchangeError::of(ExchangeErrorKind::InsufficientFunds, "no money", 110004).into_error();
  EXPECT_EQ(error.message(), "Type: InsufficientFunds Message: no money Code Some(110004)");
  auto wrapped = zt_core::Error::wrap("place_order failed", error);
  ASSERT_NE(wrapped.find_payload<ExchangeError>(), nullptr);
  EXPECT_EQ(wrapped.find_payload<ExchangeError>()->code, 110004);
}

TEST(WebsocketError, DisplayAndCause) {
  using zt_core::client::ws::ExchangeClientError;
  WebsocketError invalid{WebsocketError::InvalidMessage{}};
  EXPECT_EQ(invalid.to_string(), "Received a non-text message from the websocket stream");
  EXPECT_EQ(invalid.cause(), std::nullopt);
  EXPECT_EQ(invalid.debug(), "InvalidMessage");
  EXPECT_EQ(WebsocketError{WebsocketError::InvalidParams{"no key"}}.to_string(), "Invalid params: no key");
  EXPECT_EQ(WebsocketError{WebsocketError::InitialBaseUrl{"bad"}}.to_string(), "Failed to construct base url: bad");

  WebsocketError timeout{ExchangeClientError::subscription_timeout(10s, "positions")};
  EXPECT_EQ(timeout.to_string(), "Websocket client: Timeout after 10s when subscribing to 'positions'");
  EXPECT_EQ(timeout.cause(), "Timeout after 10s when subscribing to 'positions'");

  WebsocketError unknown{zt_core::Error::wrap("listener failed", zt_core::Error{"socket closed"})};
  EXPECT_EQ(unknown.to_string(), "Unknown: listener failed");
  EXPECT_EQ(unknown.cause(), "socket closed");

  auto bad_json = zt_core::json::from_str<int>("[");
  ASSERT_FALSE(bad_json.has_value());
  WebsocketError serde{WebsocketError::SerDe{bad_json.error()}};
  EXPECT_EQ(serde.to_string(), "Serialization error: " + bad_json.error().to_string());
}

TEST(ExchangeClientError, DisplayTexts) {
  using E = zt_core::client::ws::ExchangeClientError;
  struct Case { E error; std::string_view display; };
  const Case cases[] = {
      {E{E::InitialConnection{"wss://x"}}, "Failed to establish websocket connection to 'wss://x'"},
      {E{E::Send{}}, "Send error: channel closed"},
      {E{E::QueueSend{"{}"}}, "Send error: sending on a closed channel"},
      {E{E::Close{}}, "Close error: channel closed"},
      {E{E::Receive{}}, "Receive error: receiving on a closed channel"},
      {E{E::TopicAlreadySubscribed{"order"}}, "Topic 'order' is already subscribed"},
      {E{E::TopicNotFound{"order"}}, "Topic 'order' has not been subscribed before"},
      {E{E::EndOfStream{}}, "Websocket stream had ended"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.error.to_string(), c.display);
}

TEST(UnifiedRestClientError, WrapsConnectorErrorAsCause) {
  using zt_core::domain::exchanges::rest_caller::UnifiedRestClientError;
  auto exchange = ExchangeError::of(ExchangeErrorKind::InsufficientFunds, "ab not enough", 110004);
  UnifiedRestClientError error{exchange.into_error()};
  EXPECT_EQ(error.to_string(),
            "An error occurred while calling the exchange's rest API: Type: InsufficientFunds Message: ab not enough "
            "Code Some(110004)");
  ASSERT_NE(error.exchange_error(), nullptr);
  EXPECT_EQ(error.exchange_error()->find_payload<ExchangeError>()->kind(), ExchangeErrorKind::InsufficientFunds);
  auto general = error.into_error();
  ASSERT_NE(general.cause(), nullptr);
  EXPECT_EQ(general.cause()->message(), exchange.to_string());
}

// What an error lends points into it: the pointer accessors are refused on a temporary (a verdict, a result's
// error read off a call, `hook.check_error(r).error()`), whose storage the end of the line may free, and the
// message of a temporary is a copy. On a kept error every one reads as before.
namespace errors_test {
template <class T>
concept LendsItsError = requires { std::declval<T>().error(); };
template <class T>
concept LendsItsPayload = requires { std::declval<T>().template payload<int>(); };
template <class T>
concept LendsFoundPayload = requires { std::declval<T>().template find_payload<int>(); };
template <class T>
concept LendsItsCause = requires { std::declval<T>().cause(); };
template <class T>
concept LendsItsExchangeError = requires { std::declval<T>().exchange_error(); };

using zt_core::client::error_handler::Verdict;
static_assert(LendsItsError<const Verdict&> && LendsItsError<Verdict&> && !LendsItsError<Verdict>);
static_assert(LendsItsPayload<const zt_core::Error&> && !LendsItsPayload<zt_core::Error>);
static_assert(LendsFoundPayload<const zt_core::Error&> && !LendsFoundPayload<zt_core::Error>);
static_assert(LendsItsCause<const zt_core::Error&> && !LendsItsCause<zt_core::Error>);
static_assert(std::same_as<decltype(std::declval<const zt_core::Error&>().message()), const std::string&>);
static_assert(std::same_as<decltype(std::declval<zt_core::Error>().message()), std::string>);
using zt_core::domain::exchanges::rest_caller::UnifiedRestClientError;
static_assert(LendsItsExchangeError<const UnifiedRestClientError&> && !LendsItsExchangeError<UnifiedRestClientError>);
}  // namespace errors_test
