// One websocket connection that replaces itself when it is lost, shared by a reading task and a writing task.
// Both tasks, every connection and every reconnection run on the stream's strand, so the state below needs no
// lock: whichever half finds the connection lost drives the reconnection, and the other half waits for it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "zt_core/client/ws/liveness.hpp"
#include "zt_core/client/ws/models.hpp"
#include "zt_core/client/ws/transport.hpp"
#include "zt_core/sync/detail/waker.hpp"
#include "zt_core/utils/backoff.hpp"

namespace zt_core::client::ws::detail {

// What one read of the stream brings.
struct StreamItem {
  enum class Kind : unsigned char {
    Data,   // a text or binary frame
    Error,  // the connection was lost (reported once; the next read reconnects)
    Close,  // the peer's close frame
    End,    // no connection any more: the retries ran out, or the stream was shut down
  };
  Kind kind = Kind::End;
  Frame frame;
  WsClientError error;
  // For Error: the loss was the peer's close frame or a replacement asked for, not a fault.
  bool expected = false;
  // For Data: the number of the connection the frame came on.
  std::uint64_t connection = 0;
};

// The error every write yields once the retries have run out.
inline constexpr std::string_view kExhausted = "Exhausted from retries";

class ReconnectingStream : public std::enable_shared_from_this<ReconnectingStream> {
 public:
  using Strand = asio::strand<Executor>;
  using Establish = std::function<asio::awaitable<Result<std::shared_ptr<WsTransport>, WsClientError>>(Strand)>;

  // `liveness` is touched by each connection's control handler (the caller wires it in `establish`); a read that
  // waits `idle_limit` (zero: no limit) without any frame takes the connection for lost.
  // With `messages_only`, the control handler leaves control frames out of `liveness`, and the idle error says so.
  ReconnectingStream(Strand strand, Establish establish, models::ReconnectOptions options,
                     std::shared_ptr<Liveness> liveness = std::make_shared<Liveness>(),
                     models::Duration idle_limit = models::Duration::zero(), bool messages_only = false);
  ~ReconnectingStream();
  ReconnectingStream(const ReconnectingStream&) = delete;
  ReconnectingStream& operator=(const ReconnectingStream&) = delete;

  // The first connection, before either half runs: one attempt, then (unless the options say not to) one more
  // after each of a fresh series of waits. The last attempt's error when none succeeds.
  [[nodiscard]] asio::awaitable<Result<void, WsClientError>> connect_first();

  // The two halves, each from one task on strand().
  [[nodiscard]] asio::awaitable<StreamItem> read();
  [[nodiscard]] asio::awaitable<Result<void, WsClientError>> write(Frame frame);
  // A frame for connection number `connection` only (they count from 1): false, and nothing written, when that
  // connection has been replaced by the time the frame could go out.
  [[nodiscard]] asio::awaitable<Result<bool, WsClientError>> write_on(std::uint64_t connection, Frame frame);
  // The number of the current connection (0 before the first); a connection action reads it to tag its frames.
  [[nodiscard]] std::uint64_t generation() const noexcept { return generation_; }
  // On the strand (a connection action): the idle limit of the reads from now on.
  void set_idle_limit(models::Duration idle_limit) noexcept { idle_limit_ = idle_limit; }
  // The closing handshake on the current connection; afterwards reads end and writes fail.
  [[nodiscard]] asio::awaitable<Result<void, WsClientError>> close();

  // From any thread: no further attempt, the current connection is aborted, and waiting halves end.
  void shutdown();
  // From any thread: the current connection is dropped and replaced as after a loss, along the same options (for
  // a connection the exchange has made useless while keeping it open). Nothing when no connection is up.
  void replace();
  // On the strand: connection number `connection`, if still the current one, is replaced as by replace(), and
  // counts as never made (the exchange refused what it must carry): the wait before the next attempt grows as
  // after a failed one instead of starting afresh.
  void replace_unsettled(std::uint64_t connection);

  [[nodiscard]] const Strand& strand() const noexcept { return strand_; }

 private:
  enum class State : unsigned char { Connecting, Connected, Reconnecting, Exhausted, Closed };

  asio::awaitable<std::shared_ptr<WsTransport>> current();
  asio::awaitable<void> lost(std::uint64_t generation);
  asio::awaitable<void> keep_reconnecting(bool unsettled);
  asio::awaitable<bool> attempt();
  void finish(State state);
  void wake_waiters();

  Strand strand_;
  Establish establish_;
  models::ReconnectOptions options_;
  std::shared_ptr<Liveness> liveness_;
  models::Duration idle_limit_;
  bool messages_only_ = false;

  // Touched on strand_ only (connect_first runs before the halves exist).
  State state_ = State::Connecting;
  std::shared_ptr<WsTransport> transport_;
  std::uint64_t generation_ = 0;                      // bumped by every new connection
  std::optional<std::uint64_t> reported_loss_;       // a loss read() has reported and not yet acted on
  std::optional<std::uint64_t> replacing_;           // the connection replace() has dropped
  WsClientError last_error_;
  std::chrono::steady_clock::time_point connected_at_;  // of the current (or last) connection
  utils::Backoff backoff_;  // the waits under keep_reconnecting
  bool unsettled_ = false;                              // the current connection was replaced by replace_unsettled
  // Without keep_reconnecting: the waits after such connections, one after the other.
  utils::Backoff unsettled_backoff_;
  std::vector<std::shared_ptr<sync::detail::Waker>> waiting_;  // halves waiting for a reconnection
};

}  // namespace zt_core::client::ws::detail
