// The COIN-M client's test support: clients built against the shared fake Binance service over the COIN-M
// instrument list (BTCUSD_PERP with every filter, ETHUSD_PERP without MARKET_LOT_SIZE), the query of a request
// without its "timestamp" and "signature" (the fake checks those), decoded batch lists and result messages.
#pragma once

#include <algorithm>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

#include "binance/fake_binance.hpp"
#include "zt_core/cache/cache.hpp"
#include "zt_core/runtime.hpp"
#include "zt_exchanges/binance/inverse/rest/client.hpp"
#include "zt_testing/support.hpp"

namespace binance_inverse_test {

using binance_test::binance_error;
using binance_test::FakeBinance;
using binance_test::kKey;
using binance_test::kSecret;
using zt_testing::FakeReply;
using zt_testing::RecordedRequest;
namespace inverse = zt_exchanges::binance::inverse::rest;

inline constexpr std::string_view kExchangeInfo = "http_get_dapi_v1_exchangeInfo_inverse.json";

inline std::string fixture(std::string_view name) { return zt_testing::load_fixture("exchanges", "binance", name); }

inline inverse::client::RestConfigCachedWithAPI config(
    zt_core::cache::SharedCache cache,
    zt_core::domain::exchanges::entities::Environment environment =
        zt_core::domain::exchanges::entities::Environment::Mainnet) {
  return {.client_id = std::nullopt,
          .cache = std::move(cache),
          .api_key = std::string{kKey},
          .api_secret = std::string{kSecret},
          .environment = environment,
          .recv_window = std::nullopt};
}

// A client over the instruments of `exchange_info`, built with a fresh cache.
inline std::shared_ptr<const inverse::Client> make_client(FakeBinance& fake,
                                                          std::string_view exchange_info = kExchangeInfo) {
  fake.serve("GET", "/dapi/v1/exchangeInfo", fixture(exchange_info));
  auto client = zt_core::block_on(inverse::Client::create(config(zt_core::cache::make_shared_cache(1000))));
  if (!client) throw std::runtime_error("the test client was not built: " + client.error().debug());
  return *client;
}

// The query without its "timestamp" and "signature" (the fake has checked both).
inline std::string unsigned_part(const std::string& query) {
  std::string out;
  std::size_t at = 0;
  while (at <= query.size()) {
    const std::size_t end = std::min(query.find('&', at), query.size());
    const std::string_view pair = std::string_view{query}.substr(at, end - at);
    if (!pair.starts_with("timestamp=") && !pair.starts_with("signature=")) {
      if (!out.empty()) out += '&';
      out += pair;
    }
    at = end + 1;
  }
  return out;
}

// The text with every %XX written as its byte; "!" marks a malformed escape.
inline std::string percent_decoded(std::string_view text) {
  const auto hex = [](char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out.push_back(text[i]);
      continue;
    }
    if (i + 2 >= text.size() || hex(text[i + 1]) < 0 || hex(text[i + 2]) < 0) return "!";
    out.push_back(static_cast<char>(hex(text[i + 1]) * 16 + hex(text[i + 2])));
    i += 2;
  }
  return out;
}

// The decoded value of `name` in the last query, with a check that it went out encoded.
inline std::string sent_list(const FakeBinance& fake, std::string_view name) {
  const auto raw = binance_test::query_value(fake.last().query, name);
  if (!raw) return "absent";
  if (raw->find_first_of("[]{}\",") != std::string::npos) return "not encoded: " + *raw;
  return percent_decoded(*raw);
}

template <class T>
std::string message_of(const zt_core::Result<T>& result) {
  return result ? std::string{"ok"} : result.error().message();
}

}  // namespace binance_inverse_test
