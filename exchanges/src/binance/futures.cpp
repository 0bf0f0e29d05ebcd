// The shared parts of the Binance futures REST replies: filter list, order limits and checks, the lenient order
// type and time in force, batch reply entries and the batch cancel id lists.
#include "zt_exchanges/binance/futures.hpp"

#include <limits>

#include "zt_core/json/writer.hpp"
#include "zt_core/text/excerpt.hpp"
#include "zt_core/text/float.hpp"
#include "zt_core/utils/deserializer.hpp"
#include "zt_core/utils/precision.hpp"
#include "zt_core/utils/time.hpp"
#include "zt_exchanges/binance/lenient.hpp"
#include "zt_exchanges/common/order_checks.hpp"

namespace zt_exchanges::binance::futures {

// A kind Binance added after this list was written says nothing about the kinds orders are checked against.
zt_core::json::Result<std::vector<SymbolFilters>> read_symbol_filters(zt_core::json::Node node) {
  return read_known_kinds<SymbolFilters>(node);
}

zt_core::Result<FilterLimits> order_limits(const std::vector<SymbolFilters>& filters) {
  std::optional<double> min_price, max_price, market_min_qty, market_max_qty, min_qty, max_qty, min_notional;
  double step_size = 0;
  double market_step_size = 0;
  for (const SymbolFilters& filter : filters) {
    if (const auto* f = std::get_if<PriceFilter>(&filter)) {
      min_price = f->min_price;
      max_price = f->max_price;
    } else if (const auto* f = std::get_if<MarketLotSize>(&filter)) {
      market_min_qty = f->min_qty;
      market_max_qty = f->max_qty;
      market_step_size = f->step_size;
    } else if (const auto* f = std::get_if<LotSize>(&filter)) {
      min_qty = f->min_qty;
      max_qty = f->max_qty;
      step_size = f->step_size;
    } else if (const auto* f = std::get_if<MinNotional>(&filter)) {
      min_notional = f->notional;
    }
  }
  if (!min_price) return zt_core::fail("no min_price");
  if (!max_price) return zt_core::fail("no max_price");
  if (!market_min_qty) return zt_core::fail("no market_min_qty");
  if (!market_max_qty) return zt_core::fail("no market_max_qty");
  if (!min_qty) return zt_core::fail("no min_qty");
  if (!max_qty) return zt_core::fail("no max_qty");
  if (!min_notional) return zt_core::fail("no min_notional");
  return FilterLimits{*min_price, *max_price,   *market_min_qty, *market_max_qty, *min_qty,
                      *max_qty,   *min_notional, step_size,       market_step_size};
}

common::Lot order_lot(const FilterLimits& limits, bool at_market_price) {
  if (at_market_price) return {limits.market_step_size, limits.market_min_qty, limits.market_max_qty};
  return {limits.step_size, limits.min_qty, limits.max_qty};
}

zt_core::Result<zt_core::utils::Decimal> checked_order_quantity(double quantity, double price,
                                                                const FilterLimits& limits, bool at_market_price,
                                                                bool reduce_only) {
  auto cut = common::lot_quantity(quantity, order_lot(limits, at_market_price));
  if (!cut) return zt_core::failed(cut);
  // MIN_NOTIONAL values a MARKET order at the mark price and exempts reduce-only orders: neither can be judged here.
  if (reduce_only || (at_market_price && price == 0)) return cut;
  if (!(cut->to_double() * price >= limits.min_notional)) {
    std::string message = "The order value is invalid: ";
    zt_core::text::append_debug_float(message, price * quantity);
    message += ", order value must be greater than: ";
    zt_core::text::append_debug_float(message, limits.min_notional);
    return zt_core::fail(std::move(message));
  }
  return cut;
}

namespace {
zt_core::Result<std::uint8_t> places_of(double value) {
  auto places = zt_core::utils::precision::get_decimal_place(value);
  if (!places) return zt_core::failed(places);
  return static_cast<std::uint8_t>(*places);
}
}  // namespace

zt_core::Result<FilterInfo> filter_info(const std::vector<SymbolFilters>& filters, entities::Exchange exchange) {
  const PriceFilter* price = nullptr;
  const LotSize* lot = nullptr;
  const MarketLotSize* market_lot = nullptr;
  const MinNotional* notional = nullptr;
  for (const SymbolFilters& filter : filters) {  // the last filter of a kind wins
    if (const auto* f = std::get_if<PriceFilter>(&filter)) price = f;
    else if (const auto* f = std::get_if<LotSize>(&filter)) lot = f;
    else if (const auto* f = std::get_if<MarketLotSize>(&filter)) market_lot = f;
    else if (const auto* f = std::get_if<MinNotional>(&filter)) notional = f;
  }
  if (!lot) return zt_core::fail("Unable to find 'minQty' in SymbolFilters");
  if (!price) return zt_core::fail("Unable to find 'minPrice' in SymbolFilters");
  auto quantity_places = places_of(lot->min_qty);
  if (!quantity_places) return zt_core::failed(quantity_places);
  if (auto tick = places_of(price->tick_size); !tick) return zt_core::failed(tick);
  FilterInfo out;
  out.info.exchange = exchange;
  out.info.tick_size = price->tick_size;
  // LOT_SIZE holds a limit order: its least, most and "stepSize", the lot (without one, the least's last place);
  // MARKET_LOT_SIZE's "maxQty" is a market order's most apart.
  out.info.max_qty = lot->max_qty;
  out.info.min_qty = lot->min_qty;
  out.info.qty_step =
      lot->step_size > 0 ? lot->step_size : zt_core::utils::precision::step_of_places(*quantity_places);
  if (market_lot && market_lot->max_qty > 0) out.info.max_market_qty = market_lot->max_qty;
  if (notional) out.min_notional = notional->notional;
  return out;
}

zt_core::Result<entities::UnifiedFundingRate> unified_funding_rate(const std::string& symbol, double mark_price,
                                                                   double index_price,
                                                                   std::optional<double> last_funding_rate,
                                                                   std::uint64_t next_funding_time,
                                                                   entities::Exchange exchange,
                                                                   const common::SymbolInfoMap& symbols) {
  const auto it = symbols.find(symbol);
  if (it == symbols.end())
    return zt_core::fail("cannot find symbol info for symbol: " + zt_core::text::unquoted_excerpt(symbol));
  if (!last_funding_rate) return zt_core::fail("no funding rate for " + symbol);
  if (next_funding_time > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
    return zt_core::fail("Next funding time out of range: " + std::to_string(next_funding_time));
  auto next = zt_core::utils::time::get_datetime_from_millis(static_cast<std::int64_t>(next_funding_time));
  if (!next) return zt_core::failed(next);
  entities::UnifiedFundingRate out;
  out.symbol = it->second.symbol;
  out.mark_price = mark_price;
  out.index_price = index_price;
  out.funding_rate = *last_funding_rate;
  out.next_funding_time = *next;
  out.exchange = exchange;
  return out;
}

void write_decimal_text(const double& value, zt_core::json::Writer& w) {
  w.string(zt_core::text::display_float(value));
}

std::string order_id_list_text(const std::vector<std::uint64_t>& ids) {
  std::string out = "[";
  for (std::size_t i = 0; i < ids.size(); ++i) {
    if (i != 0) out += ',';
    out += std::to_string(ids[i]);
  }
  out += ']';
  return out;
}

std::string client_id_list_text(const std::vector<std::string>& ids) { return zt_core::json::to_string(ids); }

namespace detail {
bool is_error_entry(zt_core::json::Node node) {
  return node.is_object() && node.find("code").valid() && !node.find("orderId").valid() &&
         !node.find("order_id").valid();
}
}  // namespace detail

std::vector<common::EntryIds> answered_ids(std::vector<common::EntryIds> sent) {
  for (common::EntryIds& ids : sent)
    if (auto number = zt_core::utils::deserializer::parse_u64(ids.order_id)) ids.order_id = std::to_string(*number);
  return sent;
}

}  // namespace zt_exchanges::binance::futures

namespace zt_core::json {

using zt_exchanges::binance::futures::LenientOrderType;

Result<LenientOrderType> Codec<LenientOrderType>::read(Node node) {
  if (!node.is_string()) return std::unexpected(invalid_type(node, "a string"));
  LenientOrderType out;
  out.text = std::string{node.as_str()};
  // A conditional type the core does not read ("TAKE_PROFIT_MARKET", a bare "STOP_MARKET") keeps its text only.
  if (auto known = Codec<domain::exchanges::entities::OrderType>::read(node)) out.known = *known;
  return out;
}

void Codec<LenientOrderType>::write(const LenientOrderType& value, Writer& w) {
  if (value.known) {
    Codec<domain::exchanges::entities::OrderType>::write(*value.known, w);
  } else {
    w.string(value.text);
  }
}

void Codec<LenientOrderType>::debug(const LenientOrderType& value, std::string& out) {
  if (value.known) {
    Codec<domain::exchanges::entities::OrderType>::debug(*value.known, out);
  } else {
    out += "Unknown(";
    zt_core::text::debug_to(out, value.text);
    out += ')';
  }
}

using zt_exchanges::binance::futures::LenientTimeInForce;

Result<LenientTimeInForce> Codec<LenientTimeInForce>::read(Node node) {
  if (!node.is_string()) return std::unexpected(invalid_type(node, "a string"));
  LenientTimeInForce out;
  out.text = std::string{node.as_str()};
  if (auto known = Codec<domain::exchanges::entities::TimeInForce>::read(node)) out.known = *known;
  return out;
}

void Codec<LenientTimeInForce>::write(const LenientTimeInForce& value, Writer& w) {
  if (value.known) {
    Codec<domain::exchanges::entities::TimeInForce>::write(*value.known, w);
  } else {
    w.string(value.text);
  }
}

void Codec<LenientTimeInForce>::debug(const LenientTimeInForce& value, std::string& out) {
  if (value.known) {
    Codec<domain::exchanges::entities::TimeInForce>::debug(*value.known, out);
  } else {
    out += "Unknown(";
    zt_core::text::debug_to(out, value.text);
    out += ')';
  }
}

}  // namespace zt_core::json
