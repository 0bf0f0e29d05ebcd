// The reading half of every connector call: the transport's outcome becomes the reply model or the general
// error object, with one DEBUG line "Raw response from [<operation>]: <response>" on the connector's target and
// a parse failure worded "<prefix><reader error's debug text>" as an ExchangeError of kind ParsingError.
//
//   constexpr common::ReplySite kPlaceOrder{kTarget, "place_order", "Unable to parse order: "};
//   auto sent = co_await rest_client_.post(uri, body, headers, "place_order", text);
//   auto reply = common::read_reply<Response<CreateOrderResult>>(kPlaceOrder, std::move(sent));
#pragma once

#include <string_view>

#include "zt_core/client/rest/exchange_client.hpp"
#include "zt_core/error.hpp"
#include "zt_core/json/read.hpp"

namespace zt_exchanges::common {

using zt_core::client::rest::exchange_client::RestResult;

struct ReplySite {
  std::string_view log_target;    // the connector module's path, "zt_exchanges::bybit::linear::rest::client"
  std::string_view operation;     // "place_order"
  std::string_view parse_prefix;  // "Unable to parse order: "
  // The raw line is written before the reply is read, so an unreadable reply is still logged; a few operations
  // log only a reply that read.
  bool log_after_read = false;
};

// Writes the raw-response line when DEBUG is enabled for the site's target.
void log_raw(const ReplySite& site, const zt_core::client::rest::common::RestResponse& response);
// The transport's error as the general error object (display text as message, the ExchangeError as payload).
[[nodiscard]] zt_core::Error transport_error(const zt_core::domain::exchanges::common::ExchangeError& error);
// ParsingError "<prefix><the reader error's debug text>", no code, as the general error object.
[[nodiscard]] zt_core::Error parse_failure(const ReplySite& site, const zt_core::json::Error& error);

template <class Reply>
[[nodiscard]] zt_core::Result<Reply> read_reply(const ReplySite& site, const RestResult& sent) {
  if (!sent) return std::unexpected(transport_error(sent.error()));
  if (!site.log_after_read) log_raw(site, *sent);
  auto reply = zt_core::json::from_str<Reply>(sent->content);
  if (!reply) return std::unexpected(parse_failure(site, reply.error()));
  if (site.log_after_read) log_raw(site, *sent);
  return std::move(*reply);
}

// For a call whose reply is not read: the transport's error, or nothing once the raw line is written.
[[nodiscard]] zt_core::Result<void> expect_sent(const ReplySite& site, const RestResult& sent);

}  // namespace zt_exchanges::common
