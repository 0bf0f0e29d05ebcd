// The REST call: assemble and sign each attempt, send under one deadline, re-send only what never left (or a
// GET whose connection dropped), then check the body as UTF-8, log and classify the response.
#include "zt_core/client/rest/exchange_client.hpp"

#include <algorithm>
#include <charconv>
#include <functional>
#include <utility>

#include <fmt/format.h>

#include "zt_core/client/rest/holds.hpp"
#include "zt_core/log.hpp"
#include "zt_core/text/duration.hpp"
#include "zt_core/utils/uuid.hpp"

namespace zt_core::client::rest::exchange_client {

using domain::exchanges::common::ExchangeErrorKind;
using domain::exchanges::common::ExchangeErrorType;
using domain::exchanges::common::unix_nanos_now;

namespace {

using Clock = std::chrono::steady_clock;

// Enough of a body to recognise it in an error text.
constexpr std::size_t kQuotedBodyBytes = 1500;

struct Utf8Error {
  std::size_t valid_up_to = 0;
  std::optional<std::size_t> error_len;  // nullopt: the text ends inside a sequence
};

bool is_continuation(unsigned char b) noexcept { return (b & 0xc0) == 0x80; }

// Strict UTF-8 with the error positions Rust's from_utf8 reports.
std::optional<Utf8Error> check_utf8(std::string_view s) noexcept {
  const auto at = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  std::size_t i = 0;
  while (i < s.size()) {
    const unsigned char b = at(i);
    if (b < 0x80) {
      ++i;
      continue;
    }
    const std::size_t width = b >= 0xc2 && b <= 0xdf ? 2 : b >= 0xe0 && b <= 0xef ? 3 : b >= 0xf0 && b <= 0xf4 ? 4 : 0;
    if (width == 0) return Utf8Error{i, 1};
    if (i + 1 >= s.size()) return Utf8Error{i, std::nullopt};
    const unsigned char b1 = at(i + 1);
    bool second_ok = is_continuation(b1);
    if (width == 3) {
      second_ok = (b == 0xe0 && b1 >= 0xa0 && b1 <= 0xbf) || (b == 0xed && b1 >= 0x80 && b1 <= 0x9f) ||
                  (b != 0xe0 && b != 0xed && is_continuation(b1));
    } else if (width == 4) {
      second_ok = (b == 0xf0 && b1 >= 0x90 && b1 <= 0xbf) || (b == 0xf4 && b1 >= 0x80 && b1 <= 0x8f) ||
                  (b != 0xf0 && b != 0xf4 && is_continuation(b1));
    }
    if (!second_ok) return Utf8Error{i, 1};
    for (std::size_t k = 2; k < width; ++k) {
      if (i + k >= s.size()) return Utf8Error{i, std::nullopt};
      if (!is_continuation(at(i + k))) return Utf8Error{i, k};
    }
    i += width;
  }
  return std::nullopt;
}

// A byte-string literal: printable ASCII as itself, the usual escapes, \xNN for every other byte.
std::string byte_string_debug(std::string_view bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "b\"";
  out.reserve(bytes.size() + 3);
  for (unsigned char c : bytes) {
    switch (c) {
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      case '\\': out += "\\\\"; break;
      case '"': out += "\\\""; break;
      default:
        if (c >= 0x20 && c < 0x7f) {
          out += static_cast<char>(c);
        } else {
          out += "\\x";
          out += kHex[c >> 4];
          out += kHex[c & 0xf];
        }
    }
  }
  out += '"';
  return out;
}

std::string utf8_error_debug(const Utf8Error& e) {
  return fmt::format("Utf8Error {{ valid_up_to: {}, error_len: {} }}", e.valid_up_to,
                     e.error_len ? fmt::format("Some({})", *e.error_len) : std::string{"None"});
}

// The escaped form of at most kQuotedBodyBytes of a body, and how much was left out: a runaway body must not
// grow an error text (escaping alone makes a byte up to four characters).
std::string quoted_body(std::string_view body) {
  if (body.size() <= kQuotedBodyBytes) return byte_string_debug(body);
  return fmt::format("{}... ({} bytes in all)", byte_string_debug(body.substr(0, kQuotedBodyBytes)), body.size());
}

// A request that certainly never left may go again, whatever its method. A GET reads and changes nothing, so
// it also goes again when its connection dropped before the reply: only requests that can change state (an
// order placed twice) are held to "maybe sent". A reply whose body failed is an answer and is not re-asked.
bool may_send_again(HTTPMethod method, const http::TransportError& failure) noexcept {
  if (failure.may_resend()) return true;
  return method == HTTPMethod::GET && failure.kind == http::TransportErrorKind::MaybeSent;
}

void warn(std::string text) {
  log::emit(log::Record{log::Level::Warn, std::string{kExchangeClientTarget}, {}, {{"message", std::move(text)}}});
}

}  // namespace

struct ExchangeClient::Impl {
  http::HttpClient client;
  ExchangeErrorHandler error_handler;
  std::shared_ptr<const HeadersBuilder> headers_builder;
  ExchangeClientConfig config;
  VenuePace pace;
  // Calls hold the Impl: the account's told limits stay until the last call of the client is answered.
  Pacer::Hold account_hold;

