// The listen-key request of the Binance options user-data stream. It goes through the bare HTTP client rather
// than the REST framework, whose request and response lines would write the granted key into the log.
#include "zt_exchanges/binance/option/ws/private/message_builder.hpp"

#include "zt_core/client/http/http_client.hpp"
#include "zt_core/domain/exchanges/common.hpp"
#include "zt_core/json/model.hpp"
#include "zt_core/log.hpp"
#include "zt_exchanges/binance/error_handler.hpp"

namespace zt_exchanges::binance::option::ws::private_::message_builder {

namespace {

// The one field taken from the reply; its JSON name is bound in the description below.
struct ListenKey {
  std::string listen_key;
};

}  // namespace

// Held through a pointer to const, so copies of a builder share one set of credentials and one
// HTTP client, and none can change them for the others.
struct MessageBuilderBinanceOptionPrivate::Shared {
  std::string api_key;
  std::string rest_base;
  std::string endpoint;
  std::string client_id;
  zt_core::client::http::HttpClient http;
};

}  // namespace zt_exchanges::binance::option::ws::private_::message_builder

// A specialization has to sit in a namespace enclosing the template, hence the builder's namespace
// is closed around it. It must also come before the first parse of this type.
template <>
struct zt_core::json::Describe<zt_exchanges::binance::option::ws::private_::message_builder::ListenKey> {
  using R = zt_exchanges::binance::option::ws::private_::message_builder::ListenKey;
  static constexpr std::string_view name = "ListenKey";
  static constexpr std::tuple fields{zt_core::json::field("listenKey", &R::listen_key)};
};

namespace zt_exchanges::binance::option::ws::private_::message_builder {

namespace {

using zt_core::domain::exchanges::common::ExchangeError;
using zt_core::domain::exchanges::common::ExchangeErrorKind;

// Logs and returns the same text, so each failing path of the request is logged once; the client
// id appears only in the log line.
zt_core::Error failure(const MessageBuilderBinanceOptionPrivate::Shared& shared, std::string text) {
  ZT_LOG_ERROR(kLogTarget, "[{}] Error while getting listen key: {}", shared.client_id, text);
  return zt_core::Error{"Error while getting listen key: " + text};
}

}  // namespace

MessageBuilderBinanceOptionPrivate::MessageBuilderBinanceOptionPrivate(std::string api_key, std::string rest_base,
                                                                       std::string endpoint, std::string client_id)
    : shared_{std::make_shared<const Shared>(
          Shared{std::move(api_key), std::move(rest_base), std::move(endpoint), std::move(client_id), {}})} {}

// Each call posts for a listen key and appends it to the stream endpoint: endpoint E and key K
// give "E/K".
asio::awaitable<zt_core::Result<std::string>> MessageBuilderBinanceOptionPrivate::build_endpoint() const {
  const std::shared_ptr<const Shared> shared = shared_;  // the request outlives no copy of the builder
  zt_core::client::http::Request request;
  request.method = "POST";
  request.url = shared->rest_base + std::string{kListenKeyPath};
  // The API key travels in this header; no body or signature is added to the request.
  request.headers.set("X-MBX-APIKEY", shared->api_key);
  request.headers.set("Content-Type", "application/json");
  auto reply = co_await shared->http.send(std::move(request));
  if (!reply) co_return std::unexpected(failure(*shared, reply.error().debug()));
  // A reply that arrived can still be a refusal: 200 to 299 go on, while 302 or 400 fail here
  // before the body is parsed as a key.
  if (reply->status < 200 || reply->status >= 300) {
    // If the body holds a recognised Binance error, its details join the status in the message;
    // otherwise the status is reported alone.
    auto verdict = error::ErrorHandlerBinance::classify(reply->body);
    if (const ExchangeError* error = verdict.error())
      co_return std::unexpected(failure(*shared, "status " + std::to_string(reply->status) + ": " + error->debug()));
    co_return std::unexpected(failure(*shared, "status " + std::to_string(reply->status)));
  }
  auto key = zt_core::json::from_str<ListenKey>(reply->body);
  if (!key) co_return std::unexpected(failure(*shared, "the reply holds no listen key: " + key.error().to_string()));
  // An empty key parses without error, but would produce an address ending in a bare slash.
  if (key->listen_key.empty()) co_return std::unexpected(failure(*shared, "the reply holds an empty listen key"));
  // The returned address contains the granted key, so logging it would expose what the bare HTTP
  // client keeps out of the log.
  co_return shared->endpoint + "/" + key->listen_key;
}

// The client's listeners pass empty subscription lists, as account events arrive unasked, so no
// frame is ever claimed as a confirmation.
zt_core::client::ws::messages::Confirmation MessageBuilderBinanceOptionPrivate::verify_subscription(
    const zt_core::client::ws::messages::SubscriptionMessage&, const zt_core::client::ws::Frame&) const {
  return zt_core::client::ws::messages::Confirmation::NotMine;
}

// Likewise, with nothing subscribed there is no reply to an unsubscription to recognise, and each
// frame is left to other readers.
zt_core::client::ws::messages::Confirmation MessageBuilderBinanceOptionPrivate::verify_unsubscription(
    const zt_core::client::ws::messages::SubscriptionMessage&, const zt_core::client::ws::Frame&) const {
  return zt_core::client::ws::messages::Confirmation::NotMine;
}

}  // namespace zt_exchanges::binance::option::ws::private_::message_builder
