// Hooks and helpers shared by the REST framework tests: a signer that shows what it signed, a scripted error
// hook, and a capture of the REST log targets.
#pragma once

#include <atomic>
#include <functional>
#include <regex>
#include <stdexcept>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "zt_core/client/error_handler.hpp"
#include "zt_core/client/rest/exchange_client.hpp"
#include "zt_core/client/uri.hpp"
#include "zt_core/log.hpp"
#include "zt_core/runtime.hpp"

namespace rest_test {

using namespace zt_core::client::rest::exchange_client;
using zt_core::Result;
using zt_core::client::Uri;
using zt_core::client::rest::headers::RequestBuilder;
using zt_core::domain::exchanges::common::ExchangeErrorKind;
using zt_core::domain::exchanges::entities::Exchange;

// Puts "<METHOD>|<query>|<body>" of what the client will send into "x-signed", so the fake can recompute it
// from what arrived; numbers each call in "x-attempt"; copies a "Referer" extra entry into a header.
class EchoSigner final : public HeadersBuilder {
 public:
  explicit EchoSigner(std::string api_key = "api-key", std::string hmac_key = "hmac-key",
                      std::function<void(int)> on_call = {})
      : api_key_{std::move(api_key)}, hmac_key_{std::move(hmac_key)}, on_call_{std::move(on_call)} {}

  Result<void> add_headers(RequestBuilder& request, const std::optional<ExtraHeaders>& extra) const override {
    const int call = ++calls_;
    if (on_call_) on_call_(call);
    request.header("x-api-key", api_key_);
    request.header("x-signed", fmt::format("{}|{}|{}", request.method(), request.query(), request.body()));
    request.header("x-attempt", std::to_string(call));
    if (extra) {
      if (const auto it = extra->find("Referer"); it != extra->end()) {
        if (!it->second.is_string()) return zt_core::fail("the \"Referer\" entry is not a JSON string");
        request.header("Referer", it->second.as_string());
      }
    }
    return {};
  }
  std::string_view debug_name() const noexcept override { return "EchoSigner"; }
  std::string_view account() const noexcept override { return api_key_; }
  int calls() const { return calls_; }

 private:
  std::string api_key_;
  std::string hmac_key_;  // never used: only here to show that debug texts do not reach it
  std::function<void(int)> on_call_;
  mutable std::atomic<int> calls_{0};
};

// As long as Binance's three days, so that no test's told wait is cut; no status refusal of its own.
inline constexpr zt_core::client::error_handler::VenueRules kScriptedVenue{.venue = "Scripted",
                                                                           .longest_wait = std::chrono::days{3}};

// The exchange hook: success unless `decide` says otherwise, by the venue rules `rules`; counts its calls.
class ScriptedHook final : public zt_core::client::error_handler::ErrorHandler {
 public:
  using Verdict = zt_core::client::error_handler::Verdict;
  using Decide = std::function<Verdict(const RestResponse&)>;
  explicit ScriptedHook(Decide decide = {},
                        const zt_core::client::error_handler::VenueRules& rules = kScriptedVenue)
      : decide_{std::move(decide)}, rules_{&rules} {}
  Verdict check_error(const RestResponse& response) const override {
    ++calls_;
    return decide_ ? decide_(response) : Verdict::success();
  }
  const zt_core::client::error_handler::VenueRules& rules() const noexcept override { return *rules_; }
  int calls() const { return calls_; }

 private:
  Decide decide_;
  const zt_core::client::error_handler::VenueRules* rules_;
  mutable std::atomic<int> calls_{0};
};

inline Uri must_parse(const std::string& text) {
  auto uri = Uri::parse(text);
  if (!uri) throw std::runtime_error("bad test URI " + text + ": " + uri.error().message());
  return std::move(*uri);
}

inline constexpr std::string_view kCommonTarget = "zt_core::domain::exchanges::common";

// Every record of the REST framework's two targets.
class RestLogs {
 public:
  RestLogs() : capture_{"zt_core", zt_core::log::Level::Trace} {}
  std::vector<zt_core::log::Record> records() const { return capture_.sink().records(); }
  // Texts of the records of `target` that start with `prefix`, in order.
  std::vector<std::string> texts(std::string_view target, std::string_view prefix = "") const {
    std::vector<std::string> out;
    for (const auto& r : records())
      if (r.target == target && r.text().starts_with(prefix)) out.push_back(r.text());
    return out;
  }
  std::vector<std::string> requests() const { return texts(kCommonTarget, "REQUEST: "); }
  std::vector<std::string> responses() const { return texts(kCommonTarget, "RESPONSE: "); }
  std::vector<std::string> warnings() const { return texts(kExchangeClientTarget); }

 private:
  mutable zt_core::log::ScopedCapture capture_;
};

struct RequestLine {
  std::string request_id;
  std::string start;
};

// The request id and start time of a REQUEST line, checking its fixed parts.
inline RequestLine parse_request_line(const std::string& line, std::string_view operation,
                                      std::string_view account, std::string_view body, std::string_view path) {
  const std::string prefix =
      fmt::format("REQUEST: [{}] on {}, with body: {}, uri: {}, request_id: ", operation, account, body, path);
  static const std::regex kTail{R"(^([0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}) at (\d+)$)"};
  std::smatch match;
  const std::string tail = line.starts_with(prefix) ? line.substr(prefix.size()) : std::string{};
  if (!std::regex_match(tail, match, kTail)) throw std::runtime_error("unexpected REQUEST line: " + line);
  return {match[1], match[2]};
}

inline RestResult run(asio::awaitable<RestResult> call) { return zt_core::block_on(std::move(call)); }

// Waits until `at`: how long a window's span takes to pass has no event to wait on.
inline void wait_until(std::chrono::steady_clock::time_point at) {
  zt_core::block_on([at]() -> asio::awaitable<void> {
    zt_core::SteadyTimer timer{co_await asio::this_coro::executor, at};
    co_await timer.async_wait();
  }());
}

// Brings `pacer` to sweep its windows, as new accounts coming do: a window of its own falls silent, then windows
// of new keys (which count for an hour) are added until their number falls, which only a sweep makes it do. How
// many it added, all still counting; nullopt when no sweep came within 10 s.
inline std::optional<std::size_t> sweep(zt_core::client::rest::Pacer& pacer) {
  using namespace std::chrono_literals;
  using zt_core::client::rest::PaceSlot;
  using Clock = std::chrono::steady_clock;
  static std::atomic<int> sweeps{0};
  const int sweep = ++sweeps;
  return zt_core::block_on([&]() -> asio::awaitable<std::optional<std::size_t>> {
    const std::vector<PaceSlot> probe{{fmt::format("sweep {} probe", sweep), {1, 1ms}}};
    if (!co_await pacer.admit(probe, zt_core::CallLimit::within(1s))) co_return std::nullopt;
    zt_core::SteadyTimer silence{co_await asio::this_coro::executor, Clock::now() + 2ms};
    co_await silence.async_wait();
    const auto deadline = Clock::now() + 10s;
    for (std::size_t added = 1; Clock::now() < deadline; ++added) {
      const std::size_t before = pacer.windows();
      const std::vector<PaceSlot> fresh{{fmt::format("sweep {} key {}", sweep, added), {1, 1h}}};
      if (!co_await pacer.admit(fresh, zt_core::CallLimit::within(1s))) co_return std::nullopt;
      if (pacer.windows() <= before) co_return added;
    }
    co_return std::nullopt;
  }());
}

}  // namespace rest_test
