// The engine's only way to the market-data service: historical rows over HTTP(S) and the live websocket stream,
// kept alive across disconnections by the persistent subscription.
//
//   DataSourceClient client;                       // interchangeable; holds only time limits
//   auto rows = co_await client.retrieve_historical_candles({"candles-1m-BTC/USDT-bybit|Normalized"}, 500,
//                                                           std::nullopt, key, secret);
//   auto stream = co_await client.subscribe_persist(key, secret, topics);
//   for (;;) if (StreamItem item = co_await stream->next()) handle(item->topic, item->row);
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kestrelia/datasource/client/error.hpp"
#include "kestrelia/datasource/rows.hpp"
#include "zt_core/asio.hpp"
#include "zt_core/error.hpp"
#include "zt_core/sync/mpsc.hpp"
#include "zt_core/utils/time.hpp"

namespace kestrelia::datasource {

// Log target of every record of the client, whatever bracketed tag its text starts with.
inline constexpr std::string_view kLogTarget = "kestrelia::datasource::client";

// The REST base (scheme, host, optional port and path; a trailing "/" is dropped), read on every retrieval; http
// only to a loopback host. Unset or not UTF-8: kDefaultRestfulHost.
inline constexpr std::string_view kRestfulHostVariable = "DATASOURCE_RESTFUL_HOST";
// The stream URL, read by every subscribe_persist; ws only to a loopback host. Unset or not UTF-8: kDefaultWsUrl.
inline constexpr std::string_view kWsUrlVariable = "DATASOURCE_WS_URL";
inline constexpr std::string_view kDefaultRestfulHost = "https://api.data.kestrelia.io";
inline constexpr std::string_view kDefaultWsUrl = "wss://stream.data.kestrelia.io";

inline constexpr std::string_view kCandlesPath = "/historical_candles_normalized";
inline constexpr std::string_view kDataPath = "/historical_data_normalized";
inline constexpr std::string_view kApiKeyHeader = "x-kestrelia-api-key";
inline constexpr std::string_view kApiSecretHeader = "x-kestrelia-api-secret";
// Outgoing messages one connection buffers before a sender waits.
inline constexpr std::size_t kOutgoingQueueCapacity = 100;

// Time limits; tests shorten them.
struct DataSourceConfig {
  // One historical request and its whole reply. Replies of 100 000 rows run to tens of megabytes.
  std::chrono::steady_clock::duration request_timeout = std::chrono::minutes{2};
  // The largest historical reply read. A year of one-minute candles of one topic is about 100 MB, and a reply
  // is parsed into several times its size, so a runaway or hostile service is stopped here.
  std::uint64_t max_reply_bytes = 512 * 1024 * 1024;
  // Opening a stream: name lookup, TCP, TLS, the upgrade and the flush of the subscription.
  std::chrono::steady_clock::duration connect_timeout = std::chrono::seconds{30};
  // A stream that brings no data message for this long is dead and is reconnected, even when it answers the
  // keep-alive ping that goes out at half of it. Only the time a read waits counts, so a consumer's pause between
  // two reads (the runtime's callbacks may take 60 s) does not. Zero turns the check off.
  std::chrono::steady_clock::duration idle_timeout = std::chrono::minutes{3};
  // The largest message the stream accepts; a larger one ends the connection with a Capacity error, which the
  // persistent stream treats like any other lost connection.
  std::size_t max_message_size = zt_core::client::ws::kDefaultMaxMessageSize;
  // A closing handshake (the one after a message above the limit, or ours) that the service has not finished
  // this long after our close frame ends with the connection closed under it: a service that keeps writing and
  // never answers would otherwise hold the stream until the idle limit.
  std::chrono::steady_clock::duration close_timeout = std::chrono::seconds{5};
  // The wait after the first failed reconnection attempt; it doubles after each further failure up to the cap.
  std::chrono::steady_clock::duration first_reconnect_delay = std::chrono::seconds{1};
  std::chrono::steady_clock::duration max_reconnect_delay = std::chrono::seconds{60};
  // Where a live stream's connection reads and writes: by default a strand of the I/O threads of its own. A
  // consumer that always takes the stream's messages on one strand names it here, so that a message reaches
  // it on the thread that read it instead of waking another. Named as a strand, it is also where the consumer
  // must call next(): the stream then reads in that call, with no reader task or channel in between.
  std::optional<zt_core::Executor> stream_executor;
};

// A websocket message, as queued for a connection's sender or built by create_subscription_message.
struct WsMessage {
  enum class Kind : unsigned char { Text, Binary, Ping, Pong, Close };
  Kind kind = Kind::Text;
  std::string payload;  // for Close: the reason, sent with the normal-closure code

  static WsMessage text(std::string payload) { return {Kind::Text, std::move(payload)}; }
  static WsMessage binary(std::string payload) { return {Kind::Binary, std::move(payload)}; }
  static WsMessage pong(std::string payload = {}) { return {Kind::Pong, std::move(payload)}; }
  bool operator==(const WsMessage&) const = default;
};

// A sending end of one connection's outgoing queue (bounded, kOutgoingQueueCapacity).
using OutgoingSender = zt_core::sync::mpsc::Sender<WsMessage>;

namespace detail {
struct ReceiveState;
}  // namespace detail

// The incoming side of one connection, read at most one message ahead of the consumer (none when the consumer
// reads on the connection's strand itself): while the consumer holds back, nothing more is read (and pings
// wait). One consumer at a time. Dropping the stream stops the connection's tasks and closes the connection.
class ReceiveStream {
 public:
  explicit ReceiveStream(std::unique_ptr<detail::ReceiveState> state);
  ReceiveStream(ReceiveStream&&) noexcept;
  ReceiveStream& operator=(ReceiveStream&&) noexcept;
  ~ReceiveStream();

