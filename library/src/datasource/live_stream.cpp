// The live stream: one connection's receive stream and sender task, and the persistent stream that reconnects.
#include <atomic>
#include <variant>

#include "address.hpp"
#include "kestrelia/datasource/data_source_client.hpp"
#include "kestrelia/datasource/datasource_error.hpp"
#include "text.hpp"
#include "zt_core/client/endpoint.hpp"
#include "zt_core/client/ws/transport.hpp"
#include "zt_core/json/read.hpp"
#include "zt_core/json/writer.hpp"
#include "zt_core/log.hpp"
#include "zt_core/runtime.hpp"
#include "zt_core/serial_executor.hpp"
#include "zt_core/sync/oneshot.hpp"
#include "zt_core/text/excerpt.hpp"
#include "zt_core/utils/backoff.hpp"

namespace kestrelia::datasource {

namespace json = zt_core::json;
namespace ws = zt_core::client::ws;
using zt_core::sync::OneshotReceiver;
using zt_core::sync::OneshotSender;
using Unit = std::monostate;

namespace detail {

// What the control-frame handler shares with the receive stream.
struct ControlState {
  explicit ControlState(OutgoingSender sender) : queue{std::move(sender)} {}
  OutgoingSender queue;  // the receive stream's own sending end of the outgoing queue
  std::atomic<bool> pong_refused{false};
  std::weak_ptr<ws::WsTransport> transport;
};

struct ReceiveState {
  std::shared_ptr<ws::WsTransport> transport;
  // From the reader task; none when the consumer reads on the connection's strand itself.
  std::optional<zt_core::sync::mpsc::Receiver<ws::Incoming>> incoming;
  std::shared_ptr<ControlState> control;
  std::optional<OneshotSender<Unit>> exit;  // tells the sender task to stop
  bool ended = false;

