// A fake KuCoin private stream: the token service on the fake KuCoin REST service (POST "/api/v1/bullet-private",
// signature checked there, a new token per request, each naming this fake's websocket server) and the stream
// itself, which greets every connection with "welcome", answers pings with pongs and subscribe or unsubscribe
// requests with an "ack" of their id, or an "error" of it for a topic it refuses. Pushes follow an ack when a
// test asks for them. Like KuCoin it can close a connection as a restarting server does (1001 "going away"); it can
// also refuse a subscription sent again on a later connection, and stop answering pings.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "kucoin/fake_kucoin.hpp"
#include "zt_core/client/ws/models.hpp"
#include "zt_exchanges/client/listener.hpp"
#include "zt_testing/fake_ws_server.hpp"

namespace kucoin_ws_test {

using kucoin_spot_test::fixture;
using kucoin_spot_test::kKey;
using kucoin_spot_test::kPassphrase;
using kucoin_spot_test::kSecret;
using zt_testing::WsStep;

inline constexpr std::string_view kBulletPrivate = "/api/v1/bullet-private";
inline constexpr std::string_view kContracts = "/api/v1/contracts/active";

// One subscribe or unsubscribe request as the fake took it in.
struct Request {
  std::size_t connection = 0;
  std::string type;  // "subscribe", "unsubscribe"
  std::string topic;
  std::string id;
  bool private_channel = false;
  bool response = false;
};

struct Ledger {
  std::mutex mutex;
  std::vector<std::string> tokens;       // granted, in order
  std::vector<Request> requests;
  std::set<std::string> refused_topics;  // answered with an error
  bool answer = true;                    // false: requests go unanswered
  std::vector<std::string> after_ack;    // pushed right behind each subscribe ack
  // The cadence each token reply names (KuCoin's "pingInterval" and "pingTimeout", in milliseconds).
  std::int64_t ping_interval_ms = 18000;
  std::int64_t ping_timeout_ms = 10000;
  bool answer_pings = true;              // false: pings go unanswered (websocket pings are still answered)
  // Refuses with an "error" of its id a subscription of a topic acknowledged on an earlier connection.
  bool refuse_again = false;
};

class FakeKucoinStream {
 public:
  FakeKucoinStream();

  // The listener factories' record for `exchange`, with quick settings and no heartbeat task.
  [[nodiscard]] zt_exchanges::client::listener::StreamConfig config(
      zt_core::domain::exchanges::entities::Exchange exchange) const;

  zt_testing::FakeWsServer& ws() { return ws_; }
  // Closes connection `index` as a server going down for a restart does.
  bool restart(std::size_t index) { return ws_.send(index, zt_testing::WsStep::close(1001, "going away")); }
  kucoin_spot_test::FakeKucoin& rest() { return rest_; }
  Ledger& ledger() { return *ledger_; }
  [[nodiscard]] std::vector<std::string> tokens() const;
  [[nodiscard]] std::vector<Request> requests() const;
  [[nodiscard]] std::size_t rest_calls(std::string_view path) const;
  // The endpoint the token replies name (the websocket server with a path).
  [[nodiscard]] std::string server() const { return ws_.url() + "/endpoint"; }
  // Waits until `count` requests of `type` have been taken in.
  bool wait_for_requests(std::string_view type, std::size_t count) const;

 private:
  kucoin_spot_test::FakeKucoin rest_;
  zt_testing::FakeWsServer ws_{{.script_start = zt_testing::ScriptStart::Accept}};
  std::shared_ptr<Ledger> ledger_ = std::make_shared<Ledger>();
};

}  // namespace kucoin_ws_test
