// kestrelia.trader.Trader: one stored exchange credential's account, traded directly. connect() fetches the
// credential from the management service and builds a live trader for it; the order operations return asyncio
// futures of the caller's loop; the subscribe methods open the account's update streams, and each listen call
// returns a future of the next update.
//
//   trader = await Trader.connect(secret_id, token, Exchange.BybitLinear, Environment.Testnet, False)
//   trader.subscribe_order_update()
//   update = await trader.listen_order_update()
#include "trader/trader.hpp"

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <nanobind/nanobind.h>
#include <nanobind/stl/optional.h>
#include <nanobind/stl/string.h>

#include "bridge/blocking.hpp"
#include "bridge/future.hpp"
#include "bridge/py_error.hpp"
#include "kestrelia/trader/management.hpp"
#include "models/argument.hpp"
#include "models/python.hpp"
#include "trader/open_orders.hpp"
#include "zt_core/client/endpoint.hpp"
#include "zt_core/text/debug.hpp"

namespace nb = nanobind;
using namespace nb::literals;

namespace kestrelia::trader::binding {
namespace {

namespace entities = zt_core::domain::exchanges::entities;
using models::argument;

constexpr const char* kUseConnect =
    "call the 'connect' static method to initialise this class, the constructor is not meant to be used.";
constexpr const char* kNoOrderId = "either one of exchange_order_id or client_order_id must be specified";
// These two serve twice in next_list: alone when the stream has ended, and as the start of a
// conversion error, as in "Failed to receive position update: cannot convert the update: ...".
// That is why the position and wallet listen calls give to_future an empty prefix.
const std::string kPositionReceive = "Failed to receive position update";
const std::string kWalletReceive = "Failed to receive wallet update";

// The value Python's enum has no name for fails the awaitable with its reason instead of vanishing.
template <class To, class From>
Result<To> converted(From value) {
  auto result = models::from_core(std::move(value));
  if (!result) return std::unexpected(std::move(result.error()));
  return std::move(*result);
}

// All or nothing: the first value that cannot be converted ends the loop, and the values converted
// so far are dropped with `out`. The list is taken by value and its elements are moved from, so a
// caller that still needs the originals must pass a copy, as next_list does.
template <class To, class From>
Result<std::vector<To>> converted_all(std::vector<From> values) {
  std::vector<To> out;
  out.reserve(values.size());
  for (From& value : values) {
    auto one = converted<To>(std::move(value));
    if (!one) return std::unexpected(std::move(one.error()));
    out.push_back(std::move(*one));
  }
  return out;
}

// None becomes an empty optional, which the request then carries as "no pair given"; it is not an
// error at this level.
std::optional<CurrencyPair> optional_pair(nb::handle symbol) {
  if (symbol.is_none()) return std::nullopt;
  return models::to_core(argument<models::Symbol>(symbol, "symbol"));
}

// ---- connect ---------------------------------------------------------------------------------------------------

asio::awaitable<Result<std::shared_ptr<ExchangeTrader>>> create(std::string secret_id, std::string access_token,
                                                                entities::Exchange exchange,
                                                                entities::Environment environment, bool hedge_mode,
                                                                std::optional<std::string> api_url) {
  // Before the access token goes to the management service, and long before the account's first request.
  if (auto endpoints = zt_core::client::check_endpoints(); !endpoints) co_return std::unexpected(endpoints.error());
  auto fetching = management::fetch_exchange_credential(std::move(secret_id), std::move(access_token), exchange,
                                                        environment, std::move(api_url));
  auto credential = co_await std::move(fetching);
  if (!credential) co_return std::unexpected(std::move(credential.error()));
  // No strategy reads the active-order tick of this trader, so it runs none.
  auto building = ExchangeTrader::for_account(std::move(*credential), hedge_mode);
  auto built = co_await std::move(building);
  if (!built) co_return std::unexpected(std::move(built.error()));
  // The trader is put under shared ownership here because each later call copies the pointer into
  // its own coroutine.
  co_return std::shared_ptr<ExchangeTrader>{std::move(*built)};
}

// Python handles are turned into C++ values before the coroutine is made, so `create` carries no
// Python object while it runs outside this call.
nb::object connect(nb::handle secret_id, nb::handle access_token, nb::handle exchange, nb::handle environment,
                   bool hedge_mode, nb::handle api_url) {
  std::string secret = models::text_argument(secret_id, "secret_id");
  std::string token = models::text_argument(access_token, "access_token");
  std::optional<std::string> url = models::optional_text_argument(api_url, "api_url");
  const auto core_exchange = models::to_core(argument<models::Exchange>(exchange, "exchange"));
  const auto core_environment = models::to_core(argument<models::Environment>(environment, "environment"));
  // No PyTrader exists yet, so this future is started without a `calls` executor. The PyTrader
  // built in the callback makes its own strand through the default member initialiser, and its
  // stream fields stay empty until a subscribe method fills them.
  return bridge::to_future(
      create(std::move(secret), std::move(token), core_exchange, core_environment, hedge_mode, std::move(url)),
      [](std::shared_ptr<ExchangeTrader> trader) { return nb::cast(PyTrader{.trader = std::move(trader)}); },
      "Failed creating a Trader: ", "Trader.connect");
}

// ---- orders ----------------------------------------------------------------------------------------------------

// The live trader's own placement path, so that a placement whose answer is lost is looked up here as in a live
// run: placed, not placed, or failed with OutcomeUnknownError.
asio::awaitable<Result<models::OrderResponse>> send_order(std::shared_ptr<ExchangeTrader> trader,
                                                          OrderRequest request) {
  // The coroutine owns a share of the trader, so a placement already under way keeps it alive even
  // if Python drops the Trader object before the answer comes.
  auto sending = trader->place_as_given(std::move(request));
  auto answer = co_await std::move(sending);
  if (!answer) co_return std::unexpected(std::move(answer.error()));
  // The exchange has already answered at this point. An error from this line concerns the
  // conversion of that answer and does not mean that no order was placed.
  co_return converted<models::OrderResponse>(std::move(*answer));
}

// The live trader's cancel, looked up as a placement is when its answer is lost.
asio::awaitable<Result<models::OrderResponse>> send_cancel(std::shared_ptr<ExchangeTrader> trader,
                                                           CancelOrderRequest request) {
  auto sending = trader->cancel_order(std::move(request));
  auto answer = co_await std::move(sending);
  if (!answer) co_return std::unexpected(std::move(answer.error()));
  co_return converted<models::OrderResponse>(std::move(*answer));
}

// Success carries no value, which is why the callback in cancel_all_orders takes no argument and
// yields None; an error passes through unchanged.
asio::awaitable<Result<>> send_cancel_all(std::shared_ptr<ExchangeTrader> trader, CancelAllOrdersRequest request) {
  auto sending = trader->cancel_all_orders(std::move(request));
  co_return co_await std::move(sending);
}

// The answer reaches Python in two steps: for_python prepares the result inside the coroutine, and
// open_orders_object makes the Python object from it later, in the callback given to to_future.
// open_positions follows the same split.
asio::awaitable<Result<ReadOpenOrders>> open_orders(std::shared_ptr<ExchangeTrader> trader,
                                                    std::optional<CurrencyPair> pair,
                                                    std::optional<ExtraParams> extra_params) {
  auto asking = trader->get_open_orders(std::move(pair), std::move(extra_params));
  auto listed = co_await std::move(asking);
  if (!listed) co_return std::unexpected(std::move(listed.error()));
  co_return for_python(std::move(*listed));
}

asio::awaitable<Result<ReadOpenPositions>> open_positions(std::shared_ptr<ExchangeTrader> trader,
                                                          std::optional<CurrencyPair> pair,
                                                          std::optional<ExtraParams> extra_params) {
  auto asking = trader->get_open_positions(std::move(pair), std::move(extra_params));
  auto positions = co_await std::move(asking);
  if (!positions) co_return std::unexpected(std::move(positions.error()));
  co_return for_python(std::move(*positions));
}

nb::object place_order(const PyTrader& self, nb::handle symbol, nb::handle side, nb::handle order_type,
                       nb::handle time_in_force, double quantity, double price, bool reduce_only, bool post_only,
                       bool hedge_mode, nb::handle client_order_id, nb::handle extra_params) {
  // client_order_id is read first, and the braced initialiser below evaluates its fields in the
  // order written. When several arguments are bad, the earliest in that order is the one reported.
  // Quantity and price are handed on as given, with no check here.
  std::optional<std::string> client_id = models::optional_text_argument(client_order_id, "client_order_id");
  OrderRequest request{
      .currency_pair = models::to_core(argument<models::Symbol>(symbol, "symbol")),
      .side = models::to_core(argument<models::OrderSide>(side, "side")),
      .order_type = models::to_core(argument<models::OrderType>(order_type, "order_type")),
      .time_in_force = models::to_core(argument<models::TimeInForce>(time_in_force, "time_in_force")),
      .quantity = quantity,
      .client_order_id = std::nullopt,
      .price = price,
      .reduce_only = reduce_only,
      .post_only = post_only,
      .hedge_mode = hedge_mode,
      .extra_params = models::optional_text_map_argument(extra_params, "extra_params"),
  };
  if (client_id) request.client_order_id = entities::ClientOrderId{std::move(*client_id)};
  // send_order only creates the coroutine, since an Asio awaitable does not run until it is
  // started. Passing `self.calls` puts its start on this trader's strand, behind the calls made
  // before it.
  return bridge::to_future(self.calls, send_order(self.trader, std::move(request)),
                           [](models::OrderResponse value) { return models::to_python(value); }, "",
                           "Trader.place_order");
}

nb::object cancel_order(const PyTrader& self, nb::handle symbol, nb::handle exchange_order_id_object,
                        nb::handle client_order_id_object, nb::handle extra_params) {
  auto exchange_order_id = models::optional_text_argument(exchange_order_id_object, "exchange_order_id");
  auto client_order_id = models::optional_text_argument(client_order_id_object, "client_order_id");
  // The exchange's own id wins when both are given.
  entities::OrderId order_id;
  // With exchange_order_id "A1" and client_order_id "c-7", the request names "A1" and "c-7" is
  // ignored. With neither, the exception leaves this function before the symbol is read or a
  // future is made. Past this chain `order_id` therefore always holds one of the two kinds.
  if (exchange_order_id)
    order_id = entities::ExchangeOrderId{std::move(*exchange_order_id)};
  else if (client_order_id)
    order_id = entities::ClientOrderId{std::move(*client_order_id)};
  else
    bridge::throw_exception(kNoOrderId);
  CancelOrderRequest request{.currency_pair = optional_pair(symbol),
                             .order_id = std::move(order_id),
                             .extra_params = models::optional_text_map_argument(extra_params, "extra_params")};
  return bridge::to_future(self.calls, send_cancel(self.trader, std::move(request)),
                           [](models::OrderResponse value) { return models::to_python(value); }, "",
                           "Trader.cancel_order");
}

nb::object cancel_all_orders(const PyTrader& self, nb::handle symbol, nb::handle extra_params) {
  // Here the symbol is required: it does not go through optional_pair, so None is not read as
  // "every pair", as a caller used to the optional symbol of the listing calls might expect.
  CancelAllOrdersRequest request{.currency_pair = models::to_core(argument<models::Symbol>(symbol, "symbol")),
                                 .extra_params = models::optional_text_map_argument(extra_params, "extra_params")};
  return bridge::to_future(self.calls, send_cancel_all(self.trader, std::move(request)), [] { return nb::none(); }, "",
                           "Trader.cancel_all_orders");
}

nb::object get_open_orders(const PyTrader& self, nb::handle symbol, nb::handle extra_params) {
  // The listing shares the `calls` strand with the placements and cancels, so one asked for after
  // a placement also starts after it. The symbol and the extra parameters are function arguments
  // here, so which of them is read first is unspecified.
  return bridge::to_future(self.calls, open_orders(self.trader, optional_pair(symbol),
                                       models::optional_text_map_argument(extra_params, "extra_params")),
                           [](ReadOpenOrders read) { return open_orders_object(std::move(read)); }, "",
                           "Trader.get_open_orders");
}

nb::object get_open_positions(const PyTrader& self, nb::handle symbol, nb::handle extra_params) {
  return bridge::to_future(self.calls, open_positions(self.trader, optional_pair(symbol),
                                          models::optional_text_map_argument(extra_params, "extra_params")),
                           [](ReadOpenPositions read) { return open_positions_object(std::move(read)); }, "",
                           "Trader.get_open_positions");
}

// ---- update streams --------------------------------------------------------------------------------------------

// Waits for the live trader with the interpreter lock released: its tasks hand their log records to Python,
// which needs the lock, and other Python threads go on meanwhile.
template <class T>
T subscribed(std::shared_ptr<ExchangeTrader> trader, asio::awaitable<Result<T>> (*open)(ExchangeTrader&),
             const char* prefix) {
  // The lambda captures nothing: the trader and the function pointer come as parameters, which are
  // kept in the coroutine's frame. The reference handed to `open` thus stays valid for the whole
  // wait.
  auto run = [](std::shared_ptr<ExchangeTrader> trader,
                asio::awaitable<Result<T>> (*open)(ExchangeTrader&)) -> asio::awaitable<Result<T>> {
    auto opening = open(*trader);
    co_return co_await std::move(opening);
  };
  // The wait would hold up the very thread that has to open the stream.
  if (zt_core::runtime().in_io_thread())
    bridge::throw_exception(std::string{prefix} +
                            "called from a thread of the asynchronous runtime, which the wait would block");
  // Unlike the listen calls, a subscription gives back no future: this call returns only when the
  // stream is open or has failed, so a caller can listen on the very next line.
  Result<T> opened = bridge::block_on(run(std::move(trader), open));
  // The error is raised directly, with no to_future to add the prefix, so it is joined on here.
  // throw_exception does not return, which is what makes the dereference below valid.
  if (!opened) bridge::throw_exception(prefix + opened.error().message());
  return std::move(*opened);
}

// This and the next two are plain functions that hand back the trader's own awaitable. They give
// the three subscriptions one common shape, a function taking ExchangeTrader&, so that
// `subscribed` can accept any of them by pointer and deduce T from it.
asio::awaitable<Result<Receiver<UnifiedOrderUpdate>>> open_orders_stream(ExchangeTrader& trader) {
  return trader.subscribe_order_update();
}
asio::awaitable<Result<PositionUpdates>> open_positions_stream(ExchangeTrader& trader) {
  return trader.subscribe_position_update();
}
asio::awaitable<Result<WalletUpdates>> open_wallet_stream(ExchangeTrader& trader) {
  return trader.subscribe_wallet_update();
}

void subscribe_order_update(PyTrader& self) {
  auto rx = subscribed(self.trader, &open_orders_stream, "Failed to subscribe to order update: ");
  // The field changes only after the subscription succeeded; a failed attempt throws above and
  // leaves an earlier receiver in place. Listeners already waiting own their receivers and are not
  // touched by the replacement.
  self.order_update_rx = std::move(rx);
}

void subscribe_position_update(PyTrader& self) {
  auto rx = subscribed(self.trader, &open_positions_stream, "Failed to subscribe to position update: ");
  // Subscribing again installs a new Queue. Listeners already waiting hold shares of the old one
  // and go on with it, and a list put back there stays there: nothing is carried over to the new
  // queue.
  self.position_update_rx = std::make_shared<Queue<UnifiedPosition>>(std::move(rx));
}

void subscribe_wallet_update(PyTrader& self) {
  auto rx = subscribed(self.trader, &open_wallet_stream, "Failed to subscribe to wallet update: ");
  self.wallet_update_rx = std::make_shared<Queue<UnifiedBalance>>(std::move(rx));
}

// The text follows the prefix set in listen_order_update: with `skipped` at 3 the listener fails
// with "Failed to receive order update: channel lagged by 3". Cancelled leaves the switch and
// takes the last return.
std::string receive_error(const zt_core::sync::RecvError& error) {
  switch (error.kind) {
    case zt_core::sync::RecvError::Kind::Closed: return "channel closed";
    case zt_core::sync::RecvError::Kind::Lagged: return fmt::format("channel lagged by {}", error.skipped);
    case zt_core::sync::RecvError::Kind::Cancelled: break;
  }
  return "the listener was cancelled";
}

// The receiver is taken by value and used for a single update, so listeners waiting at the same
// time do not compete: each has its own receiver and can see the same update. Position and wallet
// lists work the other way, with one listener per list. A lag ends this call only, as the next
// listen call starts from another receiver.
asio::awaitable<Result<models::OrderUpdate>> next_order_update(Receiver<UnifiedOrderUpdate> rx) {
  auto receiving = rx.recv();
  auto update = co_await std::move(receiving);
  if (!update) co_return fail(receive_error(update.error()));
  auto python_update = converted<models::OrderUpdate>(std::move(*update));
  // The reason is put into the message, and the original error is handed to Error::wrap as well,
  // so that its origin is not reduced to text.
  if (!python_update)
    co_return std::unexpected(Error::wrap("cannot convert the update: " + python_update.error().message(),
                                          python_update.error()));
  co_return std::move(*python_update);
}

// One list taken off a position or wallet queue on its way to a listener, with its Python values. It keeps the
// queue locked until the listener's future has it: a future cancelled in the meantime never sees the list,
// which then goes back to the head of the queue for the next listener instead of being lost.
template <class T, class To>
struct Delivery {
  // Constructing a Delivery takes over the queue's lock along with the list. From then on either
  // `deliver` marks the list as taken or the destructor puts it back.
  Delivery(std::shared_ptr<Queue<T>> queue, std::vector<T> values, std::vector<To> python_values,
           zt_core::sync::AsyncMutex::Guard guard)
      : queue{std::move(queue)},
        values{std::move(values)},
        python_values{std::move(python_values)},
        guard{std::move(guard)} {}
  // A copy would put the same list back a second time. With copying deleted and a destructor
  // declared there is no move either, so a Delivery travels by shared_ptr, and the last share to
  // go decides the list's fate.
  Delivery(const Delivery&) = delete;
  Delivery& operator=(const Delivery&) = delete;
  ~Delivery() {
    if (taken) return;
    // The destructor body runs while `guard` is still held, so the list is back before another
    // listener can look for it. Example: the stream holds A, then B; a listener takes A and is
    // cancelled; A goes into `returned`, and the next listener gets A before B. A destructor
    // cannot await, so `returned` has an ordinary mutex of its own.
    std::lock_guard lock{queue->returned_mutex};
    queue->returned.push_front(std::move(values));
  }

