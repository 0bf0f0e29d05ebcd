// The management channel and the one call the system makes. gRPC's synchronous waits (connecting, the unary
// call) run on the client's own threads; each is bounded by a deadline from the configuration, counted from the
// moment it is asked for, and each is waited in short slices that end it at its caller's stop: the call, which sends
// the caller's token, also at the withdrawal or the deadline of the call it is made for (CallLimit), and then it
// sends nothing. A wait that has not found a thread yet is withdrawn at once, and never runs.
#include "management/client.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <future>
#include <mutex>
#include <string_view>
#include <vector>

#include <boost/asio/thread_pool.hpp>
#include <google/protobuf/descriptor.h>
#include <grpcpp/create_channel.h>
#include <grpcpp/generic/generic_stub.h>
#include <grpcpp/security/credentials.h>
#include <grpcpp/support/byte_buffer.h>

#include "management/codec.hpp"
#include "management/protos.hpp"
#include "zt_core/call_limit.hpp"
#include "zt_core/descriptors.hpp"
#include "zt_core/immortal.hpp"
#include "zt_core/runtime.hpp"
#include "zt_core/thread_signals.hpp"
#include "zt_core/sync/oneshot.hpp"
#include "zt_core/text/duration.hpp"

namespace management {

namespace services = zt::management::services;

namespace {

using Clock = std::chrono::system_clock;

std::string_view state_name(grpc_connectivity_state state) {
  switch (state) {
    case GRPC_CHANNEL_IDLE: return "idle";
    case GRPC_CHANNEL_CONNECTING: return "connecting";
    case GRPC_CHANNEL_READY: return "ready";
    case GRPC_CHANNEL_TRANSIENT_FAILURE: return "transient failure";
    case GRPC_CHANNEL_SHUTDOWN: return "shut down";
  }
  return "unknown";
}

// What gRPC may open as it makes a channel, and as it starts again when no channel of the process was left: its
// poller, the descriptors that wake it, the socket. gRPC aborts the process on a poller it cannot have, so a
// channel is made only while these can be had; past the limit it is that one connection's error.
constexpr std::size_t kGrpcDescriptors = 8;
constexpr int kMaxReconnectBackoffMs = 5000;

zt_core::Error status_error(StatusCode code, std::string message) {
  return Status{code, std::move(message)}.to_error();
}

// How long a blocking wait goes before it looks again at whether its caller still wants it: what a stop or a
// withdrawal may wait for at most.
constexpr std::chrono::milliseconds kSlice{50};

// What ends a blocking body's waits before their deadline: its caller stopped waiting (set from the caller's side),
// or the call it serves was withdrawn or ran out of time (that call's limit, as the request began).
struct Cut {
  // Where the body stands: waiting for a thread, on one, or withdrawn by its caller before it had one.
  enum class Turn { Waiting, Running, Withdrawn };

  std::atomic<bool> stopped{false};
  std::atomic<Turn> turn{Turn::Waiting};
  zt_core::CallLimit limit;

  // The thread's side, as it takes the body up: false when the caller withdrew it first.
  bool start() {
    Turn waiting = Turn::Waiting;
    return turn.compare_exchange_strong(waiting, Turn::Running);
  }
  // The caller's side: true when the body never had a thread, and now never runs.
  bool withdraw_unstarted() {
    Turn waiting = Turn::Waiting;
    return turn.compare_exchange_strong(waiting, Turn::Withdrawn);
  }

