// Waker on top of a one-slot concurrent channel: Asio then handles thread-safety and cancellation for us.
#include "zt_core/sync/detail/waker.hpp"

#include <boost/asio/experimental/concurrent_channel.hpp>

#include "zt_core/runtime.hpp"

namespace zt_core::sync::detail {

struct Waker::Impl {
  asio::experimental::concurrent_channel<void(boost::system::error_code)> channel{runtime().executor(), 1};
};

Waker::Waker() : impl_{std::make_unique<Impl>()} {}
Waker::~Waker() = default;

void Waker::notify() noexcept { impl_->channel.try_send(boost::system::error_code{}); }

void Waker::reset() noexcept {
  impl_->channel.try_receive([](boost::system::error_code) {});
}

asio::awaitable<bool> Waker::wait() {
  auto [ec] = co_await impl_->channel.async_receive(asio::as_tuple(asio::use_awaitable));
  // Mends Asio 1.26 (BOOST_ASIO_VERSION 102600, shipped with Boost 1.81): a receive of its buffered channel
  // cancelled on its own (the loser of a race of operations) leaves the channel unable to keep a notification that
  // comes before the next wait: it takes one only while a receive is waiting. A waiter registers under its
  // channel's lock and waits after, so that notification would be lost and the value it announced would wait for
  // the next. Reset, the channel keeps one again; what a reset drops no waiter needs, since each looks at its
  // channel's state again before it waits.
  if (ec) impl_->channel.reset();
  co_return !ec;
}

}  // namespace zt_core::sync::detail