  // The account's own limit on the route, where the venue tells it in a header of its answer.
  void read_told_limit(const http::Response& response, std::span<const PaceSlot> slots) const {
    if (pace.limit_header.empty() || slots.empty()) return;
    const auto told = response.headers.get(pace.limit_header);
    if (!told) return;
    std::size_t requests = 0;
    const auto [end, ec] = std::from_chars(told->data(), told->data() + told->size(), requests);
    if (ec == std::errc{} && end == told->data() + told->size()) Pacer::shared().told_limit(slots, requests);
  }

  // Nothing was sent: the call would have waited for the venue's limits past its deadline, which gave it `span`
  // (its caller's time limit, or the request's own).
  static ExchangeError paced_out_error(HTTPMethod method, Clock::duration span) {
    const auto limit = std::chrono::duration_cast<std::chrono::nanoseconds>(span);
    return ExchangeError::make(ExchangeErrorType::rate_limit(std::nullopt),
                               fmt::format("{} not sent: the venue's rate limits held it past its deadline of {}",
                                           method == HTTPMethod::GET ? "Request" : "request",
                                           text::duration_debug(limit)));
  }

  // Nothing was sent: the call's time limit (`span`) had run out before the request left; its caller gave up on it.
  static ExchangeError expired_error(HTTPMethod method, Clock::duration span) {
    const auto limit = std::chrono::duration_cast<std::chrono::nanoseconds>(span);
    return ExchangeError::timeout(fmt::format("{} not sent: its call's time limit of {} ran out before it left",
                                              method == HTTPMethod::GET ? "Request" : "request",
                                              text::duration_debug(limit)));
  }

  // Nothing was sent: the call was withdrawn (`reason`: "its caller gave up") before the request left.
  static ExchangeError withdrawn_error(HTTPMethod method, std::string_view reason) {
    return ExchangeError::of(ExchangeErrorKind::Send, fmt::format("{} not sent: {} before it left",
                                                                  method == HTTPMethod::GET ? "Request" : "request",
                                                                  reason));
  }

  ExchangeError timeout_error(HTTPMethod method) const {
    const auto limit = std::chrono::duration_cast<std::chrono::nanoseconds>(config.request_timeout);
    return ExchangeError::timeout(fmt::format("{} timed out in {}", method == HTTPMethod::GET ? "Request" : "request",
                                              text::duration_debug(limit)));
  }

  // The request of one attempt, signed by the hook, or why it cannot be built (nothing is sent then).
  Result<http::Request, ExchangeError> assemble(HTTPMethod method, const Uri& uri, const std::string& body,
                                                const std::optional<ExtraHeaders>& extra,
                                                std::string_view request_id) const {
    const auto creation_error = [&](std::string_view detail) {
      return std::unexpected(ExchangeError::parsing(
          fmt::format("Error during creation of http {} request {}: {}", method, request_id, detail)));
    };
    headers::RequestBuilder builder{method, uri, body};
    if (headers_builder) {
      if (auto added = headers_builder->add_headers(builder, extra); !added)
        return creation_error(added.error().debug());
    }
    http::Headers fields = std::move(builder).take_headers();
    // Values are never echoed: they hold keys and signatures.
    for (const auto& field : fields) {
      if (!http::is_valid_header_name(field.name))
        return creation_error(fmt::format("the header name \"{}\" is not an HTTP token", field.name));
      if (!http::is_valid_header_value(field.value))
        return creation_error(fmt::format("the value of header \"{}\" holds a control character", field.name));
    }
    fields.add("connection", "keep-alive");
    return http::Request{.method = std::string{common::as_str(method)},
                         .url = uri.text(),
                         .headers = std::move(fields),
                         .body = body,
                         .deadline = std::nullopt};
  }