  // Why the body ends now ("the run stopped"), or nothing while its caller still wants it.
  std::optional<std::string> why() const {
    if (stopped.load()) return "the caller stopped waiting for the management service";
    if (const auto reason = limit.withdrawn()) return std::string{*reason};
    if (limit.expired(zt_core::CallLimit::Clock::now())) return out_of_time();
    return std::nullopt;
  }
  std::string out_of_time() const {
    return "its call's time limit of " +
           zt_core::text::duration_debug(std::chrono::duration_cast<std::chrono::nanoseconds>(limit.span())) +
           " ran out";
  }
  // The error of a body it ended: nothing of the request left, or it was `sent` and its answer is not waited for.
  std::optional<zt_core::Error> error(bool sent = false) const {
    auto reason = why();
    if (!reason) return std::nullopt;
    const StatusCode code = stopped.load() || limit.withdrawn() ? StatusCode::Cancelled : StatusCode::DeadlineExceeded;
    return status_error(code, sent ? "cancelled after it was sent: " + *reason
                                   : "request not sent: " + *reason + " before it left");
  }
  // A wait that the call's own deadline bounded has ended at it (the clocks of the two may be a moment apart).
  zt_core::Error expired_error() const {
    return status_error(StatusCode::DeadlineExceeded, "request not sent: " + out_of_time() + " before it left");
  }
  // The error of a body withdrawn before it had a thread: its caller stopped waiting, its call was withdrawn, or
  // `waited` (its call's limit, brought forward to its own) ran out.
  zt_core::Error unstarted_error(const zt_core::CallLimit& waited) const {
    const auto reason = stopped.load() ? std::optional<std::string_view>{"the caller stopped waiting"}
                                       : limit.withdrawn();
    const std::string why =
        reason ? std::string{*reason}
               : "its call's time limit of " +
                     zt_core::text::duration_debug(std::chrono::duration_cast<std::chrono::nanoseconds>(waited.span())) +
                     " ran out";
    return status_error(reason ? StatusCode::Cancelled : StatusCode::DeadlineExceeded,
                        "request not sent: " + why + " while it waited for one of the management client's " +
                            std::to_string(kBlockingThreads) + " threads");
  }
};

// The client's own threads (kBlockingThreads). Immortal: a body may still run on one as the process exits.
asio::thread_pool& blocking_threads() {
  // Made without the process's signals, as the runtime's threads are: gRPC's own threads, made from these, too.
  static zt_core::Immortal<asio::thread_pool> pool = [] {
    const zt_core::ThreadsTakeNoSignals made_here;
    return zt_core::Immortal<asio::thread_pool>{kBlockingThreads};
  }();
  return *pool;
}

// `deadline`, or the call's own when that comes first.
Clock::time_point no_later_than_the_call(Clock::time_point deadline, const zt_core::CallLimit& limit) {
  if (limit.deadline() == zt_core::CallLimit::Clock::time_point::max()) return deadline;
  const auto left = limit.deadline() - zt_core::CallLimit::Clock::now();
  if (left >= deadline - Clock::now()) return deadline;
  const auto until = std::max(left, zt_core::CallLimit::Clock::duration{});
  return Clock::now() + std::chrono::duration_cast<Clock::duration>(until);
}

// Waits until `channel` is ready (true), its deadline passes or `cut` ends the wait (false), asking it to connect.
bool wait_until_ready(grpc::Channel& channel, Clock::time_point deadline, const Cut& cut) {
  for (auto state = channel.GetState(true); state != GRPC_CHANNEL_READY; state = channel.GetState(true)) {
    const auto now = Clock::now();
    if (now >= deadline || cut.why()) return false;
    (void)channel.WaitForStateChange(state, std::min(deadline, now + kSlice));
  }
  return true;
}

std::string no_descriptors_left() {
  return "the process has no file descriptors left (" + std::string{std::strerror(EMFILE)} + ")";
}

zt_core::Result<std::shared_ptr<grpc::Channel>> connect(const Endpoint& endpoint, std::chrono::milliseconds timeout,
                                                        const Cut& cut) {
  std::shared_ptr<grpc::ChannelCredentials> credentials;
  if (endpoint.secure) {
    if (!endpoint.tls)
      return zt_core::fail("transport error: no trusted certificate for " + endpoint.target + " (" +
                           endpoint.probe_failure + "); a secure address is never connected in clear text");
    grpc::SslCredentialsOptions options;
    options.pem_root_certs = endpoint.tls->root_certificate_pem;
    credentials = grpc::SslCredentials(options);
  } else {
    credentials = grpc::InsecureChannelCredentials();
  }
  grpc::ChannelArguments arguments;
  if (endpoint.tls) arguments.SetSslTargetNameOverride(endpoint.tls->domain_name);
  // A connection of its own, not one shared with the process's other channels: its release closes it.
  arguments.SetInt(GRPC_ARG_USE_LOCAL_SUBCHANNEL_POOL, 1);
  // A channel kept for many calls reconnects after the service's outage within a few seconds of its return, as a
  // channel made for the call would, instead of after gRPC's default back-off of up to two minutes.
  arguments.SetInt(GRPC_ARG_MAX_RECONNECT_BACKOFF_MS, kMaxReconnectBackoffMs);
  auto channel = grpc::CreateCustomChannel(endpoint.target, credentials, arguments);
  if (!channel) return zt_core::fail("transport error: cannot create a channel to " + endpoint.target);
  if (!wait_until_ready(*channel, Clock::now() + timeout, cut)) {
    if (auto cut_off = cut.error()) return std::unexpected(std::move(*cut_off));
    return zt_core::fail("transport error: cannot connect to " + endpoint.target + " within " +
                         std::to_string(timeout.count()) + " ms (channel " +
                         std::string{state_name(channel->GetState(false))} + ")");
  }
  return channel;
}

// The endpoint of `address` (a certificate probe for https) and a channel connected to it; the blocking body of
// every connection. Nothing is tried without the descriptors it takes.
zt_core::Result<std::shared_ptr<grpc::Channel>> open_channel(const std::string& address,
                                                             const ManagementConfig& config, const Cut& cut) {
  if (!zt_core::descriptors_spare(kGrpcDescriptors))
    return zt_core::fail("transport error: cannot connect to " + address + ": " + no_descriptors_left());
  auto endpoint = construct_endpoint(address, config.endpoint);
  if (!endpoint) return std::unexpected(endpoint.error());
  if (auto cut_off = cut.error()) return std::unexpected(std::move(*cut_off));
  return connect(*endpoint, config.connect_timeout, cut);
}

// gRPC aborts the process on metadata it cannot send, so whatever an interceptor set is checked first.
bool is_sendable(const std::pair<std::string, std::string>& entry) {
  const auto& [key, value] = entry;
  if (key.empty()) return false;
  for (char c : key) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '.';
    if (!ok) return false;
  }
  if (key.ends_with("-bin")) return true;
  for (char c : value) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte > 0x7E) return false;
  }
  return true;
}

