// Sending a route's request and the transport wiring of a connector.
#include "zt_exchanges/common/route.hpp"

#include "zt_core/domain/exchanges/exchange_error_handler.hpp"

namespace zt_exchanges::common {

using zt_core::client::rest::exchange_client::RestResult;
using zt_core::domain::exchanges::common::ExchangeError;
using zt_core::domain::exchanges::common::ExchangeErrorKind;

Connection connect(ConnectionConfig config) {
  zt_core::domain::exchanges::common::ExchangeErrorHandler handler{std::move(config.client_id), config.exchange,
                                                                   config.allow_empty_body,
                                                                   std::move(config.error_hook)};
  return Connection{ExchangeClient{std::move(handler), std::move(config.signer)}, std::move(config.base_url),
                    config.log_target};
}

asio::awaitable<RestResult> send(const Connection& connection, const Route& route, Request request) {
  if (!request.uri_) {
    auto uri = build_uri(connection.base_url, route.path, request.query_);
    if (!uri) co_return std::unexpected(ExchangeError::of(ExchangeErrorKind::UnviableParameter, uri.error().message()));
    request.uri_ = std::move(*uri);
  }
  co_return co_await connection.rest.send(route.verb, std::move(*request.uri_), std::move(request.body_),
                                          std::move(request.headers_), std::string{route.operation},
                                          std::move(request.description_));
}

asio::awaitable<zt_core::Result<void>> call_unread(const Connection& connection, const Route& route,
                                                   Request request) {
  const ReplySite site = site_of(connection, route);
  auto sent = co_await send(connection, route, std::move(request));
  co_return expect_sent(site, sent);
}

}  // namespace zt_exchanges::common
