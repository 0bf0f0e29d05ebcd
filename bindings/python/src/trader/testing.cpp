// `kestrelia._testing.trader_streams()`, built only with the tests: a Trader subscribed to three streams that
// the test feeds with core records in their JSON forms and closes at will, so that the listen calls can be
// driven where no exchange account offers the stream.
#ifdef KESTRELIA_TEST_HOOKS

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nanobind/nanobind.h>
#include <nanobind/stl/string.h>

#include "bridge/no_constructor.hpp"
#include "trader/trader.hpp"
#include "zt_core/json/read.hpp"

namespace nb = nanobind;

namespace kestrelia::trader::binding {
namespace {

// The text must hold the whole value, so positions and balances arrive as JSON arrays. A parse
// failure becomes a Python ValueError carrying the parser's reason, and as it is thrown before any
// send, a bad record never reaches the stream.
template <class T>
T read_json(const std::string& text) {
  auto value = zt_core::json::from_str<T>(text);
  if (!value) throw nb::value_error(value.error().to_string().c_str());
  return std::move(*value);
}

struct StreamFeeds {
  // An empty optional means the test closed that stream: the close methods reset it, which
  // destroys the sender held here, and later sends are refused with a ValueError.
  std::optional<OrderUpdateSender> orders;
  std::optional<zt_core::sync::mpsc::Sender<std::vector<UnifiedPosition>>> positions;
  std::optional<zt_core::sync::mpsc::Sender<std::vector<UnifiedBalance>>> balances;
};

template <class T>
void feed(std::optional<zt_core::sync::mpsc::Sender<std::vector<T>>>& sender, const std::string& text) {
  // The sender is checked before the text is parsed, so a closed stream is reported as closed even
  // when the text is malformed too. A refused try_send gives the same error.
  if (!sender || !sender->try_send(read_json<std::vector<T>>(text))) throw nb::value_error("the stream is closed");
}

}  // namespace

void define_test_hooks(nb::module_& module) {
  nb::class_<StreamFeeds>(module, "TraderStreams", nb::type_slots(bridge::kNoConstructorSlots))
      .def("send_order_update",
           [](StreamFeeds& self, const std::string& text) {
             if (!self.orders) throw nb::value_error("the stream is closed");
             auto sent = self.orders->send(read_json<UnifiedOrderUpdate>(text));
             // A failed send is answered with 0 instead of an exception; only a closed stream or
             // unreadable text raises here.
             return sent ? *sent : 0;
           })
      .def("send_positions", [](StreamFeeds& self, const std::string& text) { feed(self.positions, text); })
      .def("send_balances", [](StreamFeeds& self, const std::string& text) { feed(self.balances, text); })
      .def("close_orders", [](StreamFeeds& self) { self.orders.reset(); })
      .def("close_positions", [](StreamFeeds& self) { self.positions.reset(); })
      .def("close_balances", [](StreamFeeds& self) { self.balances.reset(); });

  // (Trader, TraderStreams); the order channel keeps `capacity` updates.
  module.def(
      "trader_streams",
      [](std::size_t capacity) {
        auto [order_tx, order_rx] = zt_core::sync::broadcast<UnifiedOrderUpdate>(capacity);
        auto [position_tx, position_rx] = zt_core::sync::mpsc::unbounded<std::vector<UnifiedPosition>>();
        auto [balance_tx, balance_rx] = zt_core::sync::mpsc::unbounded<std::vector<UnifiedBalance>>();
        // Its `trader` pointer stays null, so this object is for the listen calls, which read
        // nothing but the three receiver fields set below.
        PyTrader trader;
        trader.order_update_rx = std::move(order_rx);
        trader.position_update_rx = std::make_shared<Queue<UnifiedPosition>>(std::move(position_rx));
        trader.wallet_update_rx = std::make_shared<Queue<UnifiedBalance>>(std::move(balance_rx));
        StreamFeeds feeds{std::move(order_tx), std::move(position_tx), std::move(balance_tx)};
        return nb::make_tuple(nb::cast(std::move(trader)), nb::cast(std::move(feeds)));
      },
      nb::arg("capacity") = ExchangeTrader::kChannelCapacity);
}

}  // namespace kestrelia::trader::binding

#endif  // KESTRELIA_TEST_HOOKS
