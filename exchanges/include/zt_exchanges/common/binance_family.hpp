// What the venues of the Binance request scheme share (Binance, MEXC spot): the headers builder that
// adds only the API key (the query carries the signature, built by `build_keyed_uri`), the one code table of
// their {"code", "msg"} error bodies, the parts of a new-order and a cancel query they write alike, and what
// their order calls read of a client (`OrderContext`; the calls themselves are `src/common/binance_family_orders.hpp`).
//
//   auto signer = std::make_shared<const MySigner>(api_key, api_secret, 5000);   // derives KeyHeadersBuilder
//   auto verdict = binance_family::classify_error(response.content);
//   auto query = binance_family::cancel_order_query(request, pair.symbol());
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "zt_core/client/error_handler.hpp"
#include "zt_core/client/rest/headers.hpp"
#include "zt_core/crypto/mac.hpp"
#include "zt_core/domain/exchanges/entities/order_request.hpp"
#include "zt_core/error.hpp"
#include "zt_exchanges/common/query.hpp"
#include "zt_exchanges/common/symbol_info.hpp"

namespace zt_exchanges::common {
struct Connection;
}  // namespace zt_exchanges::common

namespace zt_exchanges::common::binance_family {

namespace entities = zt_core::domain::exchanges::entities;

// The venues' own misspelling, kept because callers match on it.
inline constexpr std::string_view kTooManyRequests = "TOO_MANY_REQUETS";
inline constexpr std::string_view kSymbolRequired = "Symbol is required!";

// The header that carries the API key on Binance's routes and on those that copy them.
inline constexpr std::string_view kBinanceKeyHeader = "X-MBX-APIKEY";

// "Content-Type: application/json" and the account's key under the venue's key header ("X-MBX-APIKEY"),
// appended after any header the request already has; the extra headers are not sent. It signs nothing: a signed
// request carries "timestamp" and "signature" in its query, made once per call so that a re-send carries the
// same URI. Each venue derives its own named builder.
class KeyHeadersBuilder : public zt_core::client::rest::headers::HeadersBuilder {
 public:
  using RequestBuilder = zt_core::client::rest::headers::RequestBuilder;
  using ExtraHeaders = zt_core::client::rest::headers::ExtraHeaders;

  // Keeps the API key; the secret only keys the HMAC (`rkey`) and is not kept as text. `venue`, a literal
  // ("Binance"), names the venue in errors; `key_header`, a literal, names the key's header.
  KeyHeadersBuilder(std::string_view venue, std::string api_key, std::string_view api_secret,
                    std::uint64_t recv_window_ms, std::string_view key_header = kBinanceKeyHeader);

  // An API key that is no valid header value (a control character other than tab) fails the request before it
  // is sent; the message names the venue, never the key.
  [[nodiscard]] zt_core::Result<void> add_headers(RequestBuilder& request,
                                                  const std::optional<ExtraHeaders>& extra) const final;

  [[nodiscard]] std::uint64_t recv_window_ms() const noexcept { return recv_window_ms_; }
  // The account its requests count against in the venue's limits (the pace's key, never shown).
  [[nodiscard]] std::string_view account() const noexcept override { return api_key_; }
  // The HMAC-SHA256 key of the secret, for the owner's signed queries.
  [[nodiscard]] const zt_core::crypto::Mac& rkey() const noexcept { return rkey_; }

 private:
  std::string_view venue_;
  std::string_view key_header_;
  std::string api_key_;
  std::uint64_t recv_window_ms_;
  zt_core::crypto::Mac rkey_;
};

// The verdict of an error body {"code": <integer>, "msg": <text>} (or the array [msg, code]): nothing for a
// body that is no such record (left to the HTTP status), success for the codes 0 and 200 (the futures cancel-all
// answers {"code": 200, "msg": "..."}), otherwise the error of the code table.
[[nodiscard]] zt_core::client::error_handler::Verdict classify_error(std::string_view content);

// The error of a code and text that are not a success: the code table's, of unknown outcome for -1007 and -1006 or
// the text documented so. A batch entry's error object is read through it, as a single call's error body is.
[[nodiscard]] zt_core::domain::exchanges::common::ExchangeError entry_error(std::int64_t code, std::string message);

// "BOTH" outside hedge mode; in hedge mode the leg the order opens or, reduce-only, closes: "LONG" for a buy that
// opens and a sell that reduces, "SHORT" otherwise.
[[nodiscard]] std::string_view position_side(const entities::OrderRequest& request);

// The futures order's position ("New Order", USD-M and COIN-M alike): "positionSide" (position_side), and
// "reduceOnly" "true" for a reduce-only order outside hedge mode. In hedge mode the position side says which leg
// the order reduces, and Binance refuses "reduceOnly" there.
void put_position(Params& query, const entities::OrderRequest& request);

// The extra parameters of a new order the venues read ("stopPrice", "workingType", "callbackRate",
// "priceProtect", "closePosition", "activationPrice", "newOrderRespType", exact case), copied over what the
// order set; other extra parameters are dropped.
void put_order_extras(Params& query, const entities::OrderRequest& request);

// The "type" names of one market's four trigger orders.
struct StopTypes {
  std::string_view stop_market;
  std::string_view stop_limit;
  std::string_view take_profit_market;
  std::string_view take_profit_limit;
};
// Spot and spot margin ("New order", trigger order price rules): STOP_LOSS buys above the market and sells below
// it, TAKE_PROFIT the other way round.
inline constexpr StopTypes kSpotStopTypes{"STOP_LOSS", "STOP_LOSS_LIMIT", "TAKE_PROFIT", "TAKE_PROFIT_LIMIT"};
// Futures ("New Order"): STOP and STOP_MARKET trigger a buy when the price rises to "stopPrice" and a sell when it
// falls to it; TAKE_PROFIT and TAKE_PROFIT_MARKET the other way round.
inline constexpr StopTypes kFuturesStopTypes{"STOP_MARKET", "STOP", "TAKE_PROFIT_MARKET", "TAKE_PROFIT"};

// The type of a StopMarket or StopLimit request. Binance fixes a trigger type's direction by the order's side,
// so the request's `Direction` picks the type: a buy waiting for a rise and a sell waiting for a fall are stop
// types, a buy waiting for a fall and a sell waiting for a rise are take-profit types.
[[nodiscard]] std::string_view stop_type(const entities::OrderRequest& request, const StopTypes& types);

// "symbol" = `symbol` (the pair in the market's own form) and "orderId" or "origClientOrderId". Fails with
// kSymbolRequired when the request names no pair; `symbol` is then not read.
[[nodiscard]] zt_core::Result<Params> cancel_order_query(const entities::CancelOrderRequest& request,
                                                         std::string_view symbol);

// What an order call reads of its client; the client outlives every call it starts.
template <class InstrumentMap>
struct OrderContext {
  const Connection* connection = nullptr;
  const KeyHeadersBuilder* signer = nullptr;
  const InstrumentMap* instruments = nullptr;
  const SymbolInfoMap* symbols = nullptr;
};

}  // namespace zt_exchanges::common::binance_family
