#include "binance/position_requests.hpp"

#include <algorithm>
#include <variant>

#include "client/owed_read.hpp"
#include "zt_core/log.hpp"
#include "zt_core/runtime.hpp"

namespace zt_exchanges::binance::position_requests {

namespace position_requests_detail {

enum class Reason : unsigned char { Update, Reconnected, Ended, Gone };

// The next reason to ask for the positions, taken from the one queue of updates and reconnections: nothing but the
// receiver's leaving races it, and what that race drops is of no use to anyone any more.
asio::awaitable<Reason> next_reason(Updates& updates, const zt_core::sync::mpsc::Sender<UnifiedList>& tx) {
  using namespace asio::experimental::awaitable_operators;
  auto update = updates.next();
  auto gone = tx.closed();
  auto next = co_await (std::move(update) || std::move(gone));
  if (next.index() == 1) co_return Reason::Gone;
  const std::optional<Asked> asked = std::get<0>(next);
  if (!asked) co_return Reason::Ended;
  co_return *asked == Asked::Update ? Reason::Update : Reason::Reconnected;
}

// One turn of the pace and the request it lets out; nothing when the wait was abandoned.
asio::awaitable<std::optional<zt_core::Result<std::optional<UnifiedList>>>> ask(
    Pace& pace, const std::function<bool()>& take_one, const Fetch& fetch, const std::string& name,
    std::string_view target) {
  if (!co_await pace.next_turn(take_one, name, target)) co_return std::nullopt;
  auto answer = co_await fetch();
  co_return std::move(answer);
}

// The same, abandoned as soon as nobody listens.
asio::awaitable<std::optional<zt_core::Result<std::optional<UnifiedList>>>> ask_while_heard(
    Pace& pace, const std::function<bool()>& take_one, const Fetch& fetch, const std::string& name,
    std::string_view target, const zt_core::sync::mpsc::Sender<UnifiedList>& tx) {
  using namespace asio::experimental::awaitable_operators;
  auto asking = ask(pace, take_one, fetch, name, target);
  auto gone = tx.closed();
  auto next = co_await (std::move(asking) || std::move(gone));
  if (next.index() == 1) co_return std::nullopt;
  co_return std::move(std::get<0>(next));
}

// The wait before a failed request is asked again; false once nobody listens or the run stopped. The updates that
// come meanwhile stay queued, for the next request to answer.
asio::awaitable<bool> pause_while_heard(std::chrono::steady_clock::time_point due,
                                        const zt_core::sync::mpsc::Sender<UnifiedList>& tx) {
  using namespace asio::experimental::awaitable_operators;
  auto pause = zt_core::sleep_for(due - std::chrono::steady_clock::now());
  auto left = tx.closed();
  auto waited = co_await (std::move(pause) || std::move(left));
  co_return waited.index() == 0 && std::get<0>(waited);
}

std::string duration_text(std::chrono::steady_clock::duration d) {
  return std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(d).count()) + " ms";
}

}  // namespace position_requests_detail

asio::awaitable<bool> Pace::next_turn(const std::function<bool()>& take_one, const std::string& name,
                                      std::string_view target) {
  if (last_request_) {
    const auto due = *last_request_ + spacing_;
    if (due > std::chrono::steady_clock::now() && !co_await zt_core::sleep_for(due - std::chrono::steady_clock::now()))
      co_return false;
  }
  // What came meanwhile is answered by this request; an upstream that ended meanwhile is found by the next recv.
  std::size_t merged = 0;
  while (take_one()) ++merged;
  if (merged > 0) ZT_LOG_DEBUG(target, "[{}]: One position request answers {} account updates", name, merged + 1);
  last_request_ = std::chrono::steady_clock::now();
  co_return true;
}

asio::awaitable<void> serve(Updates updates, Fetch fetch, zt_core::sync::mpsc::Sender<UnifiedList> tx, Timing timing,
                            std::string name, std::string_view target) {
  using namespace position_requests_detail;
  Pace pace{timing.spacing};
  // A request is owed from the update (or reconnection) that asked for it until Binance has answered it.
  const zt_exchanges::client::ReadTries<std::optional<UnifiedList>> tries{
      .attempt = [&] { return ask_while_heard(pace, updates.take_one, fetch, name, target, tx); },
      .pause = [&tx](std::chrono::steady_clock::time_point due) { return pause_while_heard(due, tx); },
      .failed =
          [&](const zt_core::Error& why, std::chrono::steady_clock::duration wait) {
            ZT_LOG_ERROR(target, "[{}]: Failed to fetch position information: {}; asking again in {}", name,
                         why.message(), duration_text(std::max(wait, timing.spacing)));
          },
  };
  zt_exchanges::client::OwedRead read{{.first = timing.retry_first, .cap = timing.retry_cap}};
  for (;;) {
    switch (co_await next_reason(updates, tx)) {
      case Reason::Update: break;
      case Reason::Reconnected:
        ZT_LOG_INFO(target, "[{}]: Reading the positions back after a reconnection", name);
        break;
      case Reason::Ended:
        ZT_LOG_ERROR(target, "[{}]: Failed to receive unified position response from websocket stream", name);
        co_return;
      case Reason::Gone: co_return;  // dropping the updates ends the raw task too
    }
    auto reading = read.until_answered(tries);
    auto answer = co_await std::move(reading);
    if (!answer) co_return;  // nobody listens any more, or the run stopped
    if (!*answer) continue;  // Binance answered with what could not be converted
    if (!tx.try_send(std::move(**answer))) {
      ZT_LOG_WARN(target, "[{}]: Failed to forward position response to downstream receivers: channel closed", name);
      co_return;
    }
  }
}

}  // namespace zt_exchanges::binance::position_requests
