// A fake Paradigm future-spread dashboard for the Paradigm tests. It checks what Paradigm checks before
// answering: the bearer key, a millisecond time stamp, the JSON content type and the signature, recomputed with
// the test support's reference signer under the raw key bytes from what arrived (time, method, path with
// "?query", body, joined by line feeds); a request that fails a check gets a 401. Routes answer with the text a
// test gives them; the REST hosts of both environments lead here. An order or a replacement that breaks the
// parameters Paradigm documents for its route (params/venue_params.cpp) is refused with a 400.
#pragma once

#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "params/declared_params.hpp"
#include "params/venue_params.hpp"
#include "zt_core/cache/cache.hpp"
#include "zt_core/domain/exchanges/common.hpp"
#include "zt_core/json/read.hpp"
#include "zt_core/json/value.hpp"
#include "zt_core/runtime.hpp"
#include "zt_exchanges/paradigm/future_spread_dashboard/rest/client.hpp"
#include "zt_testing/env.hpp"
#include "zt_testing/fake_http_server.hpp"
#include "zt_testing/reference_signers.hpp"
#include "zt_testing/support.hpp"

namespace paradigm_test {

using zt_testing::FakeReply;
using zt_testing::RecordedRequest;
namespace rest = zt_exchanges::paradigm::future_spread_dashboard::rest;
namespace entities = zt_core::domain::exchanges::entities;

inline constexpr std::string_view kKey = "paradigm-test-key";
// Raw key bytes that are no text, so a signer that keys the HMAC with the Base64 text fails the check.
inline const std::string kRawKey{"\x9f\x00\x7e paradigm \xff\x01", 15};
inline const std::string kSecret = zt_testing::base64(kRawKey);
inline constexpr std::string_view kMainnetHost = "api.fs.prod.paradigm.trade";

inline std::string fixture(std::string_view name) { return zt_testing::load_fixture("exchanges", "paradigm", name); }

// The text Paradigm signs for a request as it arrived.
inline std::string signed_text(const RecordedRequest& r, std::string_view timestamp) {
  std::string text{timestamp};
  text += "\n" + r.method + "\n" + r.path + (r.query.empty() ? "" : "?" + r.query) + "\n";
  if (r.method == "POST") text += r.body;
  return text;
}

class FakeParadigm {
 public:
  using Answer = std::function<FakeReply(const RecordedRequest&)>;

  FakeParadigm()
      : endpoints_{std::string{kMainnetHost} + "=" + server_.base_url() + ",api.fs.testnet.paradigm.trade=" +
                   server_.base_url()} {}

  void on(std::string method, std::string path, Answer answer) {
    server_.route(std::move(method), std::move(path), [answer = std::move(answer)](const RecordedRequest& r) {
      if (auto refused = check(r)) return *refused;
      if (auto refused = check_order(r)) return *refused;
      return answer(r);
    });
  }
  void serve(std::string method, std::string path, std::string body, unsigned status = 200) {
    on(std::move(method), std::move(path),
       [body = std::move(body), status](const RecordedRequest&) { return FakeReply::json(body, status); });
  }

  std::vector<RecordedRequest> requests() const { return server_.requests(); }
  std::size_t count() const { return server_.request_count(); }
  RecordedRequest last() const { return server_.requests().back(); }

 private:
  static std::optional<FakeReply> check(const RecordedRequest& r) {
    const auto header = [&](std::string_view name) { return std::string{r.header(name).value_or("")}; };
    const auto refuse = [](std::string_view why) {
      return FakeReply::json(R"({"code":"401","message":")" + std::string{why} + R"("})", 401);
    };
    if (header("authorization") != "Bearer " + std::string{kKey}) return refuse("bad key");
    const std::string timestamp = header("paradigm-api-timestamp");
    if (timestamp.size() != 13 || timestamp.find_first_not_of("0123456789") != std::string::npos)
      return refuse("bad timestamp");
    if (header("paradigm-api-signature") != zt_testing::hmac_sha256_base64(kRawKey, signed_text(r, timestamp)))
      return refuse("bad signature");
    if (header("content-type") != "application/json") return refuse("bad content type");
    return std::nullopt;
  }

  // A new or replacing order's parameters as Paradigm documents them (params/venue_params.cpp), refused as a bad
  // request naming the parameter.
  static std::optional<FakeReply> check_order(const RecordedRequest& r) {
    auto reason = declared_params::judge(venue_params::paradigm(), r);
    if (!reason) return std::nullopt;
    return FakeReply::json(R"({"code":"400","message":")" + declared_params::json_escaped(*reason) + R"("})", 400);
  }

  zt_testing::FakeHttpServer server_;
  zt_testing::ScopedEndpoints endpoints_;
};

inline rest::client::RestConfigCachedWithAPI config(zt_core::cache::SharedCache cache,
                                                    entities::Environment environment = entities::Environment::Mainnet) {
  return {.client_id = std::nullopt,
          .cache = std::move(cache),
          .api_key = std::string{kKey},
          .api_secret = kSecret,
          .environment = environment,
          .recv_window = std::nullopt};
}

// A client over the fixture's catalogue, built with a fresh cache.
inline std::shared_ptr<const rest::Client> make_client(FakeParadigm& fake) {
  fake.serve("GET", "/v1/fs/strategies", fixture("http_get_v1_fs_strategies.json"));
  auto client = zt_core::block_on(rest::Client::create(config(zt_core::cache::make_shared_cache(100))));
  if (!client) throw std::runtime_error("the test client was not built: " + client.error().debug());
  return *client;
}

template <class T>
std::string message_of(const zt_core::Result<T>& result) {
  return result ? std::string{"ok"} : result.error().message();
}

// The ExchangeError a failed result carries, or nullptr.
template <class T>
const zt_core::domain::exchanges::common::ExchangeError* exchange_error(const zt_core::Result<T>& result) {
  return result ? nullptr : result.error().template find_payload<zt_core::domain::exchanges::common::ExchangeError>();
}

}  // namespace paradigm_test
