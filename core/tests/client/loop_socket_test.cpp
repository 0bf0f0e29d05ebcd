// The socket that waits where its strand runs: on a queue that watches descriptors (a host loop) and on the
// runtime's reactor alike, reads and writes, the ends of a connection, and what ends a wait early.
#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/asio/write.hpp>

#include "zt_core/client/loop_socket.hpp"
#include "zt_core/runtime.hpp"
#include "zt_testing/watching_queue.hpp"

using namespace std::chrono_literals;
using tcp = asio::ip::tcp;
using zt_core::client::LoopSocket;
using ErrorCode = boost::system::error_code;

namespace {

// The socket under test (on the runtime's context, connected) and its peer, a blocking socket of the test's own.
struct Pair {
  asio::io_context context;
  tcp::socket client{zt_core::runtime().executor()};
  tcp::socket peer{context};

  Pair() {
    tcp::acceptor acceptor{context, {asio::ip::address_v4::loopback(), 0}};
    client.connect(acceptor.local_endpoint());
    acceptor.accept(peer);
  }
};

struct Mode {
  const char* name;
  bool on_watching_queue;  // else: a strand of the runtime's I/O threads
};
constexpr Mode kModes[] = {{"a queue that watches descriptors", true}, {"the runtime's reactor", false}};

struct Setting {
  std::shared_ptr<zt_testing::WatchingQueue> queue = std::make_shared<zt_testing::WatchingQueue>();
  zt_core::Executor strand;

  explicit Setting(const Mode& mode)
      : strand{zt_core::make_strand(mode.on_watching_queue ? zt_core::Executor{zt_core::SerialExecutor{queue}}
                                                           : zt_core::runtime().executor())} {}
  ~Setting() { queue->stop(); }

  // Runs `body` on the strand and returns what it returns, under a deadline.
  template <class T>
  T run(asio::awaitable<T> body) {
    auto done = boost::asio::co_spawn(strand, std::move(body), asio::use_future);
    if (done.wait_for(5s) != std::future_status::ready) throw std::runtime_error("not done within 5 s");
    return done.get();
  }
};

std::string text(const char* data, std::size_t n) { return std::string{data, n}; }

}  // namespace

TEST(LoopSocket, ReadsAndWritesWhereItsStrandRunsUntilThePeerCloses) {
  for (const Mode& mode : kModes) {
    SCOPED_TRACE(mode.name);
    Setting setting{mode};
    Pair pair;
    struct Seen {
      bool watched = false, on_queue_thread = false;
      std::string first, after_wait;
      ErrorCode end;
    };
    const Seen seen = setting.run([&]() -> asio::awaitable<Seen> {
      Seen out;
      LoopSocket socket{std::move(pair.client), setting.strand};
      out.watched = socket.watched_by_queue();
      char buffer[64];
      asio::write(pair.peer, asio::buffer(std::string_view{"hello"}));
      auto [ec, n] = co_await socket.async_read_some(asio::buffer(buffer), zt_core::use_tuple);
      out.first = ec ? ec.message() : text(buffer, n);
      // The peer answers only what it was sent, so this read waits for it.
      auto [write_ec, written] = co_await asio::async_write(socket, asio::buffer(std::string_view{"ping"}),
                                                            zt_core::use_tuple);
      EXPECT_FALSE(write_ec);
      std::thread answer{[&pair] {
        char got[4];
        asio::read(pair.peer, asio::buffer(got));
        asio::write(pair.peer, asio::buffer(std::string_view{"pong"}));
        pair.peer.close();
      }};
      auto [wait_ec, waited] = co_await socket.async_read_some(asio::buffer(buffer), zt_core::use_tuple);
      out.on_queue_thread = setting.queue->on_thread();
      out.after_wait = wait_ec ? wait_ec.message() : text(buffer, waited);
      auto [end_ec, none] = co_await socket.async_read_some(asio::buffer(buffer), zt_core::use_tuple);
      out.end = end_ec;
      answer.join();
      co_return out;
    }());
    EXPECT_EQ(seen.watched, mode.on_watching_queue);
    EXPECT_EQ(seen.on_queue_thread, mode.on_watching_queue);
    EXPECT_EQ(seen.first, "hello");
    EXPECT_EQ(seen.after_wait, "pong");
    EXPECT_EQ(seen.end, asio::error::eof);
  }
}

