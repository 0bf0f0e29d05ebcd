// The position requests of one Binance stream's unified listener, shared by the futures and the options streams.
// An account update only says that positions moved, and every request answers with the same current state, so
// the updates that come while a request waits or is out are all answered by the next one, and requests go out at
// most one per spacing whatever the push rate. A reconnection asks for one too: Binance sends no state when a
// user-data stream connects, and the account may have moved while the stream was away. A request owed is tried
// again, along a growing wait, until Binance answers it.
//
//   position_requests::Updates updates{.next = ..., .take_one = ...};   // over the stream's arrivals
//   zt_core::spawn(position_requests::serve(std::move(updates), fetch, std::move(tx), {.spacing = 250ms}, name,
//                                           target), "unified positions").detach();
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zt_core/asio.hpp"
#include "zt_core/domain/exchanges/entities/position.hpp"
#include "zt_core/error.hpp"
#include "zt_core/sync/mpsc.hpp"
#include "zt_exchanges/client/listener.hpp"

namespace zt_exchanges::binance::position_requests {

// Touched by one task alone.
class Pace {
 public:
  explicit Pace(std::chrono::steady_clock::duration spacing) : spacing_{spacing} {}

  // Waits until a request may go out again, then takes every trigger queued by then (`take_one` until it finds
  // none) and counts the request as sent. False: the wait was abandoned, and no request may go out.
  [[nodiscard]] asio::awaitable<bool> next_turn(const std::function<bool()>& take_one, const std::string& name,
                                                std::string_view target);

 private:
  std::chrono::steady_clock::duration spacing_;
  std::optional<std::chrono::steady_clock::time_point> last_request_;
};

using UnifiedList = std::vector<zt_core::domain::exchanges::entities::UnifiedPosition>;

// What asks for a request: an account update, or a reconnection.
enum class Asked : unsigned char { Update, Reconnected };

// The stream's account updates and reconnections, in the one queue they come in, without their type.
struct Updates {
  // Waits for the next one and takes it; nothing: the stream has ended.
  std::function<asio::awaitable<std::optional<Asked>>()> next;
  std::function<bool()> take_one;  // takes one already queued, of either kind; false when there is none
};

template <class Raw>
using Arrivals = zt_core::sync::mpsc::Receiver<zt_exchanges::client::listener::Arrival<Raw>>;

template <class Raw>
asio::awaitable<std::optional<Asked>> next_asked(Arrivals<Raw>& raw) {
  auto arrival = co_await raw.recv();
  if (!arrival) co_return std::nullopt;
  co_return std::holds_alternative<Raw>(*arrival) ? Asked::Update : Asked::Reconnected;
}

// The updates of a listener's queue of arrivals (see listener::listen_arrivals), which the callables hold: their
// end releases the raw task and the connection.
template <class Raw>
Updates updates_of(Arrivals<Raw> raw) {
  auto upstream = std::make_shared<Arrivals<Raw>>(std::move(raw));
  return Updates{
      .next = [upstream] { return next_asked<Raw>(*upstream); },
      .take_one = [upstream] { return upstream->try_recv().has_value(); },
  };
}

// One position request with its conversion. An error: the request failed, and is owed still. Nothing: Binance
// answered with what could not be converted (logged), which asking again would not mend.
using Fetch = std::function<asio::awaitable<zt_core::Result<std::optional<UnifiedList>>>()>;

struct Timing {
  std::chrono::steady_clock::duration spacing{};                                // the least time between requests
  std::chrono::steady_clock::duration retry_first = std::chrono::milliseconds{500};  // the wait after a failure...
  std::chrono::steady_clock::duration retry_cap = std::chrono::seconds{30};          // ... doubled up to this
};

// The unified listener's task: each update, and each reconnection, is answered by one `fetch` (paced and merged
// as above) whose list goes to `tx`. Ends when the updates end or `tx`'s receiver is gone, also in the middle of
// a wait or a request.
asio::awaitable<void> serve(Updates updates, Fetch fetch, zt_core::sync::mpsc::Sender<UnifiedList> tx, Timing timing,
                            std::string name, std::string_view target);

}  // namespace zt_exchanges::binance::position_requests