std::string to_bytes(const grpc::ByteBuffer& buffer) {
  std::vector<grpc::Slice> slices;
  std::string bytes;
  if (!buffer.Dump(&slices).ok()) return bytes;
  for (const auto& slice : slices) bytes.append(reinterpret_cast<const char*>(slice.begin()), slice.size());
  return bytes;
}

// The blocking body of a unary call: readiness, interceptor, the exchange, then the checked decode. Nothing is sent
// once `cut` ends the call: it is asked just before the request leaves, and the call's limit claims the request
// then; a call on the wire when `cut` comes is cancelled, and the body ends once gRPC has let it go.
template <class Response>
zt_core::Result<Response> unary_call(const std::shared_ptr<grpc::Channel>& channel,
                                     const RequestInterceptor& interceptor, const std::string& path,
                                     const google::protobuf::Message& request, Clock::time_point own_deadline,
                                     const Cut& cut) {
  const auto deadline = no_later_than_the_call(own_deadline, cut.limit);
  if (!wait_until_ready(*channel, deadline, cut)) {
    if (auto cut_off = cut.error()) return std::unexpected(std::move(*cut_off));
    if (deadline < own_deadline) return std::unexpected(cut.expired_error());
    return std::unexpected(status_error(StatusCode::Unavailable,
                                        "Service was not ready: channel " +
                                            std::string{state_name(channel->GetState(false))}));
  }
  auto outgoing = interceptor(OutgoingRequest{});
  if (!outgoing) return std::unexpected(outgoing.error().to_error());
  for (const auto& entry : outgoing->metadata())
    if (!is_sendable(entry)) return std::unexpected(status_error(StatusCode::Internal, "Failed to parse metadata"));

  grpc::ClientContext context;
  context.set_deadline(deadline);
  for (const auto& [key, value] : outgoing->metadata()) context.AddMetadata(key, value);
  const std::string request_bytes = request.SerializeAsString();
  grpc::Slice slice{request_bytes};
  grpc::ByteBuffer request_buffer{&slice, 1};
  grpc::ByteBuffer response_buffer;
  std::promise<grpc::Status> done;
  auto answered = done.get_future();
  grpc::GenericStub stub{channel};
  // The caller is asked last, just before the request leaves: the call's limit claims it then, or refuses it.
  if (auto cut_off = cut.error()) return std::unexpected(std::move(*cut_off));
  if (!cut.limit.begin_send())
    return std::unexpected(cut.error().value_or(status_error(StatusCode::Cancelled, "request not sent: withdrawn")));
  stub.UnaryCall(&context, path, grpc::StubOptions{}, &request_buffer, &response_buffer,
                 [&done](grpc::Status status) { done.set_value(std::move(status)); });
  bool cancelled = false;
  while (answered.wait_for(kSlice) != std::future_status::ready)
    if (!cancelled && cut.why()) {
      cancelled = true;
      context.TryCancel();
    }
  const grpc::Status status = answered.get();
  if (!status.ok()) {
    if (cancelled) return std::unexpected(cut.error(true).value());
    return std::unexpected(status_error(static_cast<StatusCode>(status.error_code()), status.error_message()));
  }

  auto response = decode_as<Response>(to_bytes(response_buffer));
  if (!response) return std::unexpected(status_error(StatusCode::Internal, response.error().to_string()));
  return std::move(*response);
}

