// The followers' live traders: the user's exchange secret from the management service, a live exchange trader
// on it.
#include "kestrelia/server/server.hpp"

namespace kestrelia::server {

namespace {

class LiveFollowerTraders final : public FollowerTraderFactory {
 public:
  asio::awaitable<Result<FollowerAccount>> create(const FollowerRequest&, const std::string&,
                                                  const strategy::LiveStrategyParams&) override {
    co_return fail("Followers need the live exchange trader, which this build does not have");
  }
};

}  // namespace

std::shared_ptr<FollowerTraderFactory> live_follower_traders() { return std::make_shared<LiveFollowerTraders>(); }

}  // namespace kestrelia::server
