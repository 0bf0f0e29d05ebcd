// The time-limited data callbacks.
#include "data_callbacks.hpp"

#include <fmt/format.h>

#include "kestrelia/runtime/runtime.hpp"
#include "zt_core/log.hpp"
#include "zt_core/runtime.hpp"

namespace kestrelia::runtime::detail {

asio::awaitable<void> DataCallbacks::limited(std::string_view name, asio::awaitable<std::optional<Result<>>> call) {
  auto finished = co_await std::move(call);
  if (!finished) {
    ZT_LOG_WARN(kLogTarget, "datasource interval callback timed out!");
    co_return;
  }
  if (*finished) co_return;
  // The run stopped while the callback ran: the wait was cancelled, and the callback did not fail.
  if ((co_await asio::this_coro::cancellation_state).cancelled() != asio::cancellation_type::none) co_return;
  // A strategy that fails on every row would otherwise repeat the same line for each of them.
  std::string line = fmt::format("`{}` failed: {}", name, finished->error().message());
  const bool logged_already = finished->error().find_payload<CallbackErrorLogged>() != nullptr;
  if (!logged_already && reported_.insert(line).second)
    ZT_LOG_ERROR(kLogTarget, "{}", line);
  else
    ZT_LOG_DEBUG(kLogTarget, "{}", line);
}

}  // namespace kestrelia::runtime::detail
