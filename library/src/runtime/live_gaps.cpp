// A live topic's missing candles, asked of the history page by page with retries; see live_gaps.hpp.
#include "live_gaps.hpp"

#include <algorithm>
#include <expected>
#include <limits>
#include <map>
#include <span>

#include <fmt/chrono.h>
#include <fmt/format.h>

#include "drivers.hpp"
#include "kestrelia/datasource/candle.hpp"
#include "zt_core/log.hpp"
#include "zt_core/runtime.hpp"
#include "zt_core/text/debug.hpp"
#include "zt_core/utils/backoff.hpp"

namespace kestrelia::runtime::detail {

namespace live_gaps {

using zt_core::domain::exchanges::entities::Interval;
using zt_core::text::debug_str;
using zt_core::utils::time::DateTime;

DateTime date_time(std::uint64_t ms) {
  return DateTime{std::chrono::milliseconds{
      static_cast<std::int64_t>(std::min<std::uint64_t>(ms, std::numeric_limits<std::int64_t>::max()))}};
}

std::string wait_text(std::chrono::steady_clock::duration wait) {
  return fmt::format("{}", std::chrono::duration_cast<std::chrono::milliseconds>(wait));
}

// One page: the latest `count` candles that closed by `anchor`, tried until one try answers, the tries run out
// or the service refuses in a way no try passes.
asio::awaitable<std::expected<datasource::RowsByTopic, GapFailure>> ask_page(
    const datasource::DataSourceClient& client, const GapRequest& request, std::uint64_t count, std::uint64_t anchor,
    const std::string& api_key, const std::string& api_secret, const GapSettings& settings) {
  const std::span<const std::string> one{&request.topic, 1};
  // Doubled after each failed try; the tries, not a cap, bound the waits.
  zt_core::utils::Backoff backoff{settings.first_retry, std::chrono::steady_clock::duration::max()};
  const unsigned tries = std::max(settings.tries, 1u);
  for (unsigned attempt = 1;; ++attempt) {
    auto reply = co_await client.retrieve_historical_candles(one, count, date_time(anchor), api_key, api_secret);
    if (reply) co_return std::move(*reply);
    if ((co_await asio::this_coro::cancellation_state).cancelled() != asio::cancellation_type::none)
      co_return std::unexpected(GapFailure{"cancelled", attempt, true});
    const auto* status = reply.error().find_payload<datasource::FailedReply>();
    if (status && !status->passing()) co_return std::unexpected(GapFailure{reply.error().message(), attempt, true});
    if (attempt >= tries) co_return std::unexpected(GapFailure{reply.error().message(), attempt, false});
    ZT_LOG_WARN(kLogTarget, "[Runtime] The history did not give the missing candles of {} (try {} of {}): {}; "
                "trying again in {}", debug_str(request.topic), attempt, tries, reply.error().message(),
                wait_text(backoff.peek()));
    if (!co_await zt_core::sleep_for(backoff.next()))
      co_return std::unexpected(GapFailure{"cancelled", attempt, true});
  }
}

}  // namespace live_gaps

std::uint64_t candles_between(live_gaps::Interval interval, std::uint64_t from, std::uint64_t to) noexcept {
  if (to <= from) return 0;
  if (interval != live_gaps::Interval::OneMonth) {
    const auto length = static_cast<std::uint64_t>(interval_milliseconds(interval));
    return (to - from + length - 1) / length;
  }
  std::uint64_t count = 0;
  for (std::uint64_t at = from; at < to; at = candle_close(interval, at)) ++count;
  return count;
}

std::vector<MissingRange> missing_ranges(live_gaps::Interval interval, std::uint64_t from, std::uint64_t to,
                                         const std::vector<std::pair<std::uint64_t, DataRow>>& found) {
  std::vector<MissingRange> ranges;
  std::uint64_t at = from;
  const auto lacking = [&](std::uint64_t until) {
    // The starts from `at` up to before `until`, on the gap's grid.
    if (until <= at) return;
    const std::uint64_t count = candles_between(interval, at, until);
    std::uint64_t last = at;
    if (interval != live_gaps::Interval::OneMonth)
      last = at + (count - 1) * static_cast<std::uint64_t>(interval_milliseconds(interval));
    else
      for (std::uint64_t next = candle_close(interval, last); next < until; next = candle_close(interval, next))
        last = next;
    ranges.push_back({at, last, count});
  };
  for (const auto& [start, row] : found) {
    if (start < at || start >= to) continue;
    lacking(start);
    at = candle_close(interval, start);
  }
  lacking(to);
  return ranges;
}

asio::awaitable<GapFill> fetch_gap(datasource::DataSourceClient client, GapRequest request, std::string api_key,
                                   std::string api_secret, GapSettings settings) {
  using namespace live_gaps;
  GapFill fill{request, {}, std::nullopt};
  std::map<std::uint64_t, DataRow> found;
  std::uint64_t anchor = request.to;
  for (std::uint64_t wanted = candles_between(request.interval, request.from, anchor); wanted > 0;
       wanted = candles_between(request.interval, request.from, anchor)) {
    // One more than missing: a service that reads its anchor as "started by" hands back the candle at it too.
    auto page = co_await ask_page(client, request, wanted + 1, anchor, api_key, api_secret, settings);
    if (!page) {
      fill.failure = std::move(page.error());
      break;
    }
    std::uint64_t oldest = anchor;
    if (const auto rows = page->find(request.topic); rows != page->end()) {
      for (const DataRow& row : rows->second) {
        const auto candle = datasource::read_candle(*row);
        if (!candle) {
          ZT_LOG_WARN(kLogTarget, "[Runtime] Skipped a history row of {}: {}", debug_str(request.topic),
                      candle.error().message());
          continue;
        }
        const auto start = static_cast<std::uint64_t>(candle->start_ms);
        if (start < request.from || start >= anchor || candle_close(request.interval, start) > request.to) continue;
        found.try_emplace(start, row);
        oldest = std::min(oldest, start);
      }
    }
    // A page with nothing older than its anchor: the history has no more of the gap.
    if (oldest >= anchor) break;
    anchor = oldest;
  }
  fill.candles.assign(found.begin(), found.end());
  co_return fill;
}

}  // namespace kestrelia::runtime::detail
