// kestrelia.trader.OpenOrders and LeftOutOrder, OpenPositions and LeftOutPosition. Each list is a subclass of
// Python's `list`, so that code written for the bare list goes on reading it; "is this order still open?" is
// answered by the core listing it carries, so an order the list left out is judged by the engine's own rule and
// never taken for one that ended, and a position list says whether it is complete.
#include "trader/open_orders.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <nanobind/eval.h>
#include <nanobind/stl/optional.h>
#include <nanobind/stl/string.h>

#include "bridge/no_constructor.hpp"
#include "bridge/py_error.hpp"
#include "models/argument.hpp"
#include "models/python.hpp"
#include "zt_core/log.hpp"
#include "zt_core/text/excerpt.hpp"

namespace nb = nanobind;
using namespace nb::literals;

namespace kestrelia::trader::binding {
namespace {

namespace entities = zt_core::domain::exchanges::entities;
using IdListing = entities::OpenOrderListing<ListedIds>;

// Both listings log under this one target, so a position left out is found beside the orders left
// out.
constexpr std::string_view kOpenOrdersTarget = "kestrelia::trader";
constexpr const char* kNoOrderKey = "either one of order_id or client_id must be specified";

// Run once by define_open_orders. With `__slots__` an instance has no `__dict__`, so a mistyped
// attribute raises instead of being stored. Slicing, `sorted` or `+` gives a plain `list`: the
// listing, and with it `still_open`, does not follow such a copy.
constexpr const char* kOpenOrdersClass = R"(
class OpenOrders(list):
    """The open orders a list read, in the venue's order, as a list of Order; what it left out stays with it."""

    __slots__ = ("_listing",)

    def __init__(self, orders, listing):
        super().__init__(orders)
        self._listing = listing

    @property
    def left_out(self):
        """Each order the venue's list left out (its record did not read, or Python cannot name it), as a tuple
        of LeftOutOrder."""
        return self._listing.left_out

    @property
    def complete(self):
        """True when the list left no order out."""
        return self._listing.complete

    def still_open(self, order_id=None, client_id=None):
        """Whether the order of this exchange id or client id is open by this list: True when listed, False when
        neither listed nor possibly one the list left out, None when not known (the list left out an order that
        may be it). The list is as the venue gave it: changing this object changes no answer."""
        return self._listing.still_open(order_id, client_id)
)";

// No `still_open` counterpart here: a caller looks a symbol up in the list itself, and must read
// `complete` before taking its absence as an answer.
constexpr const char* kOpenPositionsClass = R"(
class OpenPositions(list):
    """The positions a list read, in the venue's order, as a list of ExchangePosition; what it left out stays
    with it."""

    __slots__ = ("_listing",)

    def __init__(self, positions, listing):
        super().__init__(positions)
        self._listing = listing

    @property
    def left_out(self):
        """Each position record the venue's list left out (it did not read, or Python cannot name it), as a
        tuple of LeftOutPosition."""
        return self._listing.left_out

    @property
    def complete(self):
        """True when the list left no record out: only then is a symbol it lacks flat."""
        return self._listing.complete
)";

// Plain handles, empty until define_open_orders has run, so neither list can be built before that.
// They have no destructor that drops a reference, which for a static object would run at process
// exit, when the interpreter may already be gone.
nb::handle g_open_orders;     // the class, owned by the module from its initialisation on
nb::handle g_open_positions;  // likewise

// The records mark a missing text by an empty one; Python sees None instead, so an order without a
// client id reads `client_id=None`, not `''`.
std::optional<std::string> read_or_none(const std::string& text) {
  if (text.empty()) return std::nullopt;
  return text;
}

