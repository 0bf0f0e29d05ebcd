// StrategyTrader's methods: each builds its request in the call (so argument errors raise at once), sends it when
// the work first runs, and resolves with the answer converted on the caller's loop.
#include "runtime/strategy_trader.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>
#include <nanobind/nanobind.h>
#include <nanobind/stl/optional.h>

#include "bridge/future.hpp"
#include "bridge/no_constructor.hpp"
#include "kestrelia/strategy/request.hpp"
#include "kestrelia/trader/outcome.hpp"
#include "models/argument.hpp"
#include "models/python.hpp"
#include "runtime/classes.hpp"
#include "zt_core/utils/uuid.hpp"

namespace nb = nanobind;
using namespace nb::literals;

namespace kestrelia::runtime::binding {
namespace {

namespace request = strategy::request;
namespace response = strategy::response;
using strategy::StrategyRequest;
using models::argument;

// The two prefixes of a method's failures: the request itself failed (time-out, closed bus), or the strategy
// answered with an error.
struct Prefixes {
  std::string_view unsent;
  std::string_view refused;
};

constexpr Prefixes kOrder{"Failed strategy order: ", "Failed strategy order: "};
constexpr Prefixes kCancel{"Failed cancel order: ", "Failed cancel order: "};
constexpr Prefixes kClose{"Failed close order: ", "Failed close order: "};
constexpr Prefixes kBalance{"Failed getting current available balance: ",
                            "Failed to retrieve current available balance: "};
constexpr Prefixes kPrice{"Failed getting current price: ", "Failed getting current price: "};
constexpr Prefixes kPosition{"Failed getting position: ", "Failed getting position: "};
constexpr Prefixes kPermutation{"Failed getting strategy performance: ", "Failed getting strategy performance: "};

Error prefixed(std::string_view prefix, const Error& error) {
  return Error::wrap(std::string{prefix} + error.message(), error);
}

template <class Response>
using Payload = typename decltype(Response::response)::value_type;

// The payload of an answer of kind Response, or the failure with the method's prefix.
template <class Response>
Result<Payload<Response>> read_answer(Result<StrategyResponse> answer, Prefixes prefixes) {
  if (!answer) return std::unexpected(prefixed(prefixes.unsent, answer.error()));
  auto* typed = std::get_if<Response>(&*answer);
  if (typed == nullptr)
    return fail(fmt::format("{}the strategy answered a {} request with {}", prefixes.unsent, Response::kName,
                            answer->name()));
  if (!typed->response) {
    const strategy::ReplyError& refusal = typed->response.error();
    std::string text = std::string{prefixes.refused} + refusal.text;
    if (refusal.outcome_unknown()) return std::unexpected(trader::outcome_unknown_error(std::move(text)));
    return fail(std::move(text));
  }
  if constexpr (std::is_void_v<Payload<Response>>)
    return Result<>{};
  else
    return std::move(*typed->response);
}

template <class Response>
asio::awaitable<Result<Payload<Response>>> await_answer(asio::awaitable<Result<StrategyResponse>> asking,
                                                        Prefixes prefixes) {
  auto answer = co_await std::move(asking);
  co_return read_answer<Response>(std::move(answer), prefixes);
}

// Sends the request with its id drawn now: it takes its place among the strategy's requests in this call, before
// the work is first awaited.
template <class Request>
asio::awaitable<Result<StrategyResponse>> send(const StrategyRequestFn& request_fn, Request body) {
  body.id = strategy::new_request_id();
  return request_fn(StrategyRequest{std::move(body)});
}

// Sends the request and waits for the answer of kind Response; yields its payload.
template <class Response, class Request>
asio::awaitable<Result<Payload<Response>>> ask(const StrategyRequestFn& request_fn, Request body, Prefixes prefixes) {
  return await_answer<Response>(send(request_fn, std::move(body)), prefixes);
}

template <class Answer>
Result<models::OrderResponse> converted(Result<Answer> answer, Prefixes prefixes) {
  if (!answer) return std::unexpected(std::move(answer.error()));
  auto converted = models::from_core(std::move(*answer));
  if (!converted) return std::unexpected(prefixed(prefixes.refused, converted.error()));
  return std::move(*converted);
}

// The answer of kind Response, read and converted to the future's outcome in one frame: an order's path holds
// enough of them already.
template <class Response>
asio::awaitable<bridge::detail::Outcome> order_outcome(asio::awaitable<Result<StrategyResponse>> asking,
                                                       Prefixes prefixes) {
  auto response = co_await std::move(asking);
  co_return bridge::detail::outcome_of(converted(read_answer<Response>(std::move(response), prefixes), prefixes),
                                       [](models::OrderResponse value) { return models::to_python(value); });
}

// Sends an order request and answers with the Python OrderResponse; an exchange Python cannot name fails the order.
template <class Response, class Request>
asio::awaitable<bridge::detail::Outcome> ask_converted(const StrategyRequestFn& request_fn, Request body,
                                                       Prefixes prefixes) {
  return order_outcome<Response>(send(request_fn, std::move(body)), prefixes);
}

asio::awaitable<bridge::detail::Outcome> ask_order(const StrategyRequestFn& request_fn, StrategyRequest request_body,
                                                   Prefixes prefixes) {
  if (auto* open = std::get_if<request::Open>(&request_body))
    return ask_converted<response::Open>(request_fn, std::move(*open), prefixes);
  if (auto* order = std::get_if<request::Order>(&request_body))
    return ask_converted<response::Order>(request_fn, std::move(*order), prefixes);
  auto cancel = std::get<request::Cancel>(std::move(request_body));
  return ask_converted<response::Cancel>(request_fn, std::move(cancel), prefixes);
}

// The request as a Python future, started on the loop of the run (on the I/O threads when it has none): a request
// that waits for nothing outside (a backtest's) is answered before this returns, and an order is written.
template <class T, class Convert>
nb::object request_future(const StrategyTrader& self, asio::awaitable<Result<T>> work, Convert convert) {
  if (self.request_strand) return bridge::to_future_on(*self.request_strand, std::move(work), std::move(convert), "");
  // A handle serves the callback it was given to, which runs on a loop: called elsewhere, it refuses at once.
  return bridge::to_future(bridge::TaskLocals::current(), std::move(work), std::move(convert), "");
}

// A request that never waits (a price, a position), served in this call when the strategy is idle: its future
// is resolved before the call returns. Otherwise, or outside a backtest, it goes the usual way.
template <class Response, class Request, class Convert>
nb::object at_once_future(const StrategyTrader& self, Request body, Prefixes prefixes, Convert convert) {
  if (self.request_strand) {
    body.id = strategy::new_request_id();
    StrategyRequest request{body};
    if (auto answer = self.request_fn.answer_in_call(request))
      return bridge::resolved_future(read_answer<Response>(std::move(*answer), prefixes), std::move(convert), "");
  }
  return request_future(self, ask<Response>(self.request_fn, std::move(body), prefixes), std::move(convert));
}

nb::object request_future(const StrategyTrader& self, asio::awaitable<Result<>> work) {
  return request_future(self, std::move(work), [] { return nb::none(); });
}

nb::object order_future(const StrategyTrader& self, StrategyRequest request_body, Prefixes prefixes) {
  auto work = ask_order(self.request_fn, std::move(request_body), prefixes);
  if (self.request_strand) return bridge::outcome_future_on(*self.request_strand, std::move(work), "");
  return bridge::outcome_future(bridge::TaskLocals::current(), std::move(work), "");
}

nb::object open(const StrategyTrader& self, nb::handle symbol, nb::handle side, double quantity,
                std::optional<double> limit, std::optional<double> take_profit, std::optional<double> stop_loss) {
  request::Open body{.params = {.side = models::to_core(argument<models::OrderSide>(side, "side")),
                                .quantity = quantity,
                                .limit = limit,
                                .symbol = models::to_core(argument<models::Symbol>(symbol, "symbol"))},
                     .take_profit = take_profit,
                     .stop_loss = stop_loss};
  return order_future(self, std::move(body), kOrder);
}

nb::object order(const StrategyTrader& self, nb::handle params) {
  request::Order body{.params = models::to_library(argument<models::OrderParams>(params, "params"))};
  return order_future(self, std::move(body), kOrder);
}

nb::object cancel(const StrategyTrader& self, nb::handle id, nb::handle symbol) {
  request::Cancel body{.order_id = models::text_argument(id, "id"),
                       .symbol = models::to_core(argument<models::Symbol>(symbol, "symbol"))};
  return order_future(self, std::move(body), kCancel);
}

nb::object close(const StrategyTrader& self, nb::handle side, double quantity, nb::handle symbol) {
  request::Close body{.order_side = models::to_core(argument<models::OrderSide>(side, "side")),
                      .quantity = quantity,
                      .symbol = models::to_core(argument<models::Symbol>(symbol, "symbol"))};
  return request_future(self, ask<response::Close>(self.request_fn, std::move(body), kClose));
}

nb::object get_current_available_balance(const StrategyTrader& self, nb::handle symbol) {
  request::GetCurrentAvailableBalance body{.symbol = models::to_core(argument<models::Symbol>(symbol, "symbol"))};
  return request_future(self, ask<response::GetCurrentAvailableBalance>(self.request_fn, std::move(body), kBalance),
                        [](double value) { return nb::float_(value); });
}

nb::object get_current_price(const StrategyTrader& self, nb::handle symbol) {
  request::GetCurrentPrice body{.symbol = models::to_core(argument<models::Symbol>(symbol, "symbol"))};
  return at_once_future<response::GetCurrentPrice>(self, std::move(body), kPrice,
                                                   [](double value) { return nb::float_(value); });
}

nb::object position(const StrategyTrader& self, nb::handle symbol) {
  request::Position body{.symbol = models::to_core(argument<models::Symbol>(symbol, "symbol"))};
  return at_once_future<response::Position>(
      self, std::move(body), kPosition,
      [](trader::Position value) { return models::to_python(models::from_library(value)); });
}

nb::object continue_permutations(const StrategyTrader& self, nb::handle permutation_id, nb::handle permutation_params) {
  request::ContinuePermutation body;
  auto given_id = models::optional_text_argument(permutation_id, "permutation_id");
  body.permutation_id = given_id ? std::move(*given_id) : zt_core::utils::uuid_text(zt_core::utils::new_uuid_v4());
  // The parameters travel as their str(), whatever object they are.
  if (!permutation_params.is_none())
    body.permutation_params = models::text_argument(nb::str(permutation_params), "permutation_params");
  return request_future(self, ask<response::ContinuePermutation>(self.request_fn, std::move(body), kPermutation));
}

}  // namespace

void define_strategy_trader(nb::module_& module) {
  nb::class_<StrategyTrader>(module, "StrategyTrader", nb::is_final(),
                              nb::type_slots(bridge::kNoConstructorSlots))
      .def_prop_ro("config", [](const StrategyTrader& self) { return models::to_python(*self.config); })
      .def("open", &open, "symbol"_a, "side"_a, "quantity"_a, "limit"_a = nb::none(), "take_profit"_a = nb::none(),
           "stop_loss"_a = nb::none())
      .def("order", &order, "params"_a)
      .def("cancel", &cancel, "id"_a, "symbol"_a, nb::sig("def cancel(self, id: str, symbol: object) -> object"))
      .def("close", &close, "side"_a, "quantity"_a, "symbol"_a)
      .def("get_current_available_balance", &get_current_available_balance, "symbol"_a)
      .def("get_current_price", &get_current_price, "symbol"_a)
      .def("position", &position, "symbol"_a)
      .def("continue_permutations", &continue_permutations, "permutation_id"_a = nb::none(),
           "permutation_params"_a = nb::none(),
           nb::sig("def continue_permutations(self, permutation_id: str | None = None, "
                   "permutation_params: object | None = None) -> object"));
}

}  // namespace kestrelia::runtime::binding
