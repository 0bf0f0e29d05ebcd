// The one REST client of every exchange connector. A call gets a request id and a start time, lets the
// exchange's HeadersBuilder sign each attempt, writes a REQUEST line per attempt as it leaves, sends over a pooled
// HTTPS client, re-sends only what certainly never left (refused connect, TLS failure) or a GET whose connection
// dropped before the reply, paces every attempt within the venue's limits (Pacer) and holds one deadline over
// every attempt, wait, pause, response head and body. A request made in a step of a call under a CallLimit
// (CallLimit::current() as it is made: a strategy's call served, a follower's, at any depth and after any wait)
// also ends its waits and attempts at its caller's deadline when that is sooner, and sends nothing once it is
// withdrawn or its caller's deadline has passed. The reply is logged and classified by ExchangeErrorHandler.
//
//   ExchangeClient client{ExchangeErrorHandler{id, Exchange::BybitLinear, false, hook}, signer};
//   auto reply = co_await client.post(std::move(uri), JsonBody::of(body), extra, "place_order", "Place Order");
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "zt_core/asio.hpp"
#include "zt_core/client/http/http_client.hpp"
#include "zt_core/client/rest/common.hpp"
#include "zt_core/client/rest/headers.hpp"
#include "zt_core/client/rest/pacer.hpp"
#include "zt_core/client/uri.hpp"
#include "zt_core/domain/exchanges/common.hpp"
#include "zt_core/domain/exchanges/exchange_error_handler.hpp"
#include "zt_core/error.hpp"
#include "zt_core/json/write.hpp"
#include "zt_core/text/lazy.hpp"

namespace zt_core::client::rest::exchange_client {

using common::HTTPMethod;
using common::RestResponse;
using domain::exchanges::common::ExchangeError;
using domain::exchanges::common::ExchangeErrorHandler;
using headers::ExtraHeaders;
using headers::HeadersBuilder;
using rest::PaceLane;
using rest::VenuePace;

// The log target of the re-send warnings.
inline constexpr std::string_view kExchangeClientTarget = "zt_core::client::rest::exchange_client";

struct ExchangeClientConfig {
  // One deadline from the start of the call over every attempt, pause, response head and body.
  std::chrono::steady_clock::duration request_timeout = std::chrono::seconds{10};
  // Fixed, without back-off.
  std::chrono::steady_clock::duration retry_pause = std::chrono::milliseconds{20};
  // The first send and the re-sends together.
  std::uint8_t max_attempts = 5;
  // The limits every attempt is paced within (see Pacer): the venue's route table, which its connector hands here;
  // nullopt: none.
  std::optional<VenuePace> pace;
  // Whose requests these are: a follower's give way to the strategy's at the address (VenuePace::follower_share).
  PaceLane pace_lane = PaceLane::Own;
  // How long before its turn at the pace a request opens its connection (Pacer::Place::near), and how long it holds
  // that connection waiting for its turn before it gives it back to the pool and waits on: a paced burst opens no more
  // connections than its windows let through within this much, and none holds one idle for much longer, since a venue
  // closes connections that stay idle and each is a descriptor. Long enough for a dial and a TLS handshake to a venue
  // far away.
  std::chrono::steady_clock::duration dial_ahead = std::chrono::milliseconds{500};
};

// A request body as compact JSON, written once per call: every attempt sends these bytes and the headers
// builder signs them. An optional payload that holds nothing is "null"; no body at all is std::nullopt.
class JsonBody {
 public:
  template <class T>
  [[nodiscard]] static JsonBody of(const T& value) {
    // An order's body is a few hundred bytes: room for it at once, not five reallocations on the way.
    constexpr std::size_t kUsualBody = 512;
    std::string text;
    text.reserve(kUsualBody);
    json::Writer writer{text};
    json::write(value, writer);
    return JsonBody{std::move(text)};
  }
  // JSON the caller has already written; sent as it is.
  [[nodiscard]] static JsonBody from_json_text(std::string text) { return JsonBody{std::move(text)}; }

  [[nodiscard]] const std::string& text() const& noexcept { return text_; }
  [[nodiscard]] std::string text() && noexcept { return std::move(text_); }

 private:
  explicit JsonBody(std::string text) : text_{std::move(text)} {}
  std::string text_;
};

using RestResult = Result<RestResponse, ExchangeError>;

class ExchangeClient {
 public:
  // A null `headers_builder` adds no headers (public endpoints only).
  ExchangeClient(ExchangeErrorHandler error_handler, std::shared_ptr<const HeadersBuilder> headers_builder,
                 ExchangeClientConfig config = {});

  // The calls keep what they need alive themselves: a call may outlive the client object it was made on.
  // `operation` names the connector operation in every log line ("place_order"); `description` goes to the
  // RESPONSE line and the error record, and is made only for them. `extra` reaches the headers builder only.
  [[nodiscard]] asio::awaitable<RestResult> get(Uri uri, std::optional<ExtraHeaders> extra, std::string operation,
                                                text::LazyText description) const;
  [[nodiscard]] asio::awaitable<RestResult> post(Uri uri, std::optional<JsonBody> body,
                                                 std::optional<ExtraHeaders> extra, std::string operation,
                                                 text::LazyText description) const;
  [[nodiscard]] asio::awaitable<RestResult> put(Uri uri, std::optional<JsonBody> body,
                                                std::optional<ExtraHeaders> extra, std::string operation,
                                                text::LazyText description) const;
  [[nodiscard]] asio::awaitable<RestResult> patch(Uri uri, std::optional<JsonBody> body,
                                                  std::optional<ExtraHeaders> extra, std::string operation,
                                                  text::LazyText description) const;
  [[nodiscard]] asio::awaitable<RestResult> delete_(Uri uri, std::optional<JsonBody> body,
                                                    std::optional<ExtraHeaders> extra, std::string operation,
                                                    text::LazyText description) const;
  // Any method; GET never sends a body.
  [[nodiscard]] asio::awaitable<RestResult> send(HTTPMethod method, Uri uri, std::optional<JsonBody> body,
                                                 std::optional<ExtraHeaders> extra, std::string operation,
                                                 text::LazyText description) const;

  // The response step: the transport's outcome to a RestResponse or an ExchangeError (Send, Timeout,
  // ParsingError for a body that cannot be read or is not UTF-8, or what get_rest_error decides), with the
  // RESPONSE line.
  [[nodiscard]] RestResult handle_response(Result<http::Response, http::TransportError> outcome, HTTPMethod method,
                                           std::string_view operation, const text::LazyText& description,
                                           std::int64_t start_ns, std::string_view request_id) const;

  [[nodiscard]] const http::HttpClient& client() const noexcept;
  [[nodiscard]] const ExchangeErrorHandler& error_handler() const noexcept;
  [[nodiscard]] const std::shared_ptr<const HeadersBuilder>& headers_builder() const noexcept;
  [[nodiscard]] const ExchangeClientConfig& config() const noexcept;

  // ExchangeClient { client: HttpClient, error_handler: ExchangeErrorHandler, headers_builder: <type name> };
  // no key of the builder can appear in it.
  [[nodiscard]] std::string debug() const;

  struct Impl;

 private:
  std::shared_ptr<const Impl> impl_;
};

}  // namespace zt_core::client::rest::exchange_client
