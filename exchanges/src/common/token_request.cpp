// The signed credential request over the bare HTTP client: the REST framework's attempt loop without its log
// lines.
#include "zt_exchanges/common/token_request.hpp"

#include <algorithm>
#include <vector>

#include "zt_core/client/http/http_client.hpp"
#include "zt_core/client/rest/holds.hpp"
#include "zt_core/client/rest/pacer.hpp"
#include "zt_core/client/uri.hpp"
#include "zt_core/text/duration.hpp"

namespace zt_exchanges::common {

namespace {

namespace http = zt_core::client::http;
using zt_core::client::rest::common::HTTPMethod;
using zt_core::domain::exchanges::common::ExchangeError;
using zt_core::domain::exchanges::common::ExchangeErrorKind;
using Clock = std::chrono::steady_clock;

}  // namespace

struct TokenClient::Impl {
  std::shared_ptr<const zt_core::client::rest::headers::HeadersBuilder> signer;
  zt_core::domain::exchanges::common::ExchangeErrorHandler errors;
  TokenClientConfig config;
  http::HttpClient client;

  ExchangeError timeout() const {
    return ExchangeError::timeout(
        "request timed out in " +
        zt_core::text::duration_debug(std::chrono::duration_cast<std::chrono::nanoseconds>(config.timeout)));
  }
};

TokenClient::TokenClient(std::shared_ptr<const zt_core::client::rest::headers::HeadersBuilder> signer,
                         zt_core::domain::exchanges::common::ExchangeErrorHandler errors, TokenClientConfig config)
    : impl_{std::make_shared<const Impl>(Impl{std::move(signer), std::move(errors), config, http::HttpClient{}})} {}

asio::awaitable<zt_core::Result<std::string, ExchangeError>> TokenClient::send(HTTPMethod method, std::string url,
                                                                               std::string body) const {
  const std::shared_ptr<const Impl> impl = impl_;
  auto uri = zt_core::client::Uri::parse(url);
  if (!uri) co_return std::unexpected(ExchangeError::parsing("Unable build url from parts: " + uri.error().message()));
  const auto deadline = Clock::now() + impl->config.timeout;
  const std::string_view account = impl->signer ? impl->signer->account() : std::string_view{};
  // A ban the venue put on the address or the account holds a credential request as it holds any other.
  const zt_core::client::rest::HoldKeys holds =
      zt_core::client::rest::hold_keys({}, uri->authority(), account, method, uri->path_or_root());
  std::vector<zt_core::client::rest::PaceSlot> bans;
  zt_core::client::rest::add_ban_slots(bans, holds);
  std::uint8_t remaining = std::max<std::uint8_t>(impl->config.max_attempts, 1);
  for (;;) {
    --remaining;
    auto admitted = co_await zt_core::client::rest::Pacer::shared().admit(bans, zt_core::CallLimit::until(deadline));
    if (!admitted) {
      if (admitted.error().ban)
        co_return std::unexpected(zt_core::client::rest::held_error(method, *admitted.error().ban));
      co_return std::unexpected(impl->timeout());
    }
    zt_core::client::rest::headers::RequestBuilder builder{method, *uri, body};
    if (impl->signer) {
      if (auto signed_ = impl->signer->add_headers(builder, std::nullopt); !signed_)
        co_return std::unexpected(ExchangeError::parsing("Error during creation of http " +
                                                         std::string{as_str(method)} + " request: " +
                                                         signed_.error().message()));
    }
    http::Headers fields = std::move(builder).take_headers();
    for (const auto& field : fields)  // values hold keys and signatures: never echoed
      if (!http::is_valid_header_name(field.name) || !http::is_valid_header_value(field.value))
        co_return std::unexpected(ExchangeError::parsing("Error during creation of http " +
                                                         std::string{as_str(method)} + " request: the header \"" +
                                                         field.name + "\" is not valid HTTP"));
    http::Request request{.method = std::string{as_str(method)},
                          .url = uri->text(),
                          .headers = std::move(fields),
                          .body = body,
                          .deadline = deadline};
    auto outcome = co_await impl->client.send(std::move(request));
    if (!outcome) {
      const http::TransportError& failure = outcome.error();
      if (failure.kind == http::TransportErrorKind::TimedOut) co_return std::unexpected(impl->timeout());
      if (failure.may_resend() && remaining > 0) {
        const auto resume = std::min(Clock::now() + impl->config.retry_pause, deadline);
        zt_core::SteadyTimer pause{co_await asio::this_coro::executor, resume};
        co_await pause.async_wait();
        if (resume >= deadline) co_return std::unexpected(impl->timeout());
        continue;
      }
      co_return std::unexpected(ExchangeError::of(
          ExchangeErrorKind::Send, "Unable to send " + std::string{as_str(method)} + " request: " + failure.debug()));
    }
    zt_core::client::rest::common::RestResponse response{static_cast<std::uint16_t>(outcome->status),
                                                         std::move(outcome->body), std::move(outcome->headers)};
    if (auto error = impl->errors.get_rest_error(response, impl->config.operation, "token request")) {
      zt_core::client::rest::hold_back(*error, holds, uri->authority(), impl->config.operation);
      co_return std::unexpected(std::move(*error));
    }
    co_return std::move(response.content);
  }
}

}  // namespace zt_exchanges::common