// None and an empty string count alike as "not given": `still_open(order_id="")` raises just as a
// call with no id does. When both ids are given, both go into the key and the listing weighs them.
nb::object still_open(const IdListing& listing, nb::handle order_id, nb::handle client_id) {
  const entities::OrderKey key{.order_id = models::optional_text_argument(order_id, "order_id").value_or(""),
                               .client_id = models::optional_text_argument(client_id, "client_id").value_or("")};
  if (key.order_id.empty() && key.client_id.empty()) bridge::throw_exception(kNoOrderKey);
  // NotKnown falls out of the switch to None. None is falsy in Python, so a caller has to test `is
  // False` before treating an order as ended; `not still_open(...)` would also take the unknown
  // case for ended.
  switch (listing.still_open(key)) {
    case entities::StillOpen::Yes: return nb::bool_(true);
    case entities::StillOpen::No: return nb::bool_(false);
    case entities::StillOpen::NotKnown: break;
  }
  return nb::none();
}

// Builds a new tuple at each read. `nb::cast` copies a record passed by const reference, so the
// entries stay valid after the listing is gone, and nothing done to them reaches the answers of
// `still_open` or `complete`.
template <class Listing>
nb::tuple left_out(const Listing& listing) {
  nb::list out;
  for (const auto& record : listing.left_out()) out.append(nb::cast(record));
  return nb::tuple(out);
}

template <class Listing>
bool complete(const Listing& listing) {
  return listing.complete();
}

// Formatting is left to Python's `str.format`: `!r` quotes and escapes the texts, and an empty
// symbol shows as a bare `symbol=None`.
nb::str position_repr(const entities::LeftOutPosition& position) {
  return nb::str("LeftOutPosition(symbol={!r}, why={!r})").format(read_or_none(position.symbol), position.why);
}

nb::str left_out_repr(const entities::LeftOutOrder& order) {
  return nb::str("LeftOutOrder(order_id={!r}, client_id={!r}, symbol={!r}, why={!r})")
      .format(read_or_none(order.order_id), read_or_none(order.client_id), read_or_none(order.symbol), order.why);
}

}  // namespace

// Each order that read ends in exactly one of two places: in `orders` with its ids in the listing,
// or among the left-out records. Say the venue's list has three orders that read and one left out,
// and Python cannot name one of the three: the result has two orders, two pairs of ids and two
// left-out records.
ReadOpenOrders for_python(entities::UnifiedOpenOrders listed) {
  ReadOpenOrders out;
  // Starts with no ids and with the venue's own left-out records, taken here because the loop
  // below consumes `listed`.
  out.listing = IdListing{{}, listed.left_out()};
  out.orders.reserve(listed.size());
  // A restarting strategy reconciles with this list: one order Python cannot name is left out with a warning
  // naming it, and never hides the others nor passes for one that ended.
  for (entities::UnifiedGetOrder& order : std::move(listed).read()) {
    // The ids and the symbol are copied before the conversion, which is given the order by move;
    // the failure branch still needs them to name the order.
    ListedIds ids{.exchange_order_id = order.exchange_order_id, .client_order_id = order.client_order_id};
    std::string symbol = order.symbol.value_or("");
    auto one = models::from_core(std::move(order));
    if (!one) {
      // The log line gets excerpts, while the record below keeps the full texts. It must come
      // first, since the record moves those texts away.
      ZT_LOG_WARN(kOpenOrdersTarget, "Open order {} of {} left out: {}",
                  zt_core::text::excerpt(ids.exchange_order_id.value), zt_core::text::excerpt(symbol),
                  one.error().message());
      out.listing.leave_out({.order_id = std::move(ids.exchange_order_id.value),
                             .client_id = std::move(ids.client_order_id.value),
                             .symbol = std::move(symbol),
                             .why = one.error().message()});
      continue;
    }
    // The two additions belong together: an order pushed without its ids would be in the Python
    // list yet unknown to `still_open`.
    out.orders.push_back(std::move(*one));
    out.listing.add(std::move(ids));
  }
  return out;
}

// Follows the same course as the orders, but keeps no keys of the positions that read: only the
// left-out records are needed to tell whether the list is complete.
ReadOpenPositions for_python(entities::OpenPositionListing listed) {
  ReadOpenPositions out;
  out.left_out = LeftOutPositions{listed.left_out()};
  out.positions.reserve(listed.size());
  for (entities::UnifiedPosition& position : std::move(listed).read()) {
    // Taken before the position is moved into its conversion, as the warning and the record both
    // need it afterwards.
    std::string symbol = position.symbol.to_string();
    auto one = models::from_core(std::move(position));
    if (!one) {
      ZT_LOG_WARN(kOpenOrdersTarget, "Position of {} left out: {}", zt_core::text::excerpt(symbol),
                  one.error().message());
      out.left_out.leave_out({.symbol = std::move(symbol), .why = one.error().message()});
      continue;
    }
    out.positions.push_back(std::move(*one));
  }
  return out;
}

