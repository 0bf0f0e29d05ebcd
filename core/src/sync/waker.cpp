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
  co_return !ec;
}

}  // namespace zt_core::sync::detail
