#include "zt_exchanges/common/unconverted.hpp"

#include <mutex>
#include <set>

#include "zt_core/json/records.hpp"
#include "zt_core/log.hpp"
#include "zt_core/text/excerpt.hpp"

namespace zt_exchanges::common {

struct Unconverted::State {
  std::string log_target;
  std::string what;
  std::mutex mutex;
  std::set<std::string, std::less<>> warned;  // the contracts warned of
};

Unconverted::Unconverted(std::string log_target, std::string what)
    : state_{std::make_shared<State>(std::move(log_target), std::move(what))} {}

void Unconverted::skip(std::string_view contract, const zt_core::Error& error) const {
  {
    std::lock_guard lock{state_->mutex};
    if (!state_->warned.emplace(contract).second) return;
  }
  ZT_LOG_WARN(state_->log_target, "{} of {} left out: {}", state_->what, zt_core::text::excerpt(contract),
              error.message());
}

void Unconverted::skip(const std::vector<zt_core::json::Unread>& unread) const {
  for (const zt_core::json::Unread& record : unread) skip(record.name, zt_core::Error{zt_core::json::describe(record)});
}

}  // namespace zt_exchanges::common
