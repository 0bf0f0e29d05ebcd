// A signed request whose reply is a credential (a stream token, a listen key): sent through the bare HTTP client,
// never the REST framework, whose REQUEST and RESPONSE lines would write the granted credential into the log.
// The reply is judged like any REST reply (the shared HTTP-status rules, then the exchange's error hook), and an
// attempt that certainly never left is sent again, a short pause apart, within one deadline. A ban a venue put on
// the address or the account (zt_core/client/rest/holds.hpp) holds it as every request, and its own "too many"
// puts one.
//
//   TokenClient tokens{signer, ExchangeErrorHandler{name, Exchange::KucoinSpot, false, kucoin::make_error_hook()}};
//   auto body = co_await tokens.send(HTTPMethod::POST, "https://api.kucoin.com/api/v1/bullet-private");
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "zt_core/asio.hpp"
#include "zt_core/client/rest/common.hpp"
#include "zt_core/client/rest/headers.hpp"
#include "zt_core/domain/exchanges/common.hpp"
#include "zt_core/domain/exchanges/exchange_error_handler.hpp"
#include "zt_core/error.hpp"

namespace zt_exchanges::common {

struct TokenClientConfig {
  std::chrono::steady_clock::duration timeout = std::chrono::seconds{10};  // for all attempts together
  std::uint8_t max_attempts = 5;
  std::chrono::steady_clock::duration retry_pause = std::chrono::milliseconds{20};
  // How the error and hold lines name the request (a string literal: it is kept by view).
  std::string_view operation = "login";
};

class TokenClient {
 public:
  TokenClient(std::shared_ptr<const zt_core::client::rest::headers::HeadersBuilder> signer,
              zt_core::domain::exchanges::common::ExchangeErrorHandler errors, TokenClientConfig config = {});

  // The reply's body, or the ExchangeError of the request: Timeout ("request timed out in 10s"), Send, or what
  // the status rules and the error hook make of the reply. Nothing of the reply is logged.
  [[nodiscard]] asio::awaitable<zt_core::Result<std::string, zt_core::domain::exchanges::common::ExchangeError>>
  send(zt_core::client::rest::common::HTTPMethod method, std::string url, std::string body = {}) const;

  struct Impl;

 private:
  std::shared_ptr<const Impl> impl_;  // shared by copies; a request in flight keeps it
};

}  // namespace zt_exchanges::common
