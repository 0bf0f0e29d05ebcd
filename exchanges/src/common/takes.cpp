// The one refusal of what a market's record does not take, and Gate.io's form of a client id.
#include "zt_exchanges/common/takes.hpp"

#include <string>
#include <string_view>
#include <utility>

#include "zt_exchanges/common/refusals.hpp"

namespace zt_exchanges::common {

namespace entities = zt_core::domain::exchanges::entities;
using entities::OrderTypeKind;
using entities::TimeInForce;

namespace {

// Gate.io stores a custom "text" only behind this prefix.
constexpr std::string_view kGateIoPrefix = "t-";

// The part of a Gate.io id after its "t-", where it has one.
std::string_view gateio_client_id_view(std::string_view text) {
  if (text.starts_with(kGateIoPrefix)) text.remove_prefix(kGateIoPrefix.size());
  return text;
}

constexpr OrderTypeKind kKinds[] = {OrderTypeKind::Market,     OrderTypeKind::Limit,      OrderTypeKind::StopMarket,
                                    OrderTypeKind::StopLimit,  OrderTypeKind::LimitMaker, OrderTypeKind::BlockTrade,
                                    OrderTypeKind::BlockTradeLimit};
constexpr TimeInForce kTimes[] = {TimeInForce::GTC, TimeInForce::IOC, TimeInForce::FOK, TimeInForce::PostOnly};

std::string amended_fields(const Amends& carried) {
  static constexpr std::pair<Amend, std::string_view> kNames[] = {
      {Amend::Price, "price"},         {Amend::Size, "size"},          {Amend::OrderType, "order type"},
      {Amend::TimeInForce, "time in force"}, {Amend::PostOnly, "post-only"}, {Amend::ReduceOnly, "reduce-only"},
      {Amend::ClientId, "client order id"}};
  std::string out;
  for (const auto& [field, name] : kNames)
    if (carried.has(field)) out += (out.empty() ? "" : ", ") + std::string{name};
  return out.empty() ? std::string{"none"} : "an amendment of its " + out;
}

template <class E, std::size_t N>
std::string listed(const EnumSet<E>& set, const E (&all)[N]) {
  std::string out;
  for (E value : all) {
    if (!set.has(value)) continue;
    if (!out.empty()) out += ", ";
    out += entities::to_string(value);
  }
  return out.empty() ? std::string{"none"} : out;
}

// "<Market> does not take <what> (it takes <which>): nothing was sent", with " (order i)" after <what> in a batch.
zt_core::Error refused(entities::Exchange market, std::string what, std::string takes,
                       std::optional<std::size_t> index = std::nullopt) {
  std::string text{entities::debug_name(market)};
  text += " does not take " + what;
  if (index) text += " in " + std::string{operation_name(Operation::PlaceBatchOrder)} + " (order " +
                     std::to_string(*index) + ")";
  if (!takes.empty()) text += " (it takes " + takes + ")";
  text += ": nothing was sent";
  return zt_core::Error{std::move(text)};
}

zt_core::Result<void> check_client_id(ClientId form, entities::Exchange market, const std::string& id,
                                      std::string_view what) {
  if (form == ClientId::None) return std::unexpected(refused(market, std::string{what}, ""));
  // An empty id goes out as an empty field, which a venue reads as no id or refuses.
  if (id.empty())
    return std::unexpected(refused(market, "an empty client order id", "an id of one or more characters"));
  if (form == ClientId::GateIo) {
    auto text = gateio_text(market, id);
    if (!text) return zt_core::failed(text);
  }
  if (form == ClientId::Okx) return okx_client_id(market, id);
  return {};
}

// A post-only order (the flag or a LimitMaker) rests or is cancelled; IOC and FOK never rest. A venue given both
// keeps one and drops the other, so the pair is refused whatever the market takes of each.
zt_core::Result<void> check_maker_taker(entities::Exchange market, OrderTypeKind kind, bool post_only,
                                        TimeInForce time_in_force, std::optional<std::size_t> index) {
  if (time_in_force != TimeInForce::IOC && time_in_force != TimeInForce::FOK) return {};
  const std::string tif{entities::to_string(time_in_force)};
  if (kind == OrderTypeKind::LimitMaker)
    return std::unexpected(refused(market, "LimitMaker orders with time in force " + tif, "", index));
  if (post_only) return std::unexpected(refused(market, "post-only orders with time in force " + tif, "", index));
  return {};
}

// Each field an amendment sets that the market's amendment does not carry: it would be dropped.
zt_core::Result<void> check_amended_fields(const Takes& takes, entities::Exchange market,
                                           const entities::ReplaceOrderRequest& amendment) {
  const Amends& carried = takes.amends;
  const auto dropped = [&](std::string what) {
    return std::unexpected(refused(market, what + " on an amendment", amended_fields(carried)));
  };
  if (amendment.price != 0.0 && !carried.has(Amend::Price)) return dropped("a new price");
  if (amendment.quantity != 0.0 && !carried.has(Amend::Size)) return dropped("a new size");
  if (amendment.order_type && !carried.has(Amend::OrderType)) return dropped("a new order type");
  if (amendment.time_in_force && !carried.has(Amend::TimeInForce)) return dropped("a new time in force");
  if (amendment.post_only && !carried.has(Amend::PostOnly)) return dropped("post-only");
  if (amendment.reduce_only && !carried.has(Amend::ReduceOnly)) return dropped("reduce-only");
  // The id the order is named by, repeated, is no new id: the order keeps it.
  const auto* named_by = std::get_if<entities::ClientOrderId>(&amendment.order_id);
  const bool same_id = named_by != nullptr && amendment.client_order_id &&
                       named_by->value == amendment.client_order_id->value;
  if (amendment.client_order_id && !same_id && !carried.has(Amend::ClientId)) return dropped("a new client order id");
  return {};
}

zt_core::Result<void> check_order(const Takes& takes, entities::Exchange market, const entities::OrderRequest& order,
                                  const OrderKinds& kinds, std::optional<std::size_t> index) {
  const OrderTypeKind kind = order.order_type.kind;
  const std::string kind_name{entities::to_string(kind)};
  const std::string time_in_force{entities::to_string(order.time_in_force)};
  if (!kinds.has(kind)) return std::unexpected(refused(market, kind_name + " orders", listed(kinds, kKinds), index));
  if (!takes.times_in_force.has(order.time_in_force))
    return std::unexpected(
        refused(market, "time in force " + time_in_force, listed(takes.times_in_force, kTimes), index));
  if (order.order_type.is_at_market()) {
    if (order.post_only) return std::unexpected(refused(market, "post-only " + kind_name + " orders", "", index));
    if (!takes.market_times_in_force.has(order.time_in_force))
      return std::unexpected(refused(market, "time in force " + time_in_force + " on " + kind_name + " orders",
                                     listed(takes.market_times_in_force, kTimes), index));
  }
  if (auto both = check_maker_taker(market, kind, order.post_only, order.time_in_force, index); !both) return both;
  if (order.post_only && !takes.post_only) return std::unexpected(refused(market, "post-only orders", "", index));
  if (order.reduce_only && !takes.reduce_only)
    return std::unexpected(refused(market, "reduce-only orders", "", index));
  if (!order.client_order_id) return {};
  const bool stop = order.order_type.is_stop();
  const ClientId form = stop ? takes.stop_client_id.value_or(takes.client_id) : takes.client_id;
  return check_client_id(form, market, order.client_order_id->value,
                         stop ? "a client order id on a stop" : "a client order id");
}

}  // namespace

zt_core::Result<void> check_takes(const Takes& takes, entities::Exchange market, const entities::OrderRequest& order) {
  return check_order(takes, market, order, takes.order_types, std::nullopt);
}

zt_core::Result<void> check_takes(const Takes& takes, entities::Exchange market,
                                  const std::vector<entities::OrderRequest>& batch) {
  for (std::size_t i = 0; i < batch.size(); ++i)
    if (auto ok = check_order(takes, market, batch[i], takes.batch_kinds(), i); !ok) return ok;
  return {};
}

zt_core::Result<void> check_takes(const Takes& takes, entities::Exchange market,
                                  const entities::ReplaceOrderRequest& amendment) {
  if (auto carried = check_amended_fields(takes, market, amendment); !carried) return carried;
  const OrderTypeKind kind = amendment.order_type ? amendment.order_type->kind : OrderTypeKind::Limit;
  if (auto both = check_maker_taker(market, kind, amendment.post_only.value_or(false),
                                    amendment.time_in_force.value_or(TimeInForce::GTC), std::nullopt);
      !both)
    return both;
  if (amendment.order_type && !takes.order_types.has(amendment.order_type->kind))
    return std::unexpected(refused(market, std::string{entities::to_string(amendment.order_type->kind)} + " orders",
                                   listed(takes.order_types, kKinds)));
  if (amendment.time_in_force && !takes.times_in_force.has(*amendment.time_in_force))
    return std::unexpected(
        refused(market, "time in force " + std::string{entities::to_string(*amendment.time_in_force)},
                listed(takes.times_in_force, kTimes)));
  if (amendment.post_only.value_or(false) && !takes.post_only)
    return std::unexpected(refused(market, "post-only orders", ""));
  if (amendment.reduce_only && !takes.reduce_only) return std::unexpected(refused(market, "reduce-only orders", ""));
  if (amendment.client_order_id)
    if (auto id = check_client_id(takes.client_id, market, amendment.client_order_id->value, "a client order id"); !id)
      return id;
  if (const auto* id = std::get_if<entities::ClientOrderId>(&amendment.order_id))
    return check_client_id(takes.cancel_client_id, market, id->value, "an order named by its client order id");
  return {};
}

zt_core::Result<void> check_takes(const Takes& takes, entities::Exchange market,
                                  const std::vector<entities::ReplaceOrderRequest>& batch) {
  for (const auto& amendment : batch)
    if (auto ok = check_takes(takes, market, amendment); !ok) return ok;
  return {};
}

zt_core::Result<void> check_takes(const Takes& takes, entities::Exchange market,
                                  const entities::CancelOrderRequest& cancel) {
  if (const auto* id = std::get_if<entities::ClientOrderId>(&cancel.order_id))
    return check_client_id(takes.cancel_client_id, market, id->value, "an order named by its client order id");
  return {};
}

zt_core::Result<void> check_takes(const Takes& takes, entities::Exchange market,
                                  const std::vector<entities::CancelOrderRequest>& batch) {
  for (const auto& cancel : batch)
    if (auto ok = check_takes(takes, market, cancel); !ok) return ok;
  return {};
}

zt_core::Error not_taken(entities::Exchange market, std::string_view what, std::string_view takes) {
  return refused(market, std::string{what}, std::string{takes});
}

zt_core::Result<std::string> gateio_text(entities::Exchange market, const std::string& client_id) {
  constexpr std::size_t kMost = 28;
  const std::string_view own = gateio_client_id_view(client_id);
  bool allowed = !own.empty() && own.size() <= kMost;
  for (const char c : own) {
    const bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    allowed = allowed && (alnum || c == '_' || c == '-' || c == '.');
  }
  if (!allowed)
    return std::unexpected(refused(market, "the client order id \"" + client_id + "\"",
                                   "1 to 28 letters, digits, \"_\", \"-\" or \".\", sent after \"t-\""));
  return gateio_prefixed(client_id);
}

zt_core::Result<void> okx_client_id(entities::Exchange market, std::string_view client_id) {
  constexpr std::size_t kMost = 32;
  bool allowed = !client_id.empty() && client_id.size() <= kMost;
  for (const char c : client_id)
    allowed = allowed && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'));
  if (!allowed)
    return std::unexpected(
        refused(market, "the client order id \"" + std::string{client_id} + "\"", "1 to 32 letters or digits"));
  return {};
}

std::string gateio_prefixed(std::string_view client_id) {
  if (client_id.starts_with(kGateIoPrefix)) return std::string{client_id};
  return std::string{kGateIoPrefix} + std::string{client_id};
}

std::string gateio_order_id(const entities::OrderId& id) {
  if (const auto* client = std::get_if<entities::ClientOrderId>(&id)) return gateio_prefixed(client->value);
  return id.to_string();
}

std::string gateio_client_id(std::string text) {
  if (text.starts_with(kGateIoPrefix)) text.erase(0, kGateIoPrefix.size());
  return text;
}

std::vector<EntryIds> gateio_entry_ids(std::vector<EntryIds> sent) {
  for (EntryIds& ids : sent) ids.client_order_id = gateio_client_id(std::move(ids.client_order_id));
  return sent;
}

}  // namespace zt_exchanges::common
