// The fake "/fapi" service: its checks and the shared helpers.
#include "support/fake_fapi.hpp"

#include <algorithm>
#include <chrono>
#include <optional>

#include "zt_testing/reference_signers.hpp"

namespace fapi_test {

namespace {

// The receive window the venues apply when a request names none.
constexpr std::chrono::milliseconds kRecvWindow{5000};

std::optional<std::string> query_value(std::string_view query, std::string_view name) {
  std::size_t at = 0;
  while (at <= query.size()) {
    const std::size_t end = std::min(query.find('&', at), query.size());
    const std::string_view pair = query.substr(at, end - at);
    if (pair.starts_with(name) && pair.size() > name.size() && pair[name.size()] == '=')
      return std::string{pair.substr(name.size() + 1)};
    at = end + 1;
  }
  return std::nullopt;
}

std::optional<FakeReply> check(const RecordedRequest& r, bool signed_route, const std::string& key_header,
                               const std::string& key, const std::string& secret) {
  if (r.header(key_header).value_or("") != key) return fapi_error(-2014, "API-key format invalid.", 401);
  if (!signed_route) {
    if (query_value(r.query, "signature") || query_value(r.query, "timestamp"))
      return fapi_error(-1101, "Too many parameters; a public route takes no timestamp or signature.");
    return std::nullopt;
  }
  const auto timestamp = query_value(r.query, "timestamp");
  if (!timestamp || timestamp->empty() || timestamp->size() > 18 ||
      timestamp->find_first_not_of("0123456789") != std::string::npos)
    return fapi_error(-1102, "Mandatory parameter 'timestamp' was not sent, was empty/null, or malformed.");
  const auto now =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch());
  const auto sent = std::chrono::milliseconds{std::stoll(*timestamp)};
  if (sent > now + std::chrono::milliseconds{1000} || now - sent > kRecvWindow)
    return fapi_error(-1021, "Timestamp for this request is outside of the recvWindow.");
  const std::size_t at = r.query.rfind("&signature=");
  const std::size_t start = r.query.starts_with("signature=") ? 0 : at;
  if (start == std::string::npos) return fapi_error(-1102, "Mandatory parameter 'signature' was not sent.");
  const std::size_t value_at = start == 0 ? 10 : at + 11;
  const std::string_view signature = std::string_view{r.query}.substr(value_at);
  const std::string signed_text = start == 0 ? std::string{} : r.query.substr(0, at);
  if (signature.find('&') != std::string_view::npos || signature != zt_testing::hmac_sha256_hex(secret, signed_text))
    return fapi_error(-1022, "Signature for this request is not valid.");
  return std::nullopt;
}

}  // namespace

std::string unsigned_part(const std::string& query) {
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

FakeFapi::FakeFapi(std::string_view host, std::string key, std::string secret, std::string key_header, Judge judge)
    : key_{std::move(key)},
      secret_{std::move(secret)},
      key_header_{std::move(key_header)},
      judge_{std::move(judge)},
      endpoints_{std::string{host} + "=" + server_.base_url()} {
  server_.gate([this](const RecordedRequest& r) { return limit_.judge(r.path); });
}

void FakeFapi::on(std::string method, std::string path, Answer answer) {
  add(std::move(method), std::move(path), false, std::move(answer));
}
void FakeFapi::on_signed(std::string method, std::string path, Answer answer) {
  add(std::move(method), std::move(path), true, std::move(answer));
}
void FakeFapi::serve(std::string method, std::string path, std::string body) {
  on(std::move(method), std::move(path),
     [body = std::move(body)](const RecordedRequest&) { return FakeReply::json(body); });
}
void FakeFapi::serve_signed(std::string method, std::string path, std::string body) {
  on_signed(std::move(method), std::move(path),
            [body = std::move(body)](const RecordedRequest&) { return FakeReply::json(body); });
}

void FakeFapi::add(std::string method, std::string path, bool signed_route, Answer answer) {
  server_.route(std::move(method), std::move(path),
                [this, signed_route, answer = std::move(answer)](const RecordedRequest& r) {
                  if (auto refused = check(r, signed_route, key_header_, key_, secret_)) return *refused;
                  if (judge_)
                    if (auto refused = judge_(r)) return *refused;
                  return answer(r);
                });
}

}  // namespace fapi_test