// Calls the Python class, whose `__init__` takes the positions and then the listing. The records
// are moved into a Python object that the list holds in `_listing`, so they live as long as it
// does.
nb::object open_positions_object(ReadOpenPositions read) {
  return g_open_positions(models::to_python(read.positions), nb::cast(std::move(read.left_out)));
}

// `__init__` copies the references out of this temporary list, so sorting or emptying the
// resulting `OpenOrders` leaves the listing untouched.
nb::object open_orders_object(ReadOpenOrders read) {
  nb::list orders = models::to_python(read.orders);
  return g_open_orders(orders, nb::cast(std::move(read.listing)));
}

void define_open_orders(nb::module_& module) {
  nb::class_<entities::LeftOutOrder>(module, "LeftOutOrder", nb::type_slots(bridge::kNoConstructorSlots),
                                     nb::is_final())
      .def_prop_ro("order_id", [](const entities::LeftOutOrder& order) { return read_or_none(order.order_id); })
      .def_prop_ro("client_id", [](const entities::LeftOutOrder& order) { return read_or_none(order.client_id); })
      .def_prop_ro("symbol", [](const entities::LeftOutOrder& order) { return read_or_none(order.symbol); })
      .def_prop_ro("why", [](const entities::LeftOutOrder& order) { return order.why; })
      .def("__repr__", &left_out_repr);
  // The underscore classes are what `_listing` holds. This `still_open` has no defaults because
  // the Python method supplies them and passes both ids by position; `.none()` is what lets None
  // through to the function.
  nb::class_<IdListing>(module, "_OpenOrderListing", nb::type_slots(bridge::kNoConstructorSlots), nb::is_final())
      .def_prop_ro("left_out", &left_out<IdListing>)
      .def_prop_ro("complete", &complete<IdListing>)
      .def("still_open", &still_open, "order_id"_a.none(), "client_id"_a.none(),
           nb::sig("def still_open(self, order_id: str | None, client_id: str | None) -> object"));
  nb::class_<LeftOutPositions>(module, "_PositionsLeftOut", nb::type_slots(bridge::kNoConstructorSlots),
                               nb::is_final())
      .def_prop_ro("left_out", &left_out<LeftOutPositions>)
      .def_prop_ro("complete", &complete<LeftOutPositions>);
  nb::class_<entities::LeftOutPosition>(module, "LeftOutPosition", nb::type_slots(bridge::kNoConstructorSlots),
                                        nb::is_final())
      .def_prop_ro("symbol", [](const entities::LeftOutPosition& position) { return read_or_none(position.symbol); })
      .def_prop_ro("why", [](const entities::LeftOutPosition& position) { return position.why; })
      .def("__repr__", &position_repr);
  // A scope of its own keeps the helper names out of the module. The class statements look up
  // `list`, `super` and `property` through `__builtins__`, and take `__module__` from `__name__`,
  // so the classes present themselves as part of `kestrelia.trader`.
  nb::dict scope;
  scope["__builtins__"] = nb::module_::import_("builtins");
  scope["__name__"] = "kestrelia.trader";
  nb::exec(nb::str(kOpenOrdersClass), scope);
  nb::exec(nb::str(kOpenPositionsClass), scope);
  nb::object open_orders = scope["OpenOrders"];
  module.attr("OpenOrders") = open_orders;
  // `release` empties `open_orders`, so it has to follow the attribute assignment. The reference
  // it hands over is never dropped: the handle stays valid, and keeps naming this class, even if
  // Python code rebinds `OpenOrders` in the module.
  g_open_orders = open_orders.release();
  nb::object open_positions = scope["OpenPositions"];
  module.attr("OpenPositions") = open_positions;
  g_open_positions = open_positions.release();
}

}  // namespace kestrelia::trader::binding
