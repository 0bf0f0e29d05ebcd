// The fake MEXC services: the contract API's checks and the shared helpers.
#include "support/fake_mexc.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <optional>
#include <utility>

#include "params/mexc_params.hpp"
#include "zt_core/json/read.hpp"
#include "zt_core/json/value.hpp"
#include "zt_testing/reference_signers.hpp"
#include "zt_testing/support.hpp"

namespace mexc_futures_test {

namespace {

// MEXC's window around "Request-Time" when a request names no "Recv-Window".
constexpr std::chrono::milliseconds kWindow{10000};

constexpr std::string_view kContractList = "/api/v1/contract/detail";

// The query's parameters sorted by name and joined again: the text MEXC signs for a GET or DELETE.
std::string sorted_query(std::string_view query) {
  std::vector<std::string_view> pairs;
  std::size_t at = 0;
  while (at < query.size()) {
    const std::size_t end = std::min(query.find('&', at), query.size());
    pairs.push_back(query.substr(at, end - at));
    at = end + 1;
  }
  std::ranges::stable_sort(pairs, [](std::string_view a, std::string_view b) {
    return a.substr(0, a.find('=')) < b.substr(0, b.find('='));
  });
  std::string out;
  for (std::string_view pair : pairs) {
    if (!out.empty()) out += '&';
    out += pair;
  }
  return out;
}

std::optional<FakeReply> check(const RecordedRequest& r) {
  if (r.header("apikey").value_or("") != kKey) return mexc_error(401, "Unauthorized");
  if (r.header("content-type").value_or("") != "application/json") return mexc_error(600, "Parameter error");
  const std::string time{r.header("request-time").value_or("")};
  if (time.empty() || time.size() > 18 || time.find_first_not_of("0123456789") != std::string::npos)
    return mexc_error(513, "Invalid request(for open api serves time more or less than 10s)");
  const auto now =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch());
  const auto sent = std::chrono::milliseconds{std::stoll(time)};
  if (sent > now + kWindow || now - sent > kWindow)
    return mexc_error(513, "Invalid request(for open api serves time more or less than 10s)");
  const std::string parameters = r.method == "POST" ? r.body : sorted_query(r.query);
  const std::string expected = zt_testing::hmac_sha256_hex(kSecret, std::string{kKey} + time + parameters);
  if (r.header("signature").value_or("") != expected) return mexc_error(602, "Signature verification failed!");
  return std::nullopt;
}

}  // namespace

// ---- the order routes judged by their declared tables (params/mexc_params.hpp) --------------------------------

namespace fake_mexc_tables {

// A reason as a message inside the venue's JSON text: its double quotes become single ones.
std::string message_of(std::string reason) {
  std::ranges::replace(reason, '"', '\'');
  return reason;
}

std::optional<FakeReply> judge_futures(const RecordedRequest& r) {
  if (const auto reason = declared_params::judge(mexc_params::futures(), r)) return mexc_error(600, message_of(*reason));
  return std::nullopt;
}

// MEXC answers a cancel naming no order with 700004 and any other broken parameter with 400.
std::optional<FakeReply> judge_spot(const RecordedRequest& r) {
  const auto reason = declared_params::judge(mexc_params::spot(), r);
  if (!reason) return std::nullopt;
  if (reason->find("must be sent, but both were empty") != std::string::npos)
    return mexc_spot_error(700004, "Param 'origClientOrderId' or 'orderId' must be sent, but both were empty/null!");
  return mexc_spot_error(400, message_of(*reason));
}

}  // namespace fake_mexc_tables

using namespace fake_mexc_tables;

FakeReply mexc_error(int code, std::string_view message, unsigned status) {
  return FakeReply::json(R"({"success":false,"code":)" + std::to_string(code) + R"(,"message":")" +
                             std::string{message} + R"("})",
                         status);
}

FakeReply mexc_spot_error(int code, std::string_view message, unsigned status) {
  return fapi_test::fapi_error(code, message, status);
}

