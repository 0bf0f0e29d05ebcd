// Each market's private position stream behind one face, for the tables that run one check over every market:
// the venue's stream fake (with its REST service for the instruments and any token) and the credentials it
// takes. A test connects through the listener factory and pushes a venue frame once the stream has subscribed.
//
//   auto stream = market_streams::stream_of(Exchange::OkxLinear);   // nullptr: no fake of that market's stream
//   stream->ws->send(1, zt_testing::WsStep::text(stream->fixture("ws_positions_swap.json")));
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "zt_core/domain/exchanges/entities/credentials.hpp"
#include "zt_testing/fake_ws_server.hpp"

namespace market_streams {

struct StreamFake {
  std::shared_ptr<void> held;  // the venue's stream fake and the endpoint override that leads its hosts to it
  zt_testing::FakeWsServer* ws = nullptr;
  std::string venue;  // the folder of its fixtures
  zt_core::domain::exchanges::entities::ExchangeCredentials credentials;

  [[nodiscard]] std::string fixture(std::string_view name) const;
};

// The fake of the market's position stream; nullptr for a market whose stream no reusable fake serves.
[[nodiscard]] std::unique_ptr<StreamFake> stream_of(zt_core::domain::exchanges::entities::Exchange market);

}  // namespace market_streams