  ~ReceiveState() {
    // Dropping the stream closes the connection: the reader task's read fails and both tasks end.
    if (transport && !ended) transport->abort();
    ws::release(std::move(transport));
  }
};

}  // namespace detail

namespace {

using detail::ControlState;
using detail::ReceiveState;
using ws::ControlKind;
using ws::Incoming;

// Runs inside the reader task's read, on the connection's strand. Beast has answered a ping already (echoing its
// payload); the empty pong queued here also finds out whether the sender task is still there.
ws::ControlHandler control_handler(std::shared_ptr<ControlState> control) {
  return [control = std::move(control)](ControlKind kind, std::string_view) {
    if (kind == ControlKind::Pong) {
      ZT_LOG_DEBUG(kLogTarget, "Received pong frame");
      return;
    }
    if (kind != ControlKind::Ping) return;  // a close frame ends the read, which reports it
    ZT_LOG_DEBUG(kLogTarget, "Received ping");
    if (control->queue.try_send(WsMessage::pong())) {
      ZT_LOG_DEBUG(kLogTarget, "Responded with empty Pong");
    } else if (control->queue.is_closed()) {
      ZT_LOG_ERROR(kLogTarget, "Failed to send message to WebSocket Connection: {}", client::QueueSendError{}.debug());
      control->pong_refused = true;
      if (auto transport = control->transport.lock()) transport->abort();
    } else {
      ZT_LOG_DEBUG(kLogTarget, "Outgoing queue full: the ping is answered by the automatic pong alone");
    }
  };
}

// [topic, row]: exactly two elements, a string and an object of strings.
json::Result<TopicRow> read_data_message(const json::Result<json::Document>& document) {
  if (!document) return std::unexpected(document.error());
  auto pair = json::read_document<std::pair<std::string, RowPtr>>(*document);
  if (!pair) return std::unexpected(std::move(pair.error()));
  return TopicRow{std::move(pair->first), std::move(pair->second)};
}

// A data message that cannot be read is skipped with a warning that names what it could read of it: the topic
// and the first field whose value is no text, or that it is no [topic, row] pair at all, or no JSON.
void warn_unreadable(const json::Result<json::Document>& document, const json::Error& error) {
  using zt_core::text::excerpt;
  if (!document) {
    ZT_LOG_WARN(kLogTarget, "Skipped a message of the data service that is not JSON: {}", error.to_string());
    return;
  }
  const json::Node root = document->root();
  if (root.is_array() && root.size() == 2) {
    json::Node topic;
    json::Node row;
    std::size_t index = 0;
    for (const json::Node element : root.elements()) (index++ == 0 ? topic : row) = element;
    if (topic.is_string() && row.is_object()) {
      for (const json::Node::Member member : row.members()) {
        if (member.value.is_string()) continue;
        ZT_LOG_WARN(kLogTarget, "Skipped a row of {}: its field {} is not a text: {}", excerpt(topic.as_str()),
                    excerpt(member.name()), error.to_string());
        return;
      }
    }
    if (topic.is_string()) {
      ZT_LOG_WARN(kLogTarget, "Skipped a row of {}: {}", excerpt(topic.as_str()), error.to_string());
      return;
    }
  }
  ZT_LOG_WARN(kLogTarget, "Skipped a message of the data service that is no [topic, row] pair: {}", error.to_string());
}

// Each frame is read in place, once per row: the document and what is read from it stay within the call.
StreamItem on_text(const std::string& payload) {
  const auto document = json::Document::parse(std::string_view{payload});
  auto data = read_data_message(document);
  if (data) return std::move(*data);
  // The placeholder carries the service's text, so that whoever ends the run for it can say why.
  if (document)
    if (auto service_error = json::read_document<DatasourceError>(*document))
      return TopicRow{std::string{kInvalidTopic}, Row::make({{kServiceErrorField, service_error->error}})};
  warn_unreadable(document, data.error());
  return std::nullopt;
}

StreamItem on_binary(const std::string& payload) {
  ZT_LOG_DEBUG(kLogTarget, "Received binary: {}", detail::utf8_lossy(payload));
  const auto document = json::Document::parse(std::string_view{payload});
  auto data = read_data_message(document);
  if (data) return std::move(*data);
  warn_unreadable(document, data.error());
  return std::nullopt;
}

void finish(ReceiveState& state, bool signal_exit) {
  state.ended = true;
  if (state.exit && signal_exit) (void)state.exit->send(Unit{});
  state.exit.reset();  // dropped unsent, it stops the sender task just the same
}

static_assert(static_cast<int>(WsMessage::Kind::Close) == static_cast<int>(ws::Frame::Kind::Close));
ws::Frame to_frame(WsMessage message) {
  return ws::Frame{static_cast<ws::Frame::Kind>(message.kind), std::move(message.payload)};
}

asio::awaitable<void> forward(std::shared_ptr<ws::WsTransport> transport,
                              zt_core::sync::mpsc::Receiver<WsMessage>& queue) {
  while (auto message = co_await queue.recv()) {
    ZT_LOG_DEBUG(kLogTarget, "Sending ws msg");
    auto sent = co_await transport->write(to_frame(std::move(*message)));
    if (sent)
      ZT_LOG_DEBUG(kLogTarget, "sent msg");
    else
      ZT_LOG_ERROR(kLogTarget, "Failed to send msg: {}", sent.error().debug());
  }
}

bool is_ending(Incoming::Kind kind) {
  return kind == Incoming::Kind::CloseFrame || kind == Incoming::Kind::Ended || kind == Incoming::Kind::Failed;
}

// Reads on the connection's strand and hands each message over, one ahead of the consumer: while the consumer
// does not take it, nothing more is read (and pings wait). Ends with the connection or with the receive stream.
asio::awaitable<void> run_reader(std::shared_ptr<ws::WsTransport> transport,
                                 zt_core::sync::mpsc::Sender<Incoming> out) {
  for (;;) {
    Incoming incoming = co_await transport->read();
    const bool last = is_ending(incoming.kind);
    if (!co_await out.send(std::move(incoming)) || last) break;
    // The consumer's wake-up is queued by now: give way to it, so that the message is handled before the next
    // read is set up rather than after.
    co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
  }
  ws::release(std::move(transport));
}

asio::awaitable<void> wait_for_exit(OneshotReceiver<Unit>& exit) { (void)co_await exit.recv(); }

// Writes what the queue brings until the receive stream says stop (or goes away).
asio::awaitable<void> run_sender(std::shared_ptr<ws::WsTransport> transport,
                                 zt_core::sync::mpsc::Receiver<WsMessage> queue, OneshotReceiver<Unit> exit) {
  using namespace asio::experimental::awaitable_operators;
  auto first = co_await (wait_for_exit(exit) || forward(transport, queue));
  // The sender's end follows every connection's end, which the receive side has told already: one step of it.
  if (first.index() == 0)
    ZT_LOG_DEBUG(kLogTarget, "Websocket msg forwarder has exited");
  else
    ZT_LOG_ERROR(kLogTarget, "Websocket sender exited unexpectedly");
  ws::release(std::move(transport));
}

}  // namespace

ReceiveStream::ReceiveStream(std::unique_ptr<detail::ReceiveState> state) : state_{std::move(state)} {}
ReceiveStream::ReceiveStream(ReceiveStream&&) noexcept = default;
ReceiveStream& ReceiveStream::operator=(ReceiveStream&&) noexcept = default;
ReceiveStream::~ReceiveStream() = default;

asio::awaitable<std::optional<StreamItem>> ReceiveStream::next() {
  if (!state_ || state_->ended) co_return std::nullopt;
  ReceiveState& state = *state_;
  std::optional<Incoming> received;
  if (state.incoming) {
    received = co_await state.incoming->recv();
  } else {
    // The consumer is on the connection's strand (it named it): the read is its own, with no task or channel
    // between the socket and the candle. Cancelled, the read ends the connection.
    received = co_await state.transport->read();
  }
  const auto cancelled = (co_await asio::this_coro::cancellation_state).cancelled();
  if (!state.incoming && cancelled != asio::cancellation_type::none) {
    finish(state, true);
    co_return std::nullopt;
  }
  if (!received) {
    // A consumer that is being stopped leaves the stream as it is; otherwise the reader task is gone.
    if (cancelled == asio::cancellation_type::none) finish(state, true);
    co_return std::nullopt;
  }
  const Incoming incoming = std::move(*received);
  if (state.control->pong_refused) {
    finish(state, false);
    co_return std::nullopt;
  }
  switch (incoming.kind) {
    case Incoming::Kind::Text: co_return on_text(incoming.payload);
    case Incoming::Kind::Binary: co_return on_binary(incoming.payload);
    case Incoming::Kind::CloseFrame:
      // Named with its code: 1001 (going away) is a server's restart, 1008 a refusal, 4xxx the service's own.
      if (incoming.close_code == 0)
        ZT_LOG_WARN(kLogTarget, "Received close frame without a code");
      else if (incoming.payload.empty())
        ZT_LOG_WARN(kLogTarget, "Received close frame: code {}", incoming.close_code);
      else
        ZT_LOG_WARN(kLogTarget, "Received close frame: code {}, reason {}", incoming.close_code,
                    zt_core::text::excerpt(incoming.payload));
      break;
    case Incoming::Kind::Ended: ZT_LOG_ERROR(kLogTarget, "Connection unexpectedly closed"); break;
    case Incoming::Kind::Failed: ZT_LOG_WARN(kLogTarget, "Connection closed: {}", incoming.error.to_string()); break;
  }
  finish(state, true);
  co_return std::nullopt;
}

namespace {

// The consumer's own strand when it named one, so that its reads and the connection's share it.
zt_core::Executor connection_strand(const std::optional<zt_core::Executor>& named) {
  return zt_core::make_strand(named ? *named : zt_core::runtime().executor());
}

}  // namespace

WsMessage create_subscription_message(std::span<const std::string> topics, std::string_view api_key,
                                      std::string_view api_secret) {
  std::string text;
  json::Writer writer{text};
  writer.begin_object();
  writer.key("api_key");
  writer.string(api_key);
  writer.key("api_secret");
  writer.string(api_secret);
  writer.key("topics");
  writer.begin_array();
  for (const std::string& topic : topics) writer.string(topic);
  writer.end_array();
  writer.end_object();
  return WsMessage::text(std::move(text));
}

zt_core::Result<std::string> ws_url() { return detail::service_address(detail::kStreamAddress); }

asio::awaitable<zt_core::Result<WsConnection, client::Error>> DataSourceClient::websocket_conn(
    std::string_view url, WsMessage subscription_message, std::uint64_t reconnection) const {
  std::string target{url};
  auto [queue, queue_end] = zt_core::sync::mpsc::bounded<WsMessage>(kOutgoingQueueCapacity);
  auto control = std::make_shared<ControlState>(queue);
  // The subscription goes out on the socket itself, before the sender task exists, so nothing queued can
  // overtake it.
  auto transport = co_await ws::open_websocket(
      std::move(target), {config_.connect_timeout, config_.idle_timeout, config_.max_message_size, config_.close_timeout},
      control_handler(control), connection_strand(config_.stream_executor),
      to_frame(std::move(subscription_message)));
  if (!transport) co_return std::unexpected(client::Error{std::move(transport.error())});
  if (reconnection == 0)
    ZT_LOG_INFO(kLogTarget, "Connected to DataSource server successfully");
  else
    ZT_LOG_INFO(kLogTarget, "Connected to DataSource server successfully (reconnection {})", reconnection);
  control->transport = *transport;

  // The tasks run on the connection's strand; they end with the connection or when the stream is dropped. A
  // consumer that named its strand reads there itself; any other gets a reader task.
  auto [exit, exit_end] = zt_core::sync::oneshot<Unit>();
  const auto strand = (*transport)->executor();
  zt_core::spawn(run_sender(*transport, std::move(queue_end), std::move(exit_end)), "datasource ws sender", strand)
      .detach();
  auto state = std::make_unique<ReceiveState>();
  // The connection's strand is the consumer's own exactly when the consumer named a strand.
  const bool consumer_on_strand = config_.stream_executor && *config_.stream_executor == strand;
  if (!consumer_on_strand) {
    auto [incoming, incoming_end] = zt_core::sync::mpsc::bounded<ws::Incoming>(1);
    zt_core::spawn(run_reader(*transport, std::move(incoming)), "datasource ws reader", strand).detach();
    state->incoming.emplace(std::move(incoming_end));
  }
  state->transport = std::move(*transport);
  state->control = std::move(control);
  state->exit.emplace(std::move(exit));
  co_return WsConnection{ReceiveStream{std::move(state)}, std::move(queue)};
}

// ---- the persistent stream --------------------------------------------------------------------------------

struct PersistentStream::State {
  DataSourceClient client;
  std::string url;
  WsMessage subscription;  // built once; every connection sends the same bytes
  std::vector<std::string> topics;
  std::optional<ReceiveStream> current;
  std::optional<OutgoingSender> sender;  // kept with its connection; nothing is sent through it
  zt_core::utils::Backoff schedule;
  std::uint64_t reconnections = 0;  // connections made after the first, for the log
};

PersistentStream::PersistentStream(std::unique_ptr<State> state) : state_{std::move(state)} {}
PersistentStream::PersistentStream(PersistentStream&&) noexcept = default;
PersistentStream& PersistentStream::operator=(PersistentStream&&) noexcept = default;
PersistentStream::~PersistentStream() = default;

std::uint64_t PersistentStream::reconnections() const noexcept { return state_ ? state_->reconnections : 0; }

asio::awaitable<StreamItem> PersistentStream::next() {
  State& state = *state_;
  if (state.current) {
    if (auto item = co_await state.current->next()) co_return std::move(*item);
    if ((co_await asio::this_coro::cancellation_state).cancelled() != asio::cancellation_type::none)
      co_return std::nullopt;
    state.current.reset();
    state.sender.reset();
    ZT_LOG_DEBUG(kLogTarget, "[DataSourceClient] Disconnected, attempting reconnection.");
  }
  // The first attempt is immediate; failures are retried without limit, neither returned nor logged here.
  for (;;) {
    auto connection = co_await state.client.websocket_conn(state.url, state.subscription, state.reconnections + 1);
    if (connection) {
      ++state.reconnections;
      ZT_LOG_DEBUG(kLogTarget, "[DataSourceClient] Successfully reconnected.");
      state.schedule.reset();
      state.current.emplace(std::move(connection->stream));
      state.sender.emplace(std::move(connection->sender));
      co_return std::nullopt;
    }
    if (!co_await zt_core::sleep_for(state.schedule.next())) co_return std::nullopt;
  }
}

asio::awaitable<zt_core::Result<PersistentStream, client::Error>> DataSourceClient::subscribe_persist(
    std::string api_key, std::string api_secret, std::span<const std::string> topics) const {
  std::vector<std::string> subscribed{topics.begin(), topics.end()};
  using zt_core::client::ws::WsClientError;
  auto address = ws_url();
  if (!address)
    co_return std::unexpected(client::Error{WsClientError{WsClientError::Kind::Url, address.error().message()}});
  std::string url = std::move(*address);
  WsMessage subscription = create_subscription_message(subscribed, api_key, api_secret);
  // The first connection is tried once: its failure goes back to the caller, saying where its address came from
  // when that may be the fault (the built-in one unreachable, the variable's refused).
  auto first = co_await websocket_conn(url, subscription);
  if (!first) {
    if (const auto* failed = first.error().get<client::Error::ConnectFailed>()) {
      const auto kind = failed->error.kind;
      const std::string note = detail::address_note(
          detail::kStreamAddress, kind == WsClientError::Kind::Io || kind == WsClientError::Kind::TimedOut,
          kind == WsClientError::Kind::Url);
      if (!note.empty()) {
        WsClientError noted = failed->error;
        noted.message += note;
        co_return std::unexpected(client::Error{client::Error::ConnectFailed{std::move(noted)}});
      }
    }
    co_return std::unexpected(std::move(first.error()));
  }
  auto state = std::unique_ptr<PersistentStream::State>(new PersistentStream::State{
      *this, std::move(url), std::move(subscription), std::move(subscribed), std::move(first->stream),
      std::move(first->sender), zt_core::utils::Backoff{config_.first_reconnect_delay, config_.max_reconnect_delay}});
  co_return PersistentStream{std::move(state)};
}

}  // namespace kestrelia::datasource
