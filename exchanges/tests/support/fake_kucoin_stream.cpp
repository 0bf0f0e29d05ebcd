// The fake KuCoin private stream: token replies and the stream's answers.
#include "support/fake_kucoin_stream.hpp"

#include <algorithm>
#include <chrono>

#include "zt_core/json/read.hpp"
#include "zt_core/json/value.hpp"
#include "zt_core/json/write.hpp"

namespace kucoin_ws_test {

namespace {

using namespace std::chrono_literals;
using zt_core::json::Value;

std::string id_text(const Value& id) {
  if (id.is_string()) return id.as_string();
  return zt_core::json::to_string(id);
}

std::vector<WsStep> answer(Ledger& ledger, const zt_testing::WsFrame& frame, std::size_t connection) {
  auto request = zt_core::json::from_str<Value>(frame.payload);
  if (!request || !request->is_object()) return {};
  const Value* type = request->find("type");
  const Value* id = request->find("id");
  if (type == nullptr || !type->is_string() || id == nullptr) return {};
  if (type->as_string() == "ping") {
    std::lock_guard lock{ledger.mutex};
    if (!ledger.answer_pings) return {};
    return {WsStep::text(R"({"id":")" + id_text(*id) + R"(","type":"pong","timestamp":1700000000000000})")};
  }
  if (type->as_string() != "subscribe" && type->as_string() != "unsubscribe") return {};
  const Value* topic = request->find("topic");
  const Value* private_channel = request->find("privateChannel");
  const Value* response = request->find("response");
  Request taken{connection,
                type->as_string(),
                topic != nullptr && topic->is_string() ? topic->as_string() : "",
                id_text(*id),
                private_channel != nullptr && private_channel->is_bool() && private_channel->as_bool(),
                response != nullptr && response->is_bool() && response->as_bool()};
  std::lock_guard lock{ledger.mutex};
  const bool again = taken.type == "subscribe" && std::any_of(ledger.requests.begin(), ledger.requests.end(),
                                                              [&](const Request& r) {
                                                                return r.type == "subscribe" && r.topic == taken.topic &&
                                                                       r.connection != connection;
                                                              });
  ledger.requests.push_back(taken);
  if (!ledger.answer) return {};
  if (ledger.refused_topics.contains(taken.topic) || !taken.private_channel || (again && ledger.refuse_again))
    return {WsStep::text(R"({"id":")" + taken.id + R"(","type":"error","code":404,"data":"topic )" + taken.topic +
                         R"( is not found"})")};
  std::vector<WsStep> steps{WsStep::text(R"({"id":")" + taken.id + R"(","type":"ack"})")};
  if (taken.type == "subscribe")
    for (const std::string& text : ledger.after_ack) steps.push_back(WsStep::text(text));
  return steps;
}

}  // namespace

FakeKucoinStream::FakeKucoinStream() {
  rest_.serve("GET", std::string{kContracts}, fixture("http_get_api_v1_contracts_active.json"));
  rest_.on("POST", std::string{kBulletPrivate},
           [ledger = ledger_, server = server()](const zt_testing::RecordedRequest&) {
             std::string token;
             std::int64_t interval = 0, timeout = 0;
             {
               std::lock_guard lock{ledger->mutex};
               token = "tok" + std::to_string(ledger->tokens.size() + 1) + "-Zq8";
               ledger->tokens.push_back(token);
               interval = ledger->ping_interval_ms;
               timeout = ledger->ping_timeout_ms;
             }
             return zt_testing::FakeReply::json(
                 R"({"code":"200000","data":{"token":")" + token + R"(","instanceServers":[{"endpoint":")" + server +
                 R"(","encrypt":true,"protocol":"websocket","pingInterval":)" + std::to_string(interval) +
                 R"(,"pingTimeout":)" + std::to_string(timeout) + "}]}}");
           });
  // KuCoin greets every connection with the connect id it was given; the fake's greeting names none.
  ws_.script_default({WsStep::text(R"({"id":"hQvf8jkno","type":"welcome"})")});
  ws_.respond([ledger = ledger_](const zt_testing::WsFrame& frame, std::size_t connection) {
    return answer(*ledger, frame, connection);
  });
}

zt_exchanges::client::listener::StreamConfig FakeKucoinStream::config(
    zt_core::domain::exchanges::entities::Exchange exchange) const {
  namespace models = zt_core::client::ws::models;
  zt_exchanges::client::listener::StreamConfig c;
  c.credentials = zt_core::domain::exchanges::entities::ExchangeCredentials::from_exchange_public(
      exchange, zt_core::domain::exchanges::entities::Environment::Mainnet, std::string{kKey}, std::string{kSecret},
      std::string{kPassphrase});
  c.subscription_settings.retries = models::Retries::of(1);
  c.subscription_settings.interval = 10ms;
  c.subscription_settings.timeout = 2s;
  c.reconnect_options.retry_delays = [] { return std::vector<models::Duration>(3, 10ms); };
  c.heartbeat_settings = models::HeartbeatSettings{models::Retries::of(0)};
  c.cache = zt_core::cache::make_shared_cache(100);
  return c;
}

std::vector<std::string> FakeKucoinStream::tokens() const {
  std::lock_guard lock{ledger_->mutex};
  return ledger_->tokens;
}

std::vector<Request> FakeKucoinStream::requests() const {
  std::lock_guard lock{ledger_->mutex};
  return ledger_->requests;
}

std::size_t FakeKucoinStream::rest_calls(std::string_view path) const {
  std::size_t n = 0;
  for (const auto& r : rest_.requests()) n += r.path == path;
  return n;
}

bool FakeKucoinStream::wait_for_requests(std::string_view type, std::size_t count) const {
  return ws_.wait_for(
      [&](const zt_testing::FakeWsServer&) {
        std::size_t n = 0;
        for (const Request& r : requests()) n += r.type == type;
        return n >= count;
      },
      5s);
}

}  // namespace kucoin_ws_test
