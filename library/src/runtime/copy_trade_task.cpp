// The copy-trade server task of a Live run.
#include "tasks.hpp"
#include "zt_core/log.hpp"
#include "zt_core/text/debug.hpp"

namespace kestrelia::runtime::detail {

namespace {

std::string outcome_text(const Result<>& outcome) {
  return outcome ? std::string{"Ok(())"} : "Err(" + outcome.error().message() + ")";
}

}  // namespace

asio::awaitable<void> serve_copy_trading(StopReceiver stop, server::Server server, CountedTask) {
  using namespace asio::experimental::awaitable_operators;
  // The stop signal is always looked at first, also when it came before the task ran.
  if (stop.fired()) {
    ZT_LOG_INFO(kLogTarget, "Shutting down server...");
    co_return;
  }
  auto first = co_await (stop.wait() || server.start_server() || server.start_following());
  switch (first.index()) {
    case 0:
      ZT_LOG_INFO(kLogTarget, "Shutting down server...");
      break;
    case 1:
      ZT_LOG_INFO(kLogTarget, "Server had been stopped: {}", outcome_text(std::get<1>(first)));
      break;
    default:
      ZT_LOG_INFO(kLogTarget, "Following thread had been stopped: {}", outcome_text(std::get<2>(first)));
      break;
  }
}

}  // namespace kestrelia::runtime::detail
