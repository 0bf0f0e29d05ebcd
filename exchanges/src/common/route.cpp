// Sending a route's request and the transport wiring of a connector.
#include "zt_exchanges/common/route.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "zt_core/domain/exchanges/exchange_error_handler.hpp"

namespace zt_exchanges::common {

using zt_core::client::rest::exchange_client::RestResult;
using zt_core::domain::exchanges::common::ExchangeError;
using zt_core::domain::exchanges::common::ExchangeErrorKind;

Connection connect(ConnectionConfig config) {
  zt_core::domain::exchanges::common::ExchangeErrorHandler handler{std::move(config.client_id), config.exchange,
                                                                   config.allow_empty_body,
                                                                   std::move(config.error_hook)};
  return Connection{ExchangeClient{std::move(handler), std::move(config.signer),
                                   {.pace = std::move(config.pace), .pace_lane = config.pace_lane}},
                    std::move(config.base_url), config.log_target};
}

namespace {

// RFC 3986 pchar without percent-encoding: unreserved characters and sub-delimiters, ":" and "@".
bool segment_char(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view{"-._~!$&'()*+,;=:@"}.find(c) != std::string_view::npos;
}

}  // namespace

zt_core::Result<std::string> fill_path(std::string_view path, const PathSegments& segments) {
  std::string filled{path};
  for (const auto& [name, value] : segments) {
    if (value.empty() || value == "." || value == ".." || !std::all_of(value.begin(), value.end(), segment_char)) {
      return zt_core::fail(fmt::format("{} is not a valid path segment: {:?}", name, value));
    }
    const std::string placeholder = fmt::format("{{{}}}", name);
    const auto at = filled.find(placeholder);
    if (at == std::string::npos) return zt_core::fail(fmt::format("{} has no {{{}}} to fill", path, name));
    filled.replace(at, placeholder.size(), value);
  }
  return filled;
}

// Not a coroutine: the path and query are checked in the call, and the exchange client's send, which the callers
// await at once, goes on in a frame of its own.
asio::awaitable<RestResult> send(const Connection& connection, const Route& route, Request request) {
  if (!request.uri_) {
    std::string path{route.path};
    if (!request.segments_.empty()) {
      auto filled = fill_path(route.path, request.segments_);
      if (!filled)
        return zt_core::ready<RestResult>(
            std::unexpected(ExchangeError::of(ExchangeErrorKind::UnviableParameter, filled.error().message())));
      path = std::move(*filled);
    }
    auto uri = build_uri(connection.base_url, path, request.query_);
    if (!uri)
      return zt_core::ready<RestResult>(
          std::unexpected(ExchangeError::of(ExchangeErrorKind::UnviableParameter, uri.error().message())));
    request.uri_ = std::move(*uri);
  }
  return connection.rest.send(route.verb, std::move(*request.uri_), std::move(request.body_),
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