std::string fixture(std::string_view name) { return zt_testing::load_fixture("exchanges", "mexc", name); }

zt_core::domain::exchanges::config::RestConfigCachedWithAPI config(
    zt_core::cache::SharedCache cache, zt_core::domain::exchanges::entities::Environment environment) {
  return {.client_id = std::nullopt,
          .cache = std::move(cache),
          .api_key = std::string{kKey},
          .api_secret = std::string{kSecret},
          .environment = environment,
          .recv_window = std::nullopt};
}

FakeMexc::FakeMexc() : endpoints_{"contract.mexc.com=" + server_.base_url()} {
  server_.gate([this](const RecordedRequest& r) { return limit_.judge(r.path); });
}

void FakeMexc::on(std::string method, std::string path, Answer answer) {
  if (path != kContractList) {
    server_.route(std::move(method), std::move(path), std::move(answer));
    return;
  }
  server_.route(std::move(method), std::move(path), [this, answer = std::move(answer)](const RecordedRequest& r) {
    FakeReply reply = answer(r);
    const std::lock_guard lock{contracts_mutex_};
    contracts_ = reply.body;
    return reply;
  });
}

void FakeMexc::on_signed(std::string method, std::string path, Answer answer) {
  server_.route(std::move(method), std::move(path), [this, answer = std::move(answer)](const RecordedRequest& r) {
    if (auto refused = check(r)) return *refused;
    if (auto refused = judge_futures(r)) return *refused;
    if (auto refused = judge_volume(r)) return *refused;
    return answer(r);
  });
}

std::optional<FakeReply> FakeMexc::judge_volume(const RecordedRequest& r) const {
  if (r.method != "POST" || r.path != "/api/v1/private/order/submit") return std::nullopt;
  std::string list;
  {
    const std::lock_guard lock{contracts_mutex_};
    list = contracts_;
  }
  const auto order = zt_core::json::from_str<zt_core::json::Value>(r.body);
  const auto contracts = zt_core::json::from_str<zt_core::json::Value>(list);
  if (!order || !contracts) return std::nullopt;  // the parameter table judges the body's form
  const auto* symbol = order->find("symbol");
  const auto* vol = order->find("vol");
  const auto* data = contracts->find("data");
  if (symbol == nullptr || !symbol->is_string() || vol == nullptr || !vol->is_number() || data == nullptr ||
      !data->is_array())
    return std::nullopt;
  const auto number = [](const zt_core::json::Value* value) {
    return value != nullptr && value->is_number() ? value->as_number().as_f64() : 0.0;
  };
  for (const zt_core::json::Value& contract : data->as_array()) {
    const auto* name = contract.find("symbol");
    if (name == nullptr || !name->is_string() || name->as_string() != symbol->as_string()) continue;
    const double volume = vol->as_number().as_f64();
    const double unit = number(contract.find("volUnit"));
    const double lots = unit > 0 ? volume / unit : 0.0;
    if (unit > 0 && std::abs(lots - std::round(lots)) > 1e-9)
      return mexc_error(2015, "Price or quantity accuracy error");
    if (volume < number(contract.find("minVol")) || volume > number(contract.find("maxVol")))
      return mexc_error(2011, "Order quantity error");
    return std::nullopt;
  }
  return mexc_error(1001, "Contract does not exist");
}

void FakeMexc::serve(std::string method, std::string path, std::string body) {
  on(std::move(method), std::move(path),
     [body = std::move(body)](const RecordedRequest&) { return FakeReply::json(body); });
}

void FakeMexc::serve_signed(std::string method, std::string path, std::string body) {
  on_signed(std::move(method), std::move(path),
            [body = std::move(body)](const RecordedRequest&) { return FakeReply::json(body); });
}

FakeMexcSpot::FakeMexcSpot()
    : FakeFapi{"api.mexc.com", std::string{kKey}, std::string{kSecret}, "x-mexc-apikey", judge_spot} {}

}  // namespace mexc_futures_test
