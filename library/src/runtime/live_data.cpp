// The live data loop: follows the market-data stream and feeds each row to the strategy as it comes.
#include <fmt/format.h>

#include "data_callbacks.hpp"
#include "drivers.hpp"
#include "zt_core/log.hpp"
#include "zt_core/text/debug.hpp"

namespace kestrelia::runtime::detail {

namespace {

constexpr std::string_view kMissingBuffer = "[Runtime] Fatal failure unable to find topic in ringbuffer map {}";

// Topics are worked out once; the stream delivers only the subscribed ones (and the error placeholder).
const TopicInfo& lookup(std::map<std::string, TopicInfo, std::less<>>& known, const std::string& topic) {
  auto entry = known.find(topic);
  if (entry == known.end()) entry = known.emplace(topic, describe_topic(topic)).first;
  return entry->second;
}

// A row the trader refused is warned about, naming its topic, and the run goes on with the next one; only a
// failure to reach the strategy at all ends it.
Result<> unless_refused(const TopicInfo& topic, Result<> updated) {
  if (updated || !updated.error().find_payload<RefusedByStrategy>()) return updated;
  ZT_LOG_WARN(kLogTarget, "[Runtime] The trader refused a row of {}: {}", zt_core::text::debug_str(topic.topic),
              updated.error().message());
  return {};
}

asio::awaitable<Result<>> closed_candle(const Runtime& runtime, const TopicInfo& topic, const DataRow& row,
                                        zt_core::sync::Mutex<RingBuffers>& shared_buffers,
                                        DataCallbacks& callbacks) {
  // Free nearly always: only the initial window's load holds it long, and that ends before rows flow.
  auto buffers = shared_buffers.try_lock();
  if (!buffers) buffers = co_await shared_buffers.lock();
  if (!buffers) co_return fail("cancelled");
  const auto buffer = (*buffers)->find(topic.key);
  if (buffer != (*buffers)->end()) buffer->second.push(row);
  if (auto pending = runtime.strategy_update_unless_served(row, *topic.pair)) {
    Result<> updated = co_await std::move(*pending);
    if (updated = unless_refused(topic, std::move(updated)); !updated) co_return updated;
  }
  if (buffer == (*buffers)->end()) co_return fail("init");
  co_await callbacks.run("on_candle_closed", [&] {
    return runtime.handler().on_candle_closed(runtime.strategy_request_fn(), topic.key, *topic.pair,
                                              callback_rows(topic.key, buffer->second));
  });
  co_return Result<>{};
}

// The map is locked twice, briefly: the callback runs without the lock.
asio::awaitable<Result<>> datasource_row(const Runtime& runtime, const TopicInfo& topic, const DataRow& row,
                                         zt_core::sync::Mutex<RingBuffers>& shared_buffers,
                                         DataCallbacks& callbacks) {
  {
    auto buffers = co_await shared_buffers.lock();
    if (!buffers) co_return fail("cancelled");
    if (const auto buffer = (*buffers)->find(topic.key); buffer != (*buffers)->end()) buffer->second.push(row);
  }
  RowsByTopic rows;
  {
    auto buffers = co_await shared_buffers.lock();
    if (!buffers) co_return fail("cancelled");
    const auto buffer = (*buffers)->find(topic.key);
    if (buffer == (*buffers)->end()) co_return fail(std::string{kMissingBuffer});
    rows = callback_rows(topic.key, buffer->second);
  }
  ZT_LOG_DEBUG(kLogTarget, "Calling on datasource: {}", topic.topic);
  co_await callbacks.run("on_datasource_interval", [&] {
    return runtime.handler().on_datasource_interval(runtime.strategy_request_fn(), topic.key, std::move(rows));
  });
  co_return Result<>{};
}

}  // namespace

asio::awaitable<Result<>> follow_live_data(const Runtime& runtime, std::vector<std::string> topics,
                                           std::string api_key, std::string api_secret, SharedRingBuffers buffers,
                                           datasource::DataSourceClient client) {
  ZT_LOG_INFO(kLogTarget, "[Runtime] Initializing connection to websocket.");
  auto stream = co_await client.subscribe_persist(std::move(api_key), std::move(api_secret), topics);
  if (!stream) co_return std::unexpected(stream.error().into_error());

  std::map<std::string, TopicInfo, std::less<>> known;
  DataCallbacks callbacks{runtime.options().callback_timeout};
  for (;;) {
    datasource::StreamItem item = co_await stream->next();
    if (!item) continue;  // a control frame, an unreadable one, or a reconnection
    ZT_LOG_DEBUG(kLogTarget, "{}", zt_core::text::dbg(item->row));
    // The placeholder of a service error ends the run when no buffer takes it: its text says why.
    if (item->topic == datasource::kInvalidTopic) {
      const auto text = item->row->get(datasource::kServiceErrorField);
      ZT_LOG_ERROR(kLogTarget, "[Runtime] The data service sent an error: {}", text.value_or("(without a text)"));
    }
    const TopicInfo& topic = lookup(known, item->topic);
    const auto confirm = topic.candles ? item->row->get("confirm") : std::nullopt;
    Result<> handled;
    if (!confirm) {
      handled = co_await datasource_row(runtime, topic, item->row, *buffers, callbacks);
    } else if (!topic.pair) {
      handled = std::unexpected(topic.pair.error());
    } else if (*confirm == "false") {
      // A candle still forming only refreshes the trader's market data.
      if (auto pending = runtime.strategy_update_unless_served(item->row, *topic.pair)) {
        handled = co_await std::move(*pending);
        handled = unless_refused(topic, std::move(handled));
      }
    } else {
      handled = co_await closed_candle(runtime, topic, item->row, *buffers, callbacks);
    }
    if (!handled) co_return handled;
  }
}

}  // namespace kestrelia::runtime::detail