// "/<package>.<service>/<method>", from the schema the messages were generated from.
std::string method_path(std::string_view service_name, std::string_view method_name) {
  const auto* file = services::GetSecretsByUserRequest::descriptor()->file();
  const auto* service = file->FindServiceByName(std::string{service_name});
  const auto* method = service != nullptr ? service->FindMethodByName(std::string{method_name}) : nullptr;
  return method == nullptr ? std::string{} : "/" + service->full_name() + "/" + method->name();
}

// Runs the blocking `fn(cut)` on the client's own threads, under `limit` (the call it serves) brought forward to
// `own` (its own time limit from now, the wait for a thread included). While `fn` waits for a thread, its caller's
// stop, the call's withdrawal or that limit withdraws it at once, and it never runs. Once it runs, a cancelled
// caller (a program stopped by Ctrl-C, a follower deleted while it was being created) sets the cut, which ends
// every wait of `fn` within a slice: gRPC's own waits cannot be interrupted, and a silent service would hold them
// up to their deadline (10 s to connect, 30 s for the call). With `Waited::ToItsEnd` the caller then waits for `fn`
// to end, so that nothing of it is left once the caller has gone (a call that would send the caller's token); else
// it goes at once, and the thread finishes `fn` alone and drops its result (the opening of a channel, which sends
// nothing of the caller's, and whose certificate probe no cut ends). `fn` holds nothing of the caller's; it is gone
// before a caller still waiting resumes, as with run_blocking.
enum class Waited { ToItsEnd, UntilCancelled };

template <class Fn>
asio::awaitable<std::invoke_result_t<Fn&, const Cut&>> run_blocking_until_cut(Fn fn, Waited waited,
                                                                              zt_core::CallLimit limit,
                                                                              std::chrono::milliseconds own) {
  using Outcome = std::invoke_result_t<Fn&, const Cut&>;
  const zt_core::CallLimit bound = limit.sooner(zt_core::CallLimit::Clock::now() + own, own);
  auto cut = std::make_shared<Cut>();
  cut->limit = std::move(limit);
  auto [sender, receiver] = zt_core::sync::oneshot<Outcome>();
  asio::post(blocking_threads(),
             [work = std::make_unique<Fn>(std::move(fn)), cut, sender = std::move(sender)]() mutable {
               if (!cut->start()) return;
               Outcome outcome = (*work)(*cut);
               work.reset();
               (void)sender.send(std::move(outcome));
             });
  std::optional<Outcome> outcome;
  auto receiving = [&]() -> asio::awaitable<bool> {
    auto received = co_await receiver.recv();
    if (received) outcome.emplace(std::move(*received));
    co_return received.has_value();
  };
  // Named, not a temporary of the co_await expression: GCC 12 would destroy such a temporary twice.
  auto within_bound = bound.within_limit(receiving());
  if (co_await std::move(within_bound)) co_return std::move(*outcome);
  const asio::cancellation_state state = co_await asio::this_coro::cancellation_state;
  const bool stopped = state.cancelled() != asio::cancellation_type::none;
  if (stopped) cut->stopped.store(true);
  if (cut->withdraw_unstarted()) co_return std::unexpected(cut->unstarted_error(bound));
  if (!stopped) {
    // It runs under the same limits, and ends at them by itself.
    auto received = co_await receiver.recv();
    if (received) co_return std::move(*received);
    cut->stopped.store(true);
  }
  if (waited == Waited::ToItsEnd) {
    // Its own end, within a slice, past the caller's cancellation: recv() hears none of it from now on.
    co_await asio::this_coro::reset_cancellation_state([](asio::cancellation_type) {
      return asio::cancellation_type::none;
    });
    (void)co_await receiver.recv();
  }
  co_return std::unexpected(
      status_error(StatusCode::Cancelled, "the caller stopped waiting for the management service"));
}

}  // namespace