TEST(LoopSocket, CloseAndCancellationEndAWaitingOperationAndAWriteToAGonePeerFailsQuietly) {
  for (const Mode& mode : kModes) {
    SCOPED_TRACE(mode.name);
    Setting setting{mode};
    Pair pair;
    struct Seen {
      ErrorCode cancelled, after_cancel, closed, write;
      std::string later;
    };
    const Seen seen = setting.run([&]() -> asio::awaitable<Seen> {
      Seen out;
      LoopSocket socket{std::move(pair.client), setting.strand};
      char buffer[64];
      // Nothing arrives: the read waits until the signal ends it, and the socket reads on afterwards.
      asio::cancellation_signal signal;
      std::promise<ErrorCode> cancelled;
      socket.async_read_some(asio::buffer(buffer), asio::bind_cancellation_slot(signal.slot(), [&](ErrorCode ec, std::size_t) {
                               cancelled.set_value(ec);
                             }));
      signal.emit(asio::cancellation_type::terminal);
      auto ended = cancelled.get_future();
      while (ended.wait_for(0s) != std::future_status::ready) co_await asio::post(setting.strand, asio::use_awaitable);
      out.cancelled = ended.get();
      asio::write(pair.peer, asio::buffer(std::string_view{"later"}));
      auto [ec, n] = co_await socket.async_read_some(asio::buffer(buffer), zt_core::use_tuple);
      out.after_cancel = ec;
      out.later = text(buffer, n);
      // A read waiting when the socket closes ends with operation_aborted, after close() returned.
      std::promise<ErrorCode> closed;
      socket.async_read_some(asio::buffer(buffer), [&](ErrorCode e, std::size_t) { closed.set_value(e); });
      socket.close();
      co_await asio::post(setting.strand, asio::use_awaitable);
      co_await asio::post(setting.strand, asio::use_awaitable);
      out.closed = closed.get_future().get();
      co_return out;
    }());
    EXPECT_EQ(seen.cancelled, asio::error::operation_aborted);
    EXPECT_FALSE(seen.after_cancel);
    EXPECT_EQ(seen.later, "later");
    EXPECT_EQ(seen.closed, asio::error::operation_aborted);
  }
  // Writes to a peer that has gone end in an error, not in a SIGPIPE for the process.
  Setting setting{kModes[0]};
  Pair pair;
  pair.peer.close();
  const ErrorCode write = setting.run([&]() -> asio::awaitable<ErrorCode> {
    LoopSocket socket{std::move(pair.client), setting.strand};
    const std::string chunk(64 * 1024, 'x');
    for (int i = 0; i < 64; ++i) {
      auto [ec, n] = co_await asio::async_write(socket, asio::buffer(chunk), zt_core::use_tuple);
      if (ec) co_return ec;
    }
    co_return ErrorCode{};
  }());
  EXPECT_TRUE(write == asio::error::broken_pipe || write == asio::error::connection_reset) << write.message();
}

TEST(LoopSocket, AWaitGoesOnThroughTheReactorWhenTheQueueStopsWatching) {
  Setting setting{kModes[0]};
  Pair pair;
  struct Seen {
    bool watched_before = false, watched_after = true;
    std::string read;
  };
  const Seen seen = setting.run([&]() -> asio::awaitable<Seen> {
    Seen out;
    LoopSocket socket{std::move(pair.client), setting.strand};
    out.watched_before = socket.watched_by_queue();
    char buffer[64];
    std::promise<std::string> read;
    socket.async_read_some(asio::buffer(buffer), [&](ErrorCode ec, std::size_t n) {
      read.set_value(ec ? ec.message() : text(buffer, n));
    });
    // The loop goes away while the read waits; its end reaches the socket two turns of the strand later.
    setting.queue->end_watches();
    co_await asio::post(setting.strand, asio::use_awaitable);
    co_await asio::post(setting.strand, asio::use_awaitable);
    out.watched_after = socket.watched_by_queue();
    asio::write(pair.peer, asio::buffer(std::string_view{"still here"}));
    auto result = read.get_future();
    while (result.wait_for(0s) != std::future_status::ready) co_await asio::post(setting.strand, asio::use_awaitable);
    out.read = result.get();
    co_return out;
  }());
  EXPECT_TRUE(seen.watched_before);
  EXPECT_FALSE(seen.watched_after);
  EXPECT_EQ(seen.read, "still here");
}