  // The item of the next data message; nullopt once the connection is over (and on every call after that). A
  // cancelled call leaves the stream as it was, unless the consumer reads on the connection's strand itself: the
  // read it cancels ends the connection.
  [[nodiscard]] asio::awaitable<std::optional<StreamItem>> next();

 private:
  std::unique_ptr<detail::ReceiveState> state_;
};

// What DataSourceClient::websocket_conn opens.
struct WsConnection {
  ReceiveStream stream;
  OutgoingSender sender;  // reaches the service only after the subscription message
};

class DataSourceClient;

// The live stream across connections: when one ends it reconnects by itself (at once, then after waits that
// double from first_reconnect_delay up to max_reconnect_delay) with the same URL and subscription, and yields
// one absent item after each reconnection. It never ends; dropping it drops the connection.
class PersistentStream {
 public:
  PersistentStream(PersistentStream&&) noexcept;
  PersistentStream& operator=(PersistentStream&&) noexcept;
  ~PersistentStream();

  [[nodiscard]] asio::awaitable<StreamItem> next();
  // The connections made after the first so far: a consumer tells a reconnection's absent item by its change.
  [[nodiscard]] std::uint64_t reconnections() const noexcept;

  struct State;

 private:
  friend class DataSourceClient;
  explicit PersistentStream(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

// {"api_key":K,"api_secret":S,"topics":[...]}: members sorted by name, no white space, as one text message.
[[nodiscard]] WsMessage create_subscription_message(std::span<const std::string> topics, std::string_view api_key,
                                                    std::string_view api_secret);

// Carried by the error of a historical retrieval that the service answered with a failed status, so that a
// caller decides on the kind and not on the text whether trying again may help.
struct FailedReply {
  unsigned status = 0;
  // A time-out (408), too early (425), too many requests (429) or a server's failure (5xx) may pass; any other
  // refusal (400 a bad request, 401 a bad key, 403, 404) is the same on every try.
  [[nodiscard]] bool passing() const noexcept {
    return status == 408 || status == 425 || status == 429 || status >= 500;
  }
};

// Holds no connection or credential: every value is interchangeable, and copies are cheap. As with every
// coroutine, what is passed by view (topics, key, secret, url) must live until the call has been awaited.
class DataSourceClient {
 public:
  DataSourceClient() = default;
  explicit DataSourceClient(DataSourceConfig config) : config_{config} {}

  // GET <base>/historical_candles_normalized?topics=<JSON array>&count=<count>[&start=<epoch ms>] with the key
  // and secret headers. Fails with the transport's error, the service's error object (message: its debug form,
  // payload: the DatasourceError) or the JSON reader's error (payload: the json::Error); a failed status that came
  // with no rows wraps either in an error of the same text carrying the FailedReply. A readable body of rows
  // counts whatever its status.
  [[nodiscard]] asio::awaitable<zt_core::Result<RowsByTopic>> retrieve_historical_candles(
      std::span<const std::string> topics, std::uint64_t count, std::optional<zt_core::utils::time::DateTime> start,
      std::string_view api_key, std::string_view api_secret) const;
  // GET <base>/historical_data_normalized?topics=<JSON array>, otherwise as above.
  [[nodiscard]] asio::awaitable<zt_core::Result<RowsByTopic>> retrieve_historical_data(
      std::span<const std::string> topics, std::string_view api_key, std::string_view api_secret) const;

  // Opens one connection (ws or wss), sends `subscription_message` before anything else and starts the
  // connection's sender task. Fails with ConnectFailed or ConnectRejected. `reconnection` counts the connections
  // of one stream after its first, for the log line that tells a reconnection from the first connection.
  [[nodiscard]] asio::awaitable<zt_core::Result<WsConnection, client::Error>> websocket_conn(
      std::string_view url, WsMessage subscription_message, std::uint64_t reconnection = 0) const;

  // Subscribes to `topics` at DATASOURCE_WS_URL (or the default). Only the first connection's failure is
  // returned; later ones are retried inside the stream.
  [[nodiscard]] asio::awaitable<zt_core::Result<PersistentStream, client::Error>> subscribe_persist(
      std::string api_key, std::string api_secret, std::span<const std::string> topics) const;

  [[nodiscard]] const DataSourceConfig& config() const noexcept { return config_; }

 private:
  DataSourceConfig config_;
};

// The base URLs the next call would use: the variable when set and UTF-8, else the default; both pass through
// zt_core::client::endpoint() (KESTRELIA_ENDPOINTS). A value that cannot be such an address (empty, without its
// scheme or host, of another scheme, a REST base with a query) is refused naming the variable and the value; a
// REST base loses its trailing "/", so that the path is joined with one.
[[nodiscard]] zt_core::Result<std::string> restful_host();
[[nodiscard]] zt_core::Result<std::string> ws_url();

}  // namespace kestrelia::datasource
