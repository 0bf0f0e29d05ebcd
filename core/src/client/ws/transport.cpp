// The websocket transport's entry: URL checks, name lookup and TCP connect within the connect budget, then the
// plain or TLS half (transport_plain.cpp, transport_tls.cpp) for the upgrade, reads and writes.
#include "zt_core/client/ws/transport.hpp"

#include <algorithm>

#include <boost/asio/experimental/channel_error.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/url/parse.hpp>

#include "../resolve.hpp"
#include "transport_stream.hpp"
#include "zt_core/client/endpoint.hpp"
#include "zt_core/client/port.hpp"
#include "zt_core/text/debug.hpp"
#include "zt_core/client/rest/connection_lanes.hpp"
#include "zt_core/client/rest/pacer.hpp"
#include "zt_core/log.hpp"
#include "zt_core/runtime.hpp"
#include "zt_core/sync/oneshot.hpp"

namespace zt_core::client::ws {

namespace {

using namespace transport_impl;
using tcp = asio::ip::tcp;

// What the request line may carry of a query as written: visible ASCII but the fragment mark. A space, a control
// or a non-ASCII byte would change the request line, so such a query must arrive percent-encoded.
bool is_sendable_query(std::string_view query) noexcept {
  return std::all_of(query.begin(), query.end(), [](char c) { return c > 0x20 && c < 0x7f && c != '#'; });
}

// Plain ws only reaches a loopback host: what a stream sends first usually carries a key or a signature.
zt_core::Result<WsTarget, WsClientError> parse_target(std::string_view url) {
  // An override that does not read may have been meant for this very host: nothing goes out until it reads.
  if (auto endpoints = client::check_endpoints(); !endpoints)
    return failure(WsClientError::Kind::Url, endpoints.error().message());
  // RFC 3986 leaves "[" and "]" out of a query, yet KuCoin's documented endpoint carries them literally; the
  // query is therefore checked here and sent as written, and only what precedes it goes to the URL parser.
  const std::size_t query_start = url.find('?');
  const std::string_view query = query_start == std::string_view::npos ? std::string_view{} : url.substr(query_start + 1);
  auto parsed = boost::urls::parse_uri(url.substr(0, query_start));
  if (!parsed) return failure(WsClientError::Kind::Url, "the stream URL is not a valid absolute URL");
  if (!is_sendable_query(query))
    return failure(WsClientError::Kind::Url,
                   "the stream URL's query holds a space, a control or non-ASCII character, or a fragment");
  WsTarget out;
  if (parsed->scheme_id() == boost::urls::scheme::wss) {
    out.tls = true;
  } else if (parsed->scheme_id() != boost::urls::scheme::ws) {
    return failure(WsClientError::Kind::Url,
                   fmt::format("unsupported URL scheme \"{}\": only ws and wss", std::string_view{parsed->scheme()}));
  }
  if (parsed->has_fragment()) return failure(WsClientError::Kind::Url, "a stream URL has no fragment");
  if (parsed->has_userinfo()) return failure(WsClientError::Kind::Url, "credentials in the stream URL are not supported");
  switch (parsed->host_type()) {
    case boost::urls::host_type::name:
    case boost::urls::host_type::ipv4: out.host = parsed->host_address(); break;
    case boost::urls::host_type::ipv6: out.host = parsed->host_ipv6_address().to_string(); break;
    default: return failure(WsClientError::Kind::Url, "the stream URL has no usable host");
  }
  if (out.host.empty()) return failure(WsClientError::Kind::Url, "the stream URL has no host");
  const std::uint16_t default_port = out.tls ? 443 : 80;
  out.port = default_port;
  if (const auto written = written_port(parsed->buffer())) {
    const auto port = read_port(*written);
    if (!port)
      return failure(WsClientError::Kind::Url, fmt::format("the stream URL's port {} is no port: {}",
                                                           zt_core::text::debug_str(*written), kPortRule));
    out.port = *port;
  }
  if (!out.tls && !detail::is_loopback_host(out.host))
    return failure(WsClientError::Kind::Url,
                   fmt::format("plain ws is only allowed to a loopback host, not {}; use wss", out.host));
  const std::string host_text = parsed->host_type() == boost::urls::host_type::ipv6 ? "[" + out.host + "]" : out.host;
  out.authority = out.port == default_port ? host_text : fmt::format("{}:{}", host_text, out.port);
  out.target = parsed->encoded_path().empty() ? "/" : std::string{parsed->encoded_path()};
  if (query_start != std::string_view::npos) out.target += "?" + std::string{query};
  return out;
}

std::string duration_text(std::chrono::steady_clock::duration d) {
  const auto ms = std::chrono::round<std::chrono::milliseconds>(d).count();
  return ms % 1000 == 0 ? fmt::format("{}s", ms / 1000) : fmt::format("{}ms", ms);
}

asio::awaitable<OpenResult> open_here(Strand strand, WsTarget target, std::optional<Frame> first_frame,
                                      WsSettings settings, ControlHandler on_control) {
  auto [resolve_ec, endpoints] = co_await detail::resolve(target.host, target.port);
  if (resolve_ec)
    co_return failure(WsClientError::Kind::Io, detail::unresolved(target.host, resolve_ec));
  tcp::socket dialled{strand};
  auto [connect_ec, endpoint] = co_await detail::connect_any(dialled, endpoints);
  if (connect_ec)
    co_return failure(WsClientError::Kind::Io,
                      fmt::format("failed to connect to {}: {}", target.authority,
                                  detail::descriptor_shortage(connect_ec) ? detail::shortage_text(connect_ec)
                                                                          : connect_ec.message()));
  ErrorCode ignored;
  dialled.set_option(tcp::no_delay{true}, ignored);
  LoopSocket socket{std::move(dialled), strand};
  if (!target.tls)
    co_return co_await open_plain(strand, std::move(socket), std::move(target), std::move(settings),
                                  std::move(on_control), std::move(first_frame));
  co_return co_await open_tls(strand, std::move(socket), std::move(target), std::move(settings), std::move(on_control),
                              std::move(first_frame));
}

// Runs open_here against the connect budget on the connection's strand (so the race's branches never run on two
// threads) and hands the outcome over; a transport that nobody takes any more is released here.
asio::awaitable<void> connect_task(Strand strand, WsTarget target, std::optional<Frame> first_frame,
                                   WsSettings settings, ControlHandler on_control,
                                   zt_core::sync::OneshotSender<OpenResult> result) {
  using namespace asio::experimental::awaitable_operators;
  const std::string authority = target.authority;
  OpenResult outcome;
  if (settings.connect_timeout <= std::chrono::steady_clock::duration::zero()) {
    outcome = co_await open_here(strand, std::move(target), std::move(first_frame), settings, std::move(on_control));
  } else {
    asio::steady_timer timer{strand, settings.connect_timeout};
    auto first = co_await (open_here(strand, std::move(target), std::move(first_frame), settings, std::move(on_control)) ||
                           timer.async_wait(use_tuple));
    outcome = first.index() == 0 ? std::get<0>(std::move(first))
                                 : failure(WsClientError::Kind::TimedOut,
                                           fmt::format("connecting to {} timed out after {}", authority,
                                                       duration_text(settings.connect_timeout)));
  }
  auto refused = result.send(std::move(outcome));
  if (!refused && refused.error().value) release(std::move(*refused.error().value));
}

// "at most 450 connections in any 300s from this address", and where the attempt waits in the followers' share of
// them, ", of which followers' streams take 337".
std::string limit_text(std::span<const rest::PaceSlot> slots, const rest::RateLimit& limit) {
  std::string text = fmt::format("at most {} connections in any {} from this address", limit.requests,
                                 duration_text(limit.window));
  if (slots.front().limit.requests < limit.requests)
    text += fmt::format(", of which followers' streams take {}", slots.front().limit.requests);
  return text;
}

WsClientError held_back(std::string_view authority, std::chrono::steady_clock::duration wait,
                        std::span<const rest::PaceSlot> slots, const rest::RateLimit& limit) {
  WsClientError held{WsClientError::Kind::HeldBack,
                     fmt::format("the connection to {} would wait {:.1f}s for its turn: {}", authority,
                                 std::chrono::duration<double>(wait).count(), limit_text(slots, limit))};
  held.wait = wait;
  return held;
}

// The attempt's turn among the connections to its host, which `slots` count in (none: at once) within the venue's
// `limit`. One that has to wait says so once, with how long, and then waits for as long as it takes, or for
// `longest` at most: the venue's limit is what it is, and the owner of the stream stops the wait by cancelling it.
// A follower's stream names the share of the limit that followers fill, which is what it waits for.
asio::awaitable<Result<std::optional<rest::Pacer::Ticket>, WsClientError>> turn_to_connect(
    std::span<const rest::PaceSlot> slots, std::string_view authority, const rest::RateLimit& limit,
    std::optional<std::chrono::steady_clock::duration> longest) {
  rest::Pacer& pacer = rest::Pacer::shared();
  // Taken at once where it fits, so that only an attempt that does wait says it waits, however many dial together.
  if (auto now = pacer.try_admit(slots)) co_return std::optional<rest::Pacer::Ticket>{std::move(*now)};
  const auto wait = pacer.turn_in(slots);
  if (longest && wait > *longest) co_return std::unexpected(held_back(authority, wait, slots, limit));
  if (wait > wait.zero() && log::enabled(log::Level::Warn, kTransportTarget))
    log::emit(log::Record{log::Level::Warn, std::string{kTransportTarget}, {},
                          {{"message", fmt::format("The connection to {} waits {:.1f}s for its turn: {}", authority,
                                                   std::chrono::duration<double>(wait).count(),
                                                   limit_text(slots, limit))}}});
  const CallLimit within = longest ? CallLimit::within(*longest) : CallLimit{};
  auto admitted = co_await pacer.admit(slots, within);
  if (admitted) co_return std::optional<rest::Pacer::Ticket>{std::move(*admitted)};
  // The turn moved past the wait allowed (the connections under way took longer than estimated).
  if (longest && (co_await asio::this_coro::cancellation_state).cancelled() == asio::cancellation_type::none)
    co_return std::unexpected(held_back(authority, pacer.turn_in(slots), slots, limit));
  co_return std::optional<rest::Pacer::Ticket>{};  // the stream's owner stopped it: its connections bear no ban
}

}  // namespace

asio::awaitable<OpenResult> open_websocket(std::string url, WsSettings settings, ControlHandler on_control,
                                           Executor strand, std::optional<Frame> first_frame) {
  auto target = parse_target(url);
  if (!target) co_return std::unexpected(std::move(target.error()));
  // The attempt counts from its turn until its connect has ended, as a request does until its answer.
  const std::vector<rest::PaceSlot> slots =
      settings.connections ? rest::connection_slots(*settings.connections, target->authority, settings.lane)
                           : std::vector<rest::PaceSlot>{};
  std::optional<rest::Pacer::Ticket> ticket;
  if (!slots.empty()) {
    auto turn = co_await turn_to_connect(slots, target->authority, *settings.connections, settings.longest_turn);
    if (!turn) co_return std::unexpected(std::move(turn.error()));
    if (!*turn) co_return failure(WsClientError::Kind::Io, "the connect was cancelled while it waited for its turn");
    ticket = std::move(*turn);
  }
  // The connect runs as a task on the connection's strand and reports through a oneshot. A caller that goes away
  // drops `task`, which cancels the connect.
  auto [result, result_end] = zt_core::sync::oneshot<OpenResult>();
  zt_core::Task task = zt_core::spawn(connect_task(strand, std::move(*target), std::move(first_frame), settings,
                                                   std::move(on_control), std::move(result)),
                                      "ws connect", strand);
  auto outcome = co_await result_end.recv();
  if (!outcome) co_return failure(WsClientError::Kind::Io, "the connect was cancelled");
  co_return std::move(*outcome);
}

void release(std::shared_ptr<WsTransport> transport) {
  if (!transport) return;
  auto executor = transport->executor();
  asio::post(executor, [transport = std::move(transport)]() mutable { transport.reset(); });
}

}  // namespace zt_core::client::ws
