// The route table and call helper of every REST connector. A connector lists its routes once (verb, path, the
// operation that names it in every log line, the prefix of a reply that does not read), opens one Connection in
// its `create`, and each operation is then one line that sends, logs the raw reply, reads it and hands it back:
//
//   constexpr Route kPlaceOrder{HTTPMethod::POST, "/v5/order/create", "place_order", "Unable to parse order: "};
//   auto reply = co_await common::call<Response<CreateOrderResult>>(
//       connection_, kPlaceOrder, Request{"Place order for ..."}.body(JsonBody::of(body)));
//
// A signed-query venue (Binance family) builds its URI itself and passes it with `Request::uri`.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "zt_core/asio.hpp"
#include "zt_core/client/error_handler.hpp"
#include "zt_core/client/rest/exchange_client.hpp"
#include "zt_core/client/rest/headers.hpp"
#include "zt_core/domain/exchanges/entities/exchange.hpp"
#include "zt_core/error.hpp"
#include "zt_exchanges/common/query.hpp"
#include "zt_exchanges/common/rest_call.hpp"

namespace zt_exchanges::common {

using zt_core::client::rest::common::HTTPMethod;
using zt_core::client::rest::exchange_client::ExchangeClient;
using zt_core::client::rest::exchange_client::JsonBody;
using zt_core::client::rest::headers::ExtraHeaders;

struct Route {
  HTTPMethod verb = HTTPMethod::GET;
  std::string_view path;
  std::string_view operation;     // "place_order": the label of the REQUEST, RESPONSE and raw-reply lines
  std::string_view error_prefix;  // "Unable to parse order: ": the start of the error of a reply that does not read
  bool log_after_read = false;    // write the raw-reply line only for a reply that read
};

// What a connector's operations send through: the signed REST client, the base URL and the log target of the
// raw-reply lines. Cheap to copy; a call keeps what it needs alive itself.
struct Connection {
  ExchangeClient rest;
  std::string base_url;
  std::string_view log_target;
};

// The transport wiring of a connector's `create`: the REST client over the exchange's error hook and signer.
struct ConnectionConfig {
  std::string client_id;  // the exchange_account_id of the log lines
  zt_core::domain::exchanges::entities::Exchange exchange;
  std::shared_ptr<const zt_core::client::error_handler::ErrorHandler> error_hook;
  std::shared_ptr<const zt_core::client::rest::headers::HeadersBuilder> signer;  // null: public endpoints only
  std::string base_url;
  std::string_view log_target;
  bool allow_empty_body = false;  // an empty 2xx body is a success (venues that answer some calls with nothing)
  zt_core::client::rest::PaceLane pace_lane = zt_core::client::rest::PaceLane::Own;
  // The venue's route table, the limits its requests are paced within; none: not paced.
  std::optional<zt_core::client::rest::VenuePace> pace;
};
[[nodiscard]] Connection connect(ConnectionConfig config);

// Values that fill the "{name}" placeholders of a route's path, in the order given.
using PathSegments = std::vector<std::pair<std::string_view, std::string>>;

// The route's path with each "{name}" replaced by its value. A value is one path segment: empty, "." and "..",
// and anything but letters, digits and "-._~!$&'()*+,;=:@" are refused (no "/", "?", "#", "%", space), so an
// order id such as "../accounts" can never change which route is called. A placeholder the path lacks is refused
// too.
[[nodiscard]] zt_core::Result<std::string> fill_path(std::string_view path, const PathSegments& segments);

// What one call sends besides its route: the description (the RESPONSE line's params and the error record's
// context, made only for them) and, where the route has them, a query, a body and extra headers.
//
//   Request{"Get order"}.query(std::move(query))
//   Request{text::lazy_debug("Place order for ", order)}.body(JsonBody::of(body)).headers(std::move(headers))
//
// Not an aggregate on purpose: GCC 12 destroys an aggregate temporary of a co_await expression twice, and a
// request is usually written right inside one.
class Request {
 public:
  explicit Request(zt_core::text::LazyText description) : description_{std::move(description)} {}

  // Written in key order after the route's path.
  [[nodiscard]] Request query(Params params) && {
    query_ = std::move(params);
    return std::move(*this);
  }
  // Sent, and signed, as written.
  [[nodiscard]] Request body(JsonBody body) && {
    body_ = std::move(body);
    return std::move(*this);
  }
  [[nodiscard]] Request headers(ExtraHeaders headers) && {
    headers_ = std::move(headers);
    return std::move(*this);
  }
  // Fills "{name}" in the route's path with `value`, checked by `fill_path`; a refused value sends nothing.
  [[nodiscard]] Request segment(std::string_view name, std::string value) && {
    segments_.emplace_back(name, std::move(value));
    return std::move(*this);
  }
  // A URI the caller built (and signed); the route's path and any query are not used then.
  [[nodiscard]] Request uri(zt_core::client::Uri uri) && {
    uri_ = std::move(uri);
    return std::move(*this);
  }

 private:
  friend asio::awaitable<RestResult> send(const Connection&, const Route&, Request);
  zt_core::text::LazyText description_;
  std::optional<Params> query_;
  std::optional<JsonBody> body_;
  std::optional<ExtraHeaders> headers_;
  std::optional<zt_core::client::Uri> uri_;
  PathSegments segments_;
};

// Sends the route's request. A query the URI builder refuses is an UnviableParameter error and nothing is sent.
[[nodiscard]] asio::awaitable<RestResult> send(const Connection& connection, const Route& route, Request request);

// The reply site of a route: its operation, error prefix and the connection's log target.
[[nodiscard]] constexpr ReplySite site_of(const Connection& connection, const Route& route) {
  return ReplySite{connection.log_target, route.operation, route.error_prefix, route.log_after_read};
}

// The reply of `sending` read as `Reply`, in a frame that holds no request: one that held it too would be larger
// than the blocks Asio reuses for frames.
template <class Reply>
[[nodiscard]] asio::awaitable<zt_core::Result<Reply>> read_sent(ReplySite site, asio::awaitable<RestResult> sending) {
  auto sent = co_await std::move(sending);
  co_return read_reply<Reply>(site, sent);
}

// Sends, writes the raw-reply line and reads the reply as `Reply`.
template <class Reply>
[[nodiscard]] asio::awaitable<zt_core::Result<Reply>> call(const Connection& connection, const Route& route,
                                                           Request request) {
  return read_sent<Reply>(site_of(connection, route), send(connection, route, std::move(request)));
}

// For a route whose reply is not read: the transport's error, or nothing once the raw line is written.
[[nodiscard]] asio::awaitable<zt_core::Result<void>> call_unread(const Connection& connection, const Route& route,
                                                                 Request request);

}  // namespace zt_exchanges::common