  // Declared first so that it is destroyed last: members go in reverse order, so `guard` unlocks
  // the mutex while this share still keeps alive the Queue that contains it. Keep `queue` above
  // `guard`.
  std::shared_ptr<Queue<T>> queue;
  std::vector<T> values;
  std::vector<To> python_values;
  // Set only by `deliver`. While it is false the list counts as undelivered, however far the
  // future has come.
  bool taken = false;
  zt_core::sync::AsyncMutex::Guard guard;  // released last, after a list was put back
};

// A record Python has no value for fails the listener with the reason rather than vanishing.
template <class To, class T>
asio::awaitable<Result<std::shared_ptr<Delivery<T, To>>>> next_list(std::shared_ptr<Queue<T>> queue,
                                                                   std::string closed) {
  // Listeners wait here for their turn. The holder keeps the lock across the whole wait on the
  // stream, so there is at most one reader of `rx` at a time; a listener cancelled during that
  // wait gives the lock up with its coroutine frame.
  auto locking = queue->mutex.lock();
  auto guard = co_await std::move(locking);
  if (!guard) co_return fail(std::move(closed));
  // Put-back lists come before the stream because they are older. It also means that such a list
  // is still delivered after the stream has closed, since `rx` is not asked until `returned` is
  // empty.
  std::optional<std::vector<T>> values = queue->take_returned();
  if (!values) {
    auto receiving = queue->rx.recv();
    values = co_await std::move(receiving);
    // An empty result means that the stream has ended, and the listener then fails with the bare
    // `closed` text.
    if (!values) co_return fail(std::move(closed));
  }
  // `*values` is passed as an lvalue and so copied. The originals must stay intact, because they
  // are what the destructor of Delivery puts back.
  auto python_values = converted_all<To>(*values);
  // No Delivery exists yet, so a list that cannot be converted is not put back. The listener that
  // took it fails with the reason and the next one moves on to the following list; if it were
  // returned, it would fail every listener after this one too.
  if (!python_values)
    co_return std::unexpected(
        Error::wrap(closed + ": cannot convert the update: " + python_values.error().message(), python_values.error()));
  // The lock moves from this frame into the Delivery, so the end of the coroutine does not release
  // it. The next listener stays blocked until the last share of the Delivery is gone.
  co_return std::make_shared<Delivery<T, To>>(queue, std::move(*values), std::move(*python_values),
                                              std::move(*guard));
}

template <class T, class To>
nb::object deliver(const std::shared_ptr<Delivery<T, To>>& delivery) {
  // Marked before the Python objects are built: if to_python throws, the list still counts as
  // taken and is not offered again. The queue's lock is not released here but when the Delivery is
  // destroyed.
  delivery->taken = true;
  return models::to_python(delivery->python_values);
}

nb::object listen_order_update(const PyTrader& self) {
  if (!self.order_update_rx)
    bridge::throw_exception(
        "Have not subscribed to order update yet, make sure to call `subscribe_order_update` first");
  // resubscribe() runs during the call itself and not inside the coroutine, so the fresh receiver
  // exists before the future is returned, however late the coroutine starts. The stored receiver
  // is only the source and is not consumed.
  return bridge::to_future(next_order_update(self.order_update_rx->resubscribe()),
                           [](models::OrderUpdate update) { return models::to_python(update); },
                           "Failed to receive order update: ", "Trader.listen_order_update");
}

nb::object listen_position_update(const PyTrader& self) {
  if (!self.position_update_rx)
    bridge::throw_exception(
        "Have not subscribed to position update yet, make sure to call `subscribe_position_update` first");
  // The future gets its own share of the queue, so subscribing again does not pull it away from a
  // waiting listener. No `calls` executor is given: a listener may wait for long and takes no part
  // in the line of order calls.
  return bridge::to_future(next_list<models::ExchangePosition>(self.position_update_rx, kPositionReceive),
                           [](std::shared_ptr<Delivery<UnifiedPosition, models::ExchangePosition>> delivery) {
                             return deliver(delivery);
                           },
                           "", "Trader.listen_position_update");
}

nb::object listen_wallet_update(const PyTrader& self) {
  if (!self.wallet_update_rx)
    bridge::throw_exception(
        "Have not subscribed to wallet update yet, make sure to call `subscribe_wallet_update` first");
  // This follows the path of the position listener: next_list yields a Delivery holding the lock,
  // and `deliver` marks it taken when the Python list is made. Positions and balances have
  // separate queues, so a listener on one does not hold up the other.
  return bridge::to_future(next_list<models::Balance>(self.wallet_update_rx, kWalletReceive),
                           [](std::shared_ptr<Delivery<UnifiedBalance, models::Balance>> delivery) {
                             return deliver(delivery);
                           },
                           "", "Trader.listen_wallet_update");
}

}  // namespace

// Every Python constructor call ends in the exception raised by `__init__`; instances come from
// casting a finished PyTrader, as `connect` does. The class is final, so Python code cannot derive
// from it. Arguments with a nb::none() default may be left out, and the functions above treat that
// None as "not given".
void trader(nb::module_& module) {
  module.attr("OutcomeUnknownError") = bridge::outcome_unknown_type();
  define_open_orders(module);
  // The published signatures name the parameters only and mark the optional ones with "=...".
  nb::class_<PyTrader>(module, "Trader", nb::is_final())
      .def("__init__", [](PyTrader*) { bridge::throw_exception(kUseConnect); })
      .def_static("connect", &connect, "secret_id"_a, "access_token"_a, "exchange"_a, "environment"_a,
                  "hedge_mode"_a, "api_url"_a = nb::none(),
                  nb::sig("def connect(secret_id, access_token, exchange, environment, hedge_mode, api_url=...)"))
      .def("place_order", &place_order, "symbol"_a, "side"_a, "order_type"_a, "time_in_force"_a, "quantity"_a,
           "price"_a, "reduce_only"_a, "post_only"_a, "hedge_mode"_a, "client_order_id"_a = nb::none(),
           "extra_params"_a = nb::none(),
           nb::sig("def place_order(self, symbol, side, order_type, time_in_force, quantity, price, reduce_only, "
                   "post_only, hedge_mode, client_order_id=..., extra_params=...)"))
      .def("cancel_order", &cancel_order, "symbol"_a = nb::none(), "exchange_order_id"_a = nb::none(),
           "client_order_id"_a = nb::none(), "extra_params"_a = nb::none(),
           nb::sig("def cancel_order(self, symbol=..., exchange_order_id=..., client_order_id=..., "
                   "extra_params=...)"))
      .def("cancel_all_orders", &cancel_all_orders, "symbol"_a, "extra_params"_a = nb::none(),
           nb::sig("def cancel_all_orders(self, symbol, extra_params=...)"))
      .def("get_open_orders", &get_open_orders, "symbol"_a = nb::none(), "extra_params"_a = nb::none(),
           nb::sig("def get_open_orders(self, symbol=..., extra_params=...)"))
      .def("get_open_positions", &get_open_positions, "symbol"_a = nb::none(), "extra_params"_a = nb::none(),
           nb::sig("def get_open_positions(self, symbol=..., extra_params=...)"))
      .def("subscribe_order_update", &subscribe_order_update, nb::sig("def subscribe_order_update(self)"))
      .def("listen_order_update", &listen_order_update, nb::sig("def listen_order_update(self)"))
      .def("subscribe_position_update", &subscribe_position_update, nb::sig("def subscribe_position_update(self)"))
      .def("listen_position_update", &listen_position_update, nb::sig("def listen_position_update(self)"))
      .def("subscribe_wallet_update", &subscribe_wallet_update, nb::sig("def subscribe_wallet_update(self)"))
      .def("listen_wallet_update", &listen_wallet_update, nb::sig("def listen_wallet_update(self)"));
}

}  // namespace kestrelia::trader::binding
