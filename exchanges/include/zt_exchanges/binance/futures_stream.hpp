// The private user-data stream of a Binance futures account, written once for USD-M and COIN-M: the stream
// opened with a listen key (asked afresh on every connection attempt and renewed every `listen_key_renewal`
// while the connection is wanted), the market's REST client for its instruments and positions, and the two
// position listeners. `listen_positions` hands on the position lists of the account updates as Binance sends
// them; `listen_unified_positions` takes each such update as a signal, fetches all the account's positions over
// REST and hands on the open ones as unified records, the whole list or nothing, each side as the newer of what
// Binance lists and what was last told of it (by its "updateTime"). The updates that come while a
// request is out, or before the request spacing has passed, are answered together by one request after it: each
// would fetch the same current state, and Binance weighs the request.
//
// A market supplies its constants and its REST client (see linear/ws/private/client.hpp):
//
//   struct Market {
//     static constexpr API kApi = API::LinearContract;
//     static constexpr entities::Exchange kExchange = entities::Exchange::BinanceLinear;
//     static constexpr std::string_view kListenKeyPath = "/fapi/v1/listenKey";
//     static constexpr std::string_view kBuilderTarget = "…message_builder", kPositionTarget = …, kUnifiedTarget = …;
//     using Rest = linear::rest::Client;
//     static asio::awaitable<Result<std::vector<PositionRisk>>> positions(const Rest& rest);   // all positions
//   };
//   using Client = futures_stream::Client<Market>;
//
//   auto client = co_await Client::create(config);
//   auto positions = co_await (*client)->listen_unified_positions();
//   while (auto list = co_await positions->recv()) ...
//
// A listener's tasks hold the connection, not the client: the caller may drop the client once it has its
// receiver. The connection, and the renewal of its listen key, end when the client and every listener are gone.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "zt_core/cache/cache.hpp"
#include "zt_core/client/ws/models.hpp"
#include "zt_core/domain/exchanges/common.hpp"
#include "zt_core/domain/exchanges/entities/exchange.hpp"
#include "zt_core/domain/exchanges/position_aggregator.hpp"
#include "zt_core/domain/exchanges/traits.hpp"
#include "zt_exchanges/binance/api.hpp"
#include "zt_exchanges/binance/models.hpp"
#include "zt_exchanges/binance/user_stream.hpp"
#include "zt_exchanges/client/listener.hpp"

namespace zt_exchanges::binance::futures_stream {

namespace entities = zt_core::domain::exchanges::entities;
namespace ws = zt_core::client::ws;
using zt_core::Result;
using zt_core::domain::exchanges::common::WebsocketError;

// client_id absent: "binance-<market>-websocket-private".
using Config = user_stream::Config;

using EventPositions = std::vector<models::EventPosition>;
using UnifiedPositions = std::vector<entities::UnifiedPosition>;

// The position list of one frame when it is an account update that moves positions; nothing for any other frame
// (another event, a balance-only update, text that is not JSON). A position or balance of the update that does not
// read is left out and told to `positions` or `balances` (one warning per symbol or asset: its place and first
// failing field), the rest kept.
[[nodiscard]] std::optional<EventPositions> read_positions(const ws::Frame& frame, const common::Unconverted& positions,
                                                           const common::Unconverted& balances);
// Why a frame that names itself an account update ("e" "ACCOUNT_UPDATE") does not read as one; nothing for any
// other frame, and for one that reads.
[[nodiscard]] std::optional<std::string> unread_account_update(const ws::Frame& frame);

template <class Market>
class Client final : public zt_core::domain::exchanges::position_aggregator::UnifiedPositionListener,
                     public zt_core::domain::exchanges::traits::PositionListener<EventPositions> {
 public:
  using Rest = typename Market::Rest;

  // Connects the stream (each attempt with a listen key of its own), builds the market's REST client under the
  // stream's name and starts the listen-key renewal. Fails with InitialBaseUrl for the Demo environment (before
  // any request), WebsocketClient for a stream that cannot be connected (then no REST request is made), or
  // Unknown for a REST client that cannot be built.
  [[nodiscard]] static asio::awaitable<Result<std::unique_ptr<Client>, WebsocketError>> create(Config config);
  // The same from the listener factory's arguments.
  [[nodiscard]] static asio::awaitable<Result<std::unique_ptr<Client>, WebsocketError>> create(
      zt_exchanges::client::listener::StreamConfig config);

  // The stream base, "wss://fstream.binance.com/ws": never a listen key.
  asio::awaitable<Result<std::string>> base_url() const override;
  std::string client_id() const override { return client_id_; }
  entities::Exchange exchange() const override { return Market::kExchange; }
  // "Client { endpoint: "wss://…/ws" }": no key, no listen key.
  std::string debug() const override;

  asio::awaitable<Result<zt_core::sync::mpsc::Receiver<EventPositions>>> listen_positions() const override;
  asio::awaitable<Result<zt_core::sync::mpsc::Receiver<UnifiedPositions>>> listen_unified_positions() const override;

  [[nodiscard]] const std::shared_ptr<const Rest>& rest_client() const noexcept { return rest_client_; }
  // The market's instruments as the REST client loaded them.
  [[nodiscard]] const common::SymbolInfoMap& unified_symbol_info() const noexcept;

 private:
  struct Private {};

 public:
  Client(Private, std::string client_id, std::string endpoint,
         std::shared_ptr<zt_exchanges::client::listener::SharedStream> stream, std::shared_ptr<const Rest> rest,
         std::chrono::steady_clock::duration position_request_spacing);

 private:
  std::string client_id_;
  std::string endpoint_;
  // The connection with its listen-key renewal; every listener task holds it too.
  std::shared_ptr<zt_exchanges::client::listener::SharedStream> stream_;
  std::shared_ptr<const Rest> rest_client_;
  std::chrono::steady_clock::duration position_request_spacing_;
};

}  // namespace zt_exchanges::binance::futures_stream