  RestResult handle_response(Result<http::Response, http::TransportError> outcome, HTTPMethod method,
                             std::string_view operation, const text::LazyText& description, std::int64_t start_ns,
                             std::string_view request_id) const {
    if (!outcome) {
      const auto& failure = outcome.error();
      ExchangeError error;
      if (failure.kind == http::TransportErrorKind::TimedOut)
        error = timeout_error(method);
      // The server answered: the request did not fail to go out, its reply failed to come in.
      else if (failure.kind == http::TransportErrorKind::BodyFailed)
        error = ExchangeError::parsing(fmt::format("Unable to convert response body to bytes, request_id: {}: {}",
                                                   request_id, failure.debug()));
      else
        error = ExchangeError::of(ExchangeErrorKind::Send, fmt::format("Unable to send {} request, request_id: {}: {}",
                                                                       method, request_id, failure.debug()));
      // Only a request that may have reached the venue can have done anything there (a placement that cannot
      // exist is never looked up).
      error.outcome_unknown = !failure.never_left();
      return std::unexpected(std::move(error));
    }
    http::Response& raw = *outcome;
    if (auto bad = check_utf8(raw.body)) {
      return std::unexpected(ExchangeError::parsing(
          fmt::format("Unable to convert response content from utf8: {}, request_id: {}: {}",
                      quoted_body(raw.body), request_id, utf8_error_debug(*bad))));
    }
    RestResponse response{static_cast<std::uint16_t>(raw.status), std::move(raw.body), std::move(raw.headers)};
    error_handler.response_log(operation, response, description, request_id, start_ns);
    if (auto error = error_handler.get_rest_error(response, description, request_id))
      return std::unexpected(std::move(*error));
    return response;
  }
};

namespace {

using Impl = ExchangeClient::Impl;

// What stays the same over the attempts of one call.
struct Call {
  std::shared_ptr<const Impl> impl;
  HTTPMethod method;
  Uri uri;
  std::optional<ExtraHeaders> extra;
  std::string operation;
  text::LazyText description;
  std::int64_t start_ns;
  std::string request_id;
  std::string body_text;
  // The request's own deadline, over every attempt, pause, response head and body.
  Clock::time_point deadline;
  // The call it is a step of (CallLimit::current() as it was made), its deadline no later than the request's own:
  // no wait on its way (the pace, a pause) outlasts it, no attempt starts after it, and its withdrawal ends them
  // at once.
  CallLimit limit;
  // The windows of the venue's limits each attempt counts in, and the keys its refusals hold it by among them.
  std::vector<PaceSlot> pace;
  HoldKeys holds;
};

// A call's outcome, with the line that names the call and the host when its time ran out: the time-out's own
// text ("Request timed out in 10s") names neither, and a caller that reports it knows no more than that.
RestResult finished(const Call& call, RestResult outcome) {
  if (outcome || outcome.error().kind() != ExchangeErrorKind::Timeout ||
      !log::enabled(log::Level::Error, kExchangeClientTarget))
    return outcome;
  const auto limit = std::chrono::duration_cast<std::chrono::nanoseconds>(call.impl->config.request_timeout);
  const auto& uri = call.uri;
  std::string text = fmt::format("REQUEST: [{}] {} {}://{}{} timed out: {} gave no whole answer within {}, "
                                 "request_id: {}",
                                 call.operation, call.method, uri.scheme(), uri.authority(), uri.path_or_root(),
                                 uri.authority(), text::duration_debug(limit), call.request_id);
  log::emit(log::Record{log::Level::Error, std::string{kExchangeClientTarget}, {}, {{"message", std::move(text)}}});
  return outcome;
}

// Why an attempt of `call` was not sent: the venue holds one of the request's keys, the call was withdrawn, its
// deadline had passed, or the venue's limits would have held it past its deadline.
ExchangeError not_sent(const Call& call, const Pacer::Refusal& refusal = {}) {
  if (refusal.ban) return held_error(call.method, *refusal.ban);
  if (const auto reason = call.limit.withdrawn()) return Impl::withdrawn_error(call.method, *reason);
  if (call.limit.expired(Clock::now())) return Impl::expired_error(call.method, call.limit.span());
  return Impl::paced_out_error(call.method, call.limit.span());
}

// What became of a request written: its response, or how its transport failed.
using Sent = Result<http::Response, http::TransportError>;

Result<Sent, ExchangeError> transport(Sent sent) { return Result<Sent, ExchangeError>{std::in_place, std::move(sent)}; }

// What became of an attempt on one connection, and whether its turn made it wait: a connection that waited may have
// been closed by the venue meanwhile. No outcome: its turn did not come while it held the connection. The turn of a
// request that was written on no connection, kept for the place it rejoins: giving it back first would let the one
// behind take it; and so, in a capped pool, the seat of the connection it found closed, which the next one it opens
// takes, ahead of those that asked for one after it.
struct Leaving {
  std::optional<Result<Sent, ExchangeError>> outcome;
  bool waited = false;
  std::optional<Pacer::Ticket> unsent;
  http::KeptSeat seat;
};

// An attempt on its open connection: its turn at the venue's pace (for as long as `ahead` at most: past that it lets
// go of the connection while it waits on), then its signature (a signature's time stamp must not age while the
// attempt waits), then its write, with its REQUEST line as its first byte leaves (`departing`). An ExchangeError: it
// ended before it could leave (held, paced out, withdrawn, not assembled) and sent nothing. The turn counts only once
// the request may have left: wherever the attempt ends before that, its ticket gives the turn back, and the next
// request takes it at once.
asio::awaitable<Leaving> leave(const Call& call, Pacer::Place& place, http::OpenConnection connection,
                               std::function<void()> departing) {
  const Impl& impl = *call.impl;
  auto admitted = co_await place.turn(call.limit, Pacer::Counts::OnceSent, Clock::now() + impl.config.dial_ahead);
  if (!admitted) co_return Leaving{std::unexpected(not_sent(call, admitted.error()))};
  if (!*admitted) co_return Leaving{};
  Pacer::Ticket paced = std::move(**admitted);
  const bool waited = paced.waited();
  auto request = impl.assemble(call.method, call.uri, call.body_text, call.extra, call.request_id);
  if (!request) co_return Leaving{std::unexpected(std::move(request.error())), waited};
  request->deadline = call.deadline;
  // Claimed by the HTTP client as it is written: against a withdrawal, that decides whether it goes.
  request->call = call.limit;
  request->departing = std::move(departing);
  if (call.limit.withdrawn()) co_return Leaving{std::unexpected(not_sent(call)), waited};
  http::KeptSeat seat;
  auto outcome = co_await impl.client.send(std::move(connection), std::move(*request), seat);
  // Any request but one that never left has been answered (or given up on): the venue has counted it by now, if it
  // ever will.
  if (outcome || !outcome.error().never_left()) {
    paced.sent();
    co_return Leaving{transport(std::move(outcome)), waited};
  }
  co_return Leaving{transport(std::move(outcome)), waited, std::move(paced), std::move(seat)};
}

bool closed(const Result<Sent, ExchangeError>& left) noexcept {
  return left && !*left && left->error().kind == http::TransportErrorKind::Closed;
}

// One attempt: its place in line, then its connection once its turn is near, so that no dial or handshake holds a turn
// of the venue's and a burst paced over seconds does not hold a connection for each of its requests meanwhile (one the
// venue holds, or the pace would hold past its deadline, opens none); then what leave() makes of it. A connection held
// for longer than `dial_ahead` without its turn goes back to its pool while the request waits on, in its place: no
// wait holds a connection it does not use yet. A connection found closed before anything was written (the venue
// closes idle ones, and drops them all at times) costs no attempt and no turn: the request is made again at once, on a
// new connection in the closed one's seat (a capped pool's) and in its place, as long as each it is given has waited
// for its turn. One closed straight after it opened is the venue refusing connections: the attempt has failed,
// unsent. Whatever connections it took, an attempt that leaves writes one REQUEST line.
asio::awaitable<Result<Sent, ExchangeError>> attempt(const Call& call) {
  const http::HttpClient& client = call.impl->client;
  Pacer::Place place = Pacer::shared().line_up(call.pace);
  bool told = false;
  const auto departing = [&call, &told] {
    if (std::exchange(told, true)) return;
    call.impl->error_handler.request_log(call.operation, call.request_id, call.start_ns, call.body_text,
                                         call.uri.path_or_root());
  };
  auto reuse = http::Reuse::Pooled;
  http::KeptSeat seat;
  for (bool again = false;;) {
    auto near = co_await place.near(call.limit, call.impl->config.dial_ahead);
    if (!near) co_return std::unexpected(not_sent(call, near.error()));
    place.aside(call.impl->config.dial_ahead);
    auto connection = co_await client.open(call.uri.text(), call.limit, call.deadline, reuse, std::move(seat));
    if (!connection) co_return transport(std::unexpected(std::move(connection.error())));
    auto left = co_await leave(call, place, std::move(*connection), departing);
    if (!left.outcome) continue;
    if (!closed(*left.outcome) || (again && !left.waited)) {
      left.unsent.reset();  // given back as the attempt ends
      co_return std::move(*left.outcome);
    }
    place.rejoin(std::move(left.unsent));
    seat = std::move(left.seat);
    again = true;
    reuse = http::Reuse::Fresh;
  }
}

// The attempts hold the call behind a pointer: a frame holding all of it would be larger than the blocks Asio
// reuses for frames, and every request would take its frame from the heap.
asio::awaitable<RestResult> attempts(std::unique_ptr<const Call> call) {
  const Impl& impl = *call->impl;
  std::uint8_t remaining = std::max<std::uint8_t>(impl.config.max_attempts, 1);
  for (;;) {
    --remaining;
    auto attempted = co_await attempt(*call);
    if (!attempted) co_return finished(*call, std::unexpected(std::move(attempted.error())));
    Sent outcome = std::move(*attempted);
    if (!outcome && outcome.error().never_left()) {
      if (call->limit.withdrawn()) co_return finished(*call, std::unexpected(not_sent(*call)));
      // Its caller's time ran out before it left; its own (a connection that did not open in time) is a time-out.
      if (call->limit.expired(Clock::now()))
        co_return finished(*call, std::unexpected(call->limit.deadline() < call->deadline
                                                      ? not_sent(*call)
                                                      : impl.timeout_error(call->method)));
    }
    if (outcome) impl.read_told_limit(*outcome, call->pace);
    if (outcome || !may_send_again(call->method, outcome.error()) || remaining == 0) {
      auto result = impl.handle_response(std::move(outcome), call->method, call->operation, call->description,
                                         call->start_ns, call->request_id);
      if (!result) hold_back(result.error(), call->holds, call->uri.authority(), call->operation);
      co_return finished(*call, std::move(result));
    }

    // A call whose task was cancelled goes no further: no retry follows, and none is told.
    if ((co_await asio::this_coro::cancellation_state).cancelled() != asio::cancellation_type::none)
      co_return impl.handle_response(std::move(outcome), call->method, call->operation, call->description,
                                     call->start_ns, call->request_id);
    if (log::enabled(log::Level::Warn, kExchangeClientTarget)) {
      warn(fmt::format("REQUEST: [{}] Failed to send request: {}", call->operation, outcome.error().debug()));
      warn(fmt::format("REQUEST: [{}] {} retries remaining", call->operation, remaining));
    }
    const auto resume = std::min(Clock::now() + impl.config.retry_pause, call->limit.deadline());
    if (!co_await call->limit.wait_until(resume))  // withdrawn, or the caller gave up on the call
      co_return impl.handle_response(std::move(outcome), call->method, call->operation, call->description,
                                     call->start_ns, call->request_id);
    if (resume >= call->limit.deadline())
      co_return finished(*call, std::unexpected(impl.timeout_error(call->method)));
  }
}

// Not a coroutine: the call's fixed parts are made here, and its callers await the attempts at once.
asio::awaitable<RestResult> run_call(std::shared_ptr<const Impl> impl, HTTPMethod method, Uri uri,
                                     std::optional<JsonBody> body, std::optional<ExtraHeaders> extra,
                                     std::string operation, text::LazyText description) {
  const std::int64_t start_ns = unix_nanos_now();
  std::string request_id = utils::uuid_text(utils::new_uuid_v4());
  std::string body_text = body && method != HTTPMethod::GET ? std::move(*body).text() : std::string{};
  const auto deadline = Clock::now() + impl->config.request_timeout;
  CallLimit limit = CallLimit::current().sooner(deadline, impl->config.request_timeout);
  limit.take_up();
  const std::string_view account = impl->headers_builder ? impl->headers_builder->account() : std::string_view{};
  auto pace = pace_slots(impl->pace, uri.authority(), account, uri.path_or_root(), impl->config.pace_lane, body_text);
  HoldKeys holds = hold_keys(impl->pace, uri.authority(), account, method, uri.path_or_root());
  add_ban_slots(pace, holds);
  return attempts(std::make_unique<const Call>(Call{.impl = std::move(impl),
                                                    .method = method,
                                                    .uri = std::move(uri),
                                                    .extra = std::move(extra),
                                                    .operation = std::move(operation),
                                                    .description = std::move(description),
                                                    .start_ns = start_ns,
                                                    .request_id = std::move(request_id),
                                                    .body_text = std::move(body_text),
                                                    .deadline = deadline,
                                                    .limit = std::move(limit),
                                                    .pace = std::move(pace),
                                                    .holds = std::move(holds)}));
}

}  // namespace

ExchangeClient::ExchangeClient(ExchangeErrorHandler error_handler, std::shared_ptr<const HeadersBuilder> headers_builder,
                               ExchangeClientConfig config)
    : impl_{std::make_shared<const Impl>(
          Impl{common::create_client(headers_builder ? headers_builder->account() : std::string_view{},
                                     config.pace_lane),
               error_handler, headers_builder, config,
               config.pace.value_or(VenuePace{}),
               Pacer::shared().hold(headers_builder ? headers_builder->account() : std::string_view{})})} {}

asio::awaitable<RestResult> ExchangeClient::send(HTTPMethod method, Uri uri, std::optional<JsonBody> body,
                                                 std::optional<ExtraHeaders> extra, std::string operation,
                                                 text::LazyText description) const {
  return run_call(impl_, method, std::move(uri), std::move(body), std::move(extra), std::move(operation),
                  std::move(description));
}

asio::awaitable<RestResult> ExchangeClient::get(Uri uri, std::optional<ExtraHeaders> extra, std::string operation,
                                                text::LazyText description) const {
  return send(HTTPMethod::GET, std::move(uri), std::nullopt, std::move(extra), std::move(operation),
              std::move(description));
}

asio::awaitable<RestResult> ExchangeClient::post(Uri uri, std::optional<JsonBody> body,
                                                 std::optional<ExtraHeaders> extra, std::string operation,
                                                 text::LazyText description) const {
  return send(HTTPMethod::POST, std::move(uri), std::move(body), std::move(extra), std::move(operation),
              std::move(description));
}

asio::awaitable<RestResult> ExchangeClient::put(Uri uri, std::optional<JsonBody> body,
                                                std::optional<ExtraHeaders> extra, std::string operation,
                                                text::LazyText description) const {
  return send(HTTPMethod::PUT, std::move(uri), std::move(body), std::move(extra), std::move(operation),
              std::move(description));
}

asio::awaitable<RestResult> ExchangeClient::patch(Uri uri, std::optional<JsonBody> body,
                                                  std::optional<ExtraHeaders> extra, std::string operation,
                                                  text::LazyText description) const {
  return send(HTTPMethod::PATCH, std::move(uri), std::move(body), std::move(extra), std::move(operation),
              std::move(description));
}

asio::awaitable<RestResult> ExchangeClient::delete_(Uri uri, std::optional<JsonBody> body,
                                                    std::optional<ExtraHeaders> extra, std::string operation,
                                                    text::LazyText description) const {
  return send(HTTPMethod::DELETE, std::move(uri), std::move(body), std::move(extra), std::move(operation),
              std::move(description));
}

RestResult ExchangeClient::handle_response(Result<http::Response, http::TransportError> outcome, HTTPMethod method,
                                           std::string_view operation, const text::LazyText& description,
                                           std::int64_t start_ns, std::string_view request_id) const {
  return impl_->handle_response(std::move(outcome), method, operation, description, start_ns, request_id);
}

const http::HttpClient& ExchangeClient::client() const noexcept { return impl_->client; }
const ExchangeErrorHandler& ExchangeClient::error_handler() const noexcept { return impl_->error_handler; }
const std::shared_ptr<const HeadersBuilder>& ExchangeClient::headers_builder() const noexcept {
  return impl_->headers_builder;
}
const ExchangeClientConfig& ExchangeClient::config() const noexcept { return impl_->config; }

std::string ExchangeClient::debug() const {
  return fmt::format("ExchangeClient {{ client: HttpClient, error_handler: {}, headers_builder: {} }}",
                     impl_->error_handler.debug(),
                     impl_->headers_builder ? impl_->headers_builder->debug_name() : std::string_view{"None"});
}

}  // namespace zt_core::client::rest::exchange_client
