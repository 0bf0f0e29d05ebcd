// Endpoint URLs as log lines may show them: a private stream's URL often carries a listen key, a token or an
// API key in its path or query.
//
//   redact_url("wss://stream.binance.com:9443/ws/<listen key>") == "wss://stream.binance.com:9443/ws/***"
#pragma once

#include <string>
#include <string_view>

namespace zt_core::client::ws {

// The URL as a log line may show it: user information, every query value and every path segment long enough to
// be a key or token (a Binance listen key, say) become "***". Scheme, host, port and short segments stay.
[[nodiscard]] std::string redact_url(std::string_view url);

// A frame's text as a log line may show it: the string value of every member whose name says it carries a
// credential ("listenKey", "token", "apiKey", "key", "sign", "signature", "secret", "passphrase" and their
// snake-case forms, in any case) becomes "***". Frames of every exchange go through here, including ones that
// are not JSON; text outside such members is left as it is.
//
//   redact_frame(R"({"e":"listenKeyExpired","listenKey":"pqia91ma"})")
//       == R"({"e":"listenKeyExpired","listenKey":"***"})"
[[nodiscard]] std::string redact_frame(std::string_view text);

}  // namespace zt_core::client::ws