SecretServiceClient::SecretServiceClient(std::shared_ptr<grpc::Channel> channel, RequestInterceptor interceptor,
                                         std::chrono::milliseconds call_timeout)
    : channel_{std::move(channel)}, interceptor_{std::move(interceptor)}, call_timeout_{call_timeout} {}

asio::awaitable<zt_core::Result<services::GetSecretsByUserResponse>> SecretServiceClient::get_secrets_by_user(
    services::GetSecretsByUserRequest request) const {
  static const std::string kPath = method_path("SecretService", "GetSecretsByUser");
  // The call it serves, as the request begins: a follower's creation, withdrawn when it is deleted.
  zt_core::CallLimit limit = zt_core::CallLimit::current();
  limit.take_up();
  // Named, not a temporary of the co_await expression: GCC 12 would destroy such a temporary twice.
  auto call = [channel = channel_, interceptor = interceptor_, request = std::move(request),
               own_deadline = Clock::now() + call_timeout_](const Cut& cut) {
    return unary_call<services::GetSecretsByUserResponse>(channel, interceptor, kPath, request, own_deadline, cut);
  };
  co_return co_await run_blocking_until_cut(std::move(call), Waited::ToItsEnd, std::move(limit), call_timeout_);
}

Management::Management(std::shared_ptr<grpc::Channel> channel, RequestInterceptor interceptor,
                       const ManagementConfig& config)
    : channel_{channel}, secret_service_{std::move(channel), std::move(interceptor), config.call_timeout} {}

asio::awaitable<zt_core::Result<Management>> Management::with_interceptor(std::string address,
                                                                         RequestInterceptor interceptor,
                                                                         ManagementConfig config) {
  auto open = [address = std::move(address), config](const Cut& cut) { return open_channel(address, config, cut); };
  auto channel = co_await run_blocking_until_cut(std::move(open), Waited::UntilCancelled,
                                                 zt_core::CallLimit::current(), config.connect_timeout);
  if (!channel) co_return std::unexpected(channel.error());
  co_return Management{std::move(*channel), std::move(interceptor), config};
}

struct ManagementChannel::Kept {
  std::mutex mutex;
  std::string address;                     // guarded by mutex
  std::shared_ptr<grpc::Channel> channel;  // guarded by mutex; none until one connected
};

ManagementChannel::ManagementChannel(ManagementConfig config)
    : config_{std::move(config)}, kept_{std::make_shared<Kept>()} {}

asio::awaitable<zt_core::Result<Management>> ManagementChannel::with_interceptor(
    std::string address, RequestInterceptor interceptor) const {
  // A kept channel is taken here: it needs no thread, and so no turn behind other callers' calls.
  {
    std::lock_guard lock{kept_->mutex};
    if (kept_->channel && kept_->address == address)
      co_return Management{kept_->channel, std::move(interceptor), config_};
  }
  // Connected outside the lock: callers that meet no channel each connect one, and the first kept serves them all,
  // so that none waits behind another's connection to a silent service.
  auto open = [kept = kept_, address = std::move(address), config = config_](const Cut& cut) {
    using Outcome = zt_core::Result<std::shared_ptr<grpc::Channel>>;
    {
      std::lock_guard lock{kept->mutex};
      if (kept->channel && kept->address == address) return Outcome{kept->channel};
    }
    auto channel = open_channel(address, config, cut);
    if (!channel) return channel;
    std::lock_guard lock{kept->mutex};
    if (kept->channel && kept->address == address) return Outcome{kept->channel};
    kept->address = address;
    kept->channel = *channel;
    return channel;
  };
  auto channel = co_await run_blocking_until_cut(std::move(open), Waited::UntilCancelled,
                                                 zt_core::CallLimit::current(), config_.connect_timeout);
  if (!channel) co_return std::unexpected(channel.error());
  co_return Management{std::move(*channel), std::move(interceptor), config_};
}

}  // namespace management
