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

void ServerStopCause::set(Error error) {
  std::lock_guard lock{mutex_};
  error_ = std::move(error);
}

std::optional<Error> ServerStopCause::get() const {
  std::lock_guard lock{mutex_};
  return error_;
}

asio::awaitable<void> serve_copy_trading(StopReceiver stop, server::Server server,
                                         std::shared_ptr<ServerStopCause> cause, StopSender, CountedTask) {
  using namespace asio::experimental::awaitable_operators;
  // The stop signal is always looked at first, also when it came before the task ran.
  if (stop.fired()) {
    ZT_LOG_INFO(kLogTarget, "Shutting down server...");
    co_return;
  }
  auto first = co_await (stop.wait() || server.start_server() || server.start_following());
  if (first.index() == 0) {
    ZT_LOG_INFO(kLogTarget, "Shutting down server...");
    co_return;
  }
  const bool serving = first.index() == 1;
  const Result<>& outcome = serving ? std::get<1>(first) : std::get<2>(first);
  // A server that stops (it could not listen, say) ends the run once its update channel closes: an error.
  const auto level = serving && !outcome ? zt_core::log::Level::Error : zt_core::log::Level::Info;
  ZT_LOG(level, kLogTarget, "{}{}", serving ? "Server had been stopped: " : "Following thread had been stopped: ",
         outcome_text(outcome));
  if (!outcome) cause->set(outcome.error());
}

}  // namespace kestrelia::runtime::detail
