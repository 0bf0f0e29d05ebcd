// What a market takes with an order, declared once beside its routes: the order types of its single and batch
// routes, the times in force, post-only, reduce-only, a client order id on place and on cancel, and what its
// amendment carries. `MarketCore`
// refuses before signing whatever the record does not cover, with one text, so a body builder only ever writes
// what was declared and a flag the caller set is sent or refused, never dropped.
//
//   static constexpr common::Takes kTakes{.order_types = {takes::Market, takes::Limit, takes::LimitMaker},
//                                         .times_in_force = takes::kEveryTimeInForce,
//                                         .post_only = true,
//                                         .reduce_only = true,
//                                         .client_id = common::ClientId::Free,
//                                         .cancel_client_id = common::ClientId::Free,
//                                         .amends = takes::kPriceAndSize};
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zt_core/domain/exchanges/entities/exchange.hpp"
#include "zt_core/domain/exchanges/entities/order.hpp"
#include "zt_core/domain/exchanges/entities/order_request.hpp"
#include "zt_core/error.hpp"
#include "zt_exchanges/common/batch.hpp"

namespace zt_exchanges::common {

// A set of the values of a small enum, written as a list.
template <class E>
class EnumSet {
 public:
  constexpr EnumSet() = default;
  constexpr EnumSet(std::initializer_list<E> values) {
    for (E value : values) bits_ |= bit(value);
  }
  [[nodiscard]] constexpr bool has(E value) const { return (bits_ & bit(value)) != 0; }
  [[nodiscard]] constexpr bool empty() const { return bits_ == 0; }

 private:
  static constexpr std::uint32_t bit(E value) { return std::uint32_t{1} << static_cast<unsigned>(value); }
  std::uint32_t bits_ = 0;
};

using OrderKinds = EnumSet<zt_core::domain::exchanges::entities::OrderTypeKind>;
using TimesInForce = EnumSet<zt_core::domain::exchanges::entities::TimeInForce>;

// How a market carries the caller's client order id.
enum class ClientId : std::uint8_t {
  None,    // the venue has no field for it: an order or a cancel that names one is refused
  Free,    // sent as the caller gave it; the venue judges it
  GateIo,  // Gate.io's "text": "t-" and at most 28 letters, digits, "_", "-" or "."; the prefix is added where
           // missing and taken off what comes back, so the caller's id round-trips
  Okx,     // OKX's "clOrdId": 1 to 32 letters or digits, sent as the caller gave it
};

// What an amendment carries to the venue beside the order it names: an amend-in-place route sends some of them and
// would drop the rest, a market that replaces by cancelling and placing anew passes on to the new order those its
// replacement takes; a field the record does not name is refused. A carried type, time in force or flag is judged
// as on a new order too. The amendment's `side` names the side of the order it amends (no venue turns an order
// over), so it is no field of its own here.
enum class Amend : std::uint8_t {
  Price,
  Size,
  OrderType,    // a new order type
  TimeInForce,  // a new time in force
  PostOnly,     // post-only set or cleared
  ReduceOnly,   // reduce-only set
  ClientId,     // a new client order id for the order (`client_order_id`; the id the order is named by, repeated,
                // is no new one)
};
using Amends = EnumSet<Amend>;

struct Takes {
  OrderKinds order_types;
  // The order types of the batch route, where it takes fewer than the single route; unset: the same.
  std::optional<OrderKinds> batch_order_types = std::nullopt;
  TimesInForce times_in_force{zt_core::domain::exchanges::entities::TimeInForce::GTC};
  bool post_only = false;
  bool reduce_only = false;
  // The times in force of an order at the market's price (Market, StopMarket), where the venue takes more than
  // GTC and IOC there (Gate.io spot market orders are ioc or fok).
  TimesInForce market_times_in_force{zt_core::domain::exchanges::entities::TimeInForce::GTC,
                                     zt_core::domain::exchanges::entities::TimeInForce::IOC};
  ClientId client_id = ClientId::None;        // on place
  // On a stop's placement, where the venue's trigger route carries no client id of its own; unset: as any order.
  std::optional<ClientId> stop_client_id = std::nullopt;
  ClientId cancel_client_id = ClientId::None;  // on cancel, get and amend by client id
  // What the amendment carries: empty where the market refuses amendments (its refusals table says so too).
  Amends amends{};

