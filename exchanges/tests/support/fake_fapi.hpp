// A fake service of the Binance request scheme (the shape MEXC spot's fake builds on), with the helpers its
// tests share. It checks what such a venue checks before answering: the key header ("X-MBX-APIKEY"), and on a
// signed route a "timestamp" of digits within the receive window of the fake's clock, "signature" as the last
// parameter and equal to the HMAC-SHA256 of the query before it (recomputed with the test support's reference
// signer, not the signer under test); a public route takes neither. A request that fails a check gets the
// scheme's error body and status.
//
//   fapi_test::FakeFapi fake{"api.mexc.com", key, secret};   // the host leads here
//   fake.serve_signed("POST", "/api/v3/order", body);
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zt_testing/env.hpp"
#include "zt_testing/fake_http_server.hpp"
#include "zt_testing/venue_limit.hpp"

namespace fapi_test {

using zt_testing::FakeReply;
using zt_testing::RecordedRequest;

// {"code": code, "msg": message} with `status`.
[[nodiscard]] inline FakeReply fapi_error(int code, std::string_view message, unsigned status = 400) {
  return FakeReply::json(R"({"code":)" + std::to_string(code) + R"(,"msg":")" + std::string{message} + R"("})",
                         status);
}

// `reply` with the whole seconds until `past`'s window has room again in Retry-After, at least one.
inline FakeReply waiting(FakeReply reply, const zt_testing::VenueLimit::Past& past) {
  using namespace std::chrono;
  const auto wait = duration_cast<seconds>(past.reset - system_clock::now() + seconds{1} - milliseconds{1});
  reply.headers.add("Retry-After", std::to_string(std::max<long long>(1, wait.count())));
  return reply;
}

// The scheme's answer past its request weight (Binance "LIMITS", IP limits): 429 -1003 with the seconds to wait in
// Retry-After; to an address that goes on after a 429, 418 and a ban of 2 minutes, its shortest.
inline FakeReply too_many(const zt_testing::VenueLimit::Past& past) {
  using namespace std::chrono;
  const auto now = system_clock::now();
  if (past.refused_in_a_row > 1) {
    const auto until = duration_cast<milliseconds>((now + minutes{2}).time_since_epoch()).count();
    FakeReply banned = fapi_error(-1003,
                                  "Way too many requests; IP(127.0.0.1) banned until " + std::to_string(until) +
                                      ". Please use the websocket for live updates to avoid bans.",
                                  418);
    banned.headers.add("Retry-After", "120");
    return banned;
  }
  return waiting(fapi_error(-1003,
                            "Too many requests; current limit of IP(127.0.0.1) is " + std::to_string(past.requests) +
                                " requests per " + std::to_string(duration_cast<seconds>(past.window).count()) +
                                " seconds. Please use the websocket for live updates to avoid polling the API.",
                            429),
                 past);
}

// Binance's answer past the account's order count ("Unfilled Order Count", and the futures' "ORDERS" limit): 429
// -1015 in its words, with the seconds to wait in Retry-After.
inline FakeReply too_many_orders(const zt_testing::VenueLimit::Past& past) {
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(past.window).count();
  return waiting(fapi_error(-1015,
                            "Too many new orders; current limit is " + std::to_string(past.requests) +
                                " orders per " + std::to_string(seconds) + " SECOND.",
                            429),
                 past);
}

// The query without its "timestamp" and "signature" (the fake has checked both).
[[nodiscard]] std::string unsigned_part(const std::string& query);

class FakeFapi {
 public:
  using Answer = std::function<FakeReply(const RecordedRequest&)>;
  // The venue's refusal of a request its route's declared table refuses, or nothing.
  using Judge = std::function<std::optional<FakeReply>(const RecordedRequest&)>;

  // `key_header`, lower case, is where the venue reads the key; `judge` judges every request the checks pass.
  FakeFapi(std::string_view host, std::string key, std::string secret, std::string key_header = "x-mbx-apikey",
           Judge judge = {});

  // A route that needs the key only (the contract list, the depth).
  void on(std::string method, std::string path, Answer answer);
  // A route that needs the key and a valid timestamp and signature.
  void on_signed(std::string method, std::string path, Answer answer);
  void serve(std::string method, std::string path, std::string body);
  void serve_signed(std::string method, std::string path, std::string body);

  [[nodiscard]] std::vector<RecordedRequest> requests() const { return server_.requests(); }
  [[nodiscard]] std::size_t count() const { return server_.request_count(); }
  [[nodiscard]] RecordedRequest last() const { return server_.requests().back(); }
  // The address's request weight: past `requests` in any `window`, too_many.
  void limit(std::size_t requests, std::chrono::milliseconds window) { limit_.set(requests, window); }

 private:
  void add(std::string method, std::string path, bool signed_route, Answer answer);

  std::string key_;
  std::string secret_;
  std::string key_header_;
  Judge judge_;
  zt_testing::VenueLimit limit_{too_many};
  zt_testing::FakeHttpServer server_;
  zt_testing::ScopedEndpoints endpoints_;
};

}  // namespace fapi_test