  [[nodiscard]] constexpr const OrderKinds& batch_kinds() const {
    return batch_order_types ? *batch_order_types : order_types;
  }
};

// The names a record is written in: `takes::Limit`, `takes::PostOnly`, `takes::kEveryTimeInForce`.
namespace takes {
using enum zt_core::domain::exchanges::entities::OrderTypeKind;
using enum zt_core::domain::exchanges::entities::TimeInForce;
inline constexpr TimesInForce kEveryTimeInForce{GTC, IOC, FOK, PostOnly};
// The usual amend-in-place route: a new price and a new size for the order it names, nothing else.
inline constexpr Amends kPriceAndSize{Amend::Price, Amend::Size};
// A market without amendments.
inline constexpr Amends kNoAmendment{};
}  // namespace takes

// Each check answers the refusal "<Market> does not take <what> (it takes <what it takes>): nothing was sent". An
// order that fills at the market's price (Market, StopMarket) takes the record's `market_times_in_force` (GTC or
// IOC unless declared), whatever the record says of limit orders, and is never maker-only: such a flag would be
// dropped. A post-only order (the flag, or a LimitMaker) with IOC or FOK is refused on every market: it asks to rest
// and never to rest at once, and a venue keeps one of the two and drops the other.
[[nodiscard]] zt_core::Result<void> check_takes(
    const Takes& takes, zt_core::domain::exchanges::entities::Exchange market,
    const zt_core::domain::exchanges::entities::OrderRequest& order);
// A batch is refused whole for the first order it names that the batch route does not take ("… (order 2) …").
[[nodiscard]] zt_core::Result<void> check_takes(
    const Takes& takes, zt_core::domain::exchanges::entities::Exchange market,
    const std::vector<zt_core::domain::exchanges::entities::OrderRequest>& batch);
// An amendment: each field it sets that the market's `amends` does not carry, then its new type, time in force and
// post-only as a new order would be judged, and the client id that names the order.
[[nodiscard]] zt_core::Result<void> check_takes(
    const Takes& takes, zt_core::domain::exchanges::entities::Exchange market,
    const zt_core::domain::exchanges::entities::ReplaceOrderRequest& amendment);
[[nodiscard]] zt_core::Result<void> check_takes(
    const Takes& takes, zt_core::domain::exchanges::entities::Exchange market,
    const std::vector<zt_core::domain::exchanges::entities::ReplaceOrderRequest>& batch);
// A cancel (or a look-up) by client order id on a market that has none.
[[nodiscard]] zt_core::Result<void> check_takes(
    const Takes& takes, zt_core::domain::exchanges::entities::Exchange market,
    const zt_core::domain::exchanges::entities::CancelOrderRequest& cancel);
[[nodiscard]] zt_core::Result<void> check_takes(
    const Takes& takes, zt_core::domain::exchanges::entities::Exchange market,
    const std::vector<zt_core::domain::exchanges::entities::CancelOrderRequest>& batch);

// The same refusal for a combination a body builder finds the venue has no form for ("post-only StopLimit
// orders"): "<Market> does not take <what> (it takes <takes>): nothing was sent".
[[nodiscard]] zt_core::Error not_taken(zt_core::domain::exchanges::entities::Exchange market, std::string_view what,
                                       std::string_view takes);

// Gate.io's form of a client id: the id with "t-" in front where it has none, or the refusal of an id Gate.io
// would not store (more than 28 bytes after "t-", or a byte other than a letter, a digit, "_", "-" or ".").
[[nodiscard]] zt_core::Result<std::string> gateio_text(zt_core::domain::exchanges::entities::Exchange market,
                                                       const std::string& client_id);
// The refusal of an id OKX would not take as "clOrdId" (1 to 32 letters or digits).
[[nodiscard]] zt_core::Result<void> okx_client_id(zt_core::domain::exchanges::entities::Exchange market,
                                                  std::string_view client_id);
// The "text" a Gate.io body carries for the caller's id, checked before by `check_takes`: the id with "t-" in front
// where it has none ("abc" and "t-abc" both go as "t-abc").
[[nodiscard]] std::string gateio_prefixed(std::string_view client_id);
// The id a Gate.io route names an order by: its number as it is, a client id as the "text" it was placed with.
[[nodiscard]] std::string gateio_order_id(const zt_core::domain::exchanges::entities::OrderId& id);
// The caller's id of a Gate.io "text": without the "t-" put in front of it.
[[nodiscard]] std::string gateio_client_id(std::string text);
// The ids of a batch's entries as Gate.io's conversions write them back: each client id without that "t-".
[[nodiscard]] std::vector<EntryIds> gateio_entry_ids(std::vector<EntryIds> sent);

}  // namespace zt_exchanges::common
