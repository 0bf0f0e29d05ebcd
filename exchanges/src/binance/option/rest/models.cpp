// Binance options replies to unified records: the instrument map with its option info, positions and balances.
#include "zt_exchanges/binance/option/rest/models.hpp"

#include <cmath>
#include <limits>

#include "zt_core/domain/exchanges/margin.hpp"
#include "zt_core/json/writer.hpp"
#include "zt_core/text/excerpt.hpp"
#include "zt_core/text/float.hpp"
#include "zt_core/utils/precision.hpp"
#include "zt_core/utils/time.hpp"
#include "zt_exchanges/common/extra_params.hpp"
#include "zt_core/text/case.hpp"

namespace zt_exchanges::binance::option::rest::models {

namespace {

using entities::Exchange;
using namespace futures;

// Stamped on instruments and balances built here; positions take their exchange from the caller
// instead.
constexpr Exchange kExchange = Exchange::BinanceOption;

// Narrows the decimal place count to one byte and passes a failed lookup on unchanged.
zt_core::Result<std::uint8_t> places_of(double value) {
  auto places = zt_core::utils::precision::get_decimal_place(value);
  if (!places) return zt_core::failed(places);
  return static_cast<std::uint8_t>(*places);
}

// Empty pieces are kept, so the count is always the number of dashes plus one:
// "BTC-240628-60000-C" gives four parts, "A--B" gives three with an empty middle, and an empty
// text gives one empty part. The parts are views into the argument, whose text must outlive them.
std::vector<std::string_view> split_dashes(std::string_view symbol) {
  std::vector<std::string_view> parts;
  std::size_t at = 0;
  while (true) {
    const std::size_t dash = symbol.find('-', at);
    parts.push_back(symbol.substr(at, dash == std::string_view::npos ? std::string_view::npos : dash - at));
    if (dash == std::string_view::npos) return parts;
    // After a trailing dash this equals the length, which substr still accepts, so the last part
    // comes out empty.
    at = dash + 1;
  }
}

// A value above the signed maximum would turn negative in the cast, so it fails here, with the
// caller's label in the message.
zt_core::Result<std::int64_t> millis_of(std::uint64_t value, std::string_view what) {
  if (value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
    return zt_core::fail(std::string{what} + " out of range: " + std::to_string(value));
  return static_cast<std::int64_t>(value);
}

// Every check runs before anything is built, so a record either converts whole or returns the
// first failure in the order below.
zt_core::Result<entities::UnifiedSymbolInfo> unified_symbol(const SymbolData& symbol) {
  // Both pointers look into the filters of the caller's record, which outlives this call; null
  // afterwards means the filter was not listed.
  const PriceFilter* price = nullptr;
  const LotSize* lot = nullptr;
  for (const SymbolFilters& filter : symbol.filters) {  // the last filter of a kind wins
    if (const auto* f = std::get_if<PriceFilter>(&filter)) price = f;
    else if (const auto* f = std::get_if<LotSize>(&filter)) lot = f;
  }
  const auto parts = split_dashes(symbol.symbol);
  // In "BTC-240628-60000-C" only the first part, the base coin, and the third, the strike, are
  // used. Expiry and side come from the record's own fields.
  if (parts.size() != 4) return zt_core::fail("Failed to extract option info from symbol " + symbol.symbol);
  if (!lot) return zt_core::fail("Unable to find 'minQty' in SymbolFilters");
  if (!price) return zt_core::fail("Unable to find 'minPrice' in SymbolFilters");
  // Tested apart from the parse below, because that one replaces whatever error it gets with a
  // single fixed text.
  if (parts[2].empty()) return zt_core::fail("cannot parse float from empty string");
  auto strike = common::params::decimal("strike", parts[2]);
  if (!strike) return zt_core::fail("invalid float literal");
  // Needed for the step fallback further down, yet a failure rejects the instrument even when the
  // filter gives its own step.
  auto quantity_places = places_of(lot->min_qty);
  if (!quantity_places) return zt_core::failed(quantity_places);
  // The count itself is dropped: this only rejects an instrument whose tick size has no
  // determinable number of places.
  if (auto tick = places_of(price->tick_size); !tick) return zt_core::failed(tick);
  auto expiry_ms = millis_of(symbol.expiry_date, "Expiry date");
  if (!expiry_ms) return zt_core::failed(expiry_ms);
  auto expiry = zt_core::utils::time::get_datetime_from_millis(*expiry_ms);
  if (!expiry) return zt_core::failed(expiry);

  entities::UnifiedOptionInfo option;
  option.price = *strike;
  option.settle_coin = symbol.quote_asset;
  // Lowercased so that "CALL" and "Call" both match the comparison below.
  const std::string side = zt_core::text::ascii_lower(symbol.side);
  option.option_type = side == "call" ? entities::OptionType::Call : entities::OptionType::Put;
  option.delivery_time = *expiry;

  entities::UnifiedSymbolInfo info;
  // All strikes and expiries on one base and quote share this pair; the option info is what tells
  // them apart.
  info.symbol = entities::CurrencyPair{std::string{parts[0]}, symbol.quote_asset};
  info.option_info = std::move(option);
  info.exchange = kExchange;
  info.tick_size = price->tick_size;
  info.max_qty = lot->max_qty;
  info.min_qty = lot->min_qty;
  // LOT_SIZE counts contracts; the options list no bound on an order's value.
  info.max_amount = std::numeric_limits<double>::max();
  info.min_amount = 0.0;
  // LOT_SIZE's "stepSize"; without one, the least's last place.
  info.qty_step = lot->step_size > 0 ? lot->step_size : zt_core::utils::precision::step_of_places(*quantity_places);
  return info;
}

}  // namespace

// All or nothing: the first instrument that fails to convert discards the map built so far. Keys
// are the exchange's own symbol text, which is what a position record is looked up by.
zt_core::Result<common::SymbolInfoMap> into_unified(const SymbolInfoResult& info) {
  common::SymbolInfoMap map;
  for (const SymbolData& symbol : info.option_symbols.read) {
    auto unified = unified_symbol(symbol);
    if (!unified) return zt_core::failed(unified);
    // If a symbol is listed twice, the later entry replaces the earlier one.
    map.insert_or_assign(symbol.symbol, std::move(*unified));
  }
  return map;
}

// Needs the map built from the instrument list, since the record's symbol text alone does not give
// the unified pair; an unknown symbol is an error.
zt_core::Result<entities::UnifiedPosition> PositionRisk::into_unified(Exchange exchange,
                                                                      const common::SymbolInfoMap& symbols) const {
  const auto it = symbols.find(symbol);
  if (it == symbols.end()) return zt_core::fail("Symbol " + zt_core::text::unquoted_excerpt(symbol) + " not found");
  entities::PositionSide side;
  // Zero is tested first, so an empty hedge-side record reads as closed rather than long or short.
  // Without a hedge side the sign decides: -2 is a one-way short. A NaN quantity there fails every
  // comparison and ends in the error.
  if (quantity == 0) side = entities::PositionSide::Closed;
  else if (position_side == EventPositionSide::Short) side = entities::PositionSide::HedgeShort;
  else if (position_side == EventPositionSide::Long) side = entities::PositionSide::HedgeLong;
  else if (quantity > 0) side = entities::PositionSide::OneWayLong;
  else if (quantity < 0) side = entities::PositionSide::OneWayShort;
  else return zt_core::fail("Unable to determine position side");
  std::optional<entities::DateTime> updated;
  // A missing time leaves the field unset, while a time that cannot be represented fails the whole
  // position.
  if (time) {
    auto millis = millis_of(*time, "Position time");
    if (!millis) return zt_core::failed(millis);
    auto at = zt_core::utils::time::get_datetime_from_millis(*millis);
    if (!at) return zt_core::failed(at);
    updated = *at;
  }

  // "quantity" counts contracts, the unit an order takes; "positionCost" is what they cost in the quote asset.
  const double size = std::abs(quantity);
  entities::UnifiedPosition position;
  position.symbol = it->second.symbol;
  // Unsigned: the direction lives only in the position side. A quantity of -2 at an entry price of
  // 150 gives quantity 2 and value 300.
  position.quantity = size;
  position.value = size * entry_price;
  position.entry_price = entry_price;
  position.unrealized_pnl = unrealized_profit;
  // This price, the cross margin and the leverage of 1 are constants set here, not values read
  // from the record.
  position.liquidation_price = 0.0;
  position.position_side = side;
  position.margin = entities::PositionMargin::Cross;
  position.initial_margin = zt_core::domain::exchanges::calculate_initial_margin(size, entry_price, 1.0);
  position.leverage = 1.0;
  position.exchange = exchange;
  position.updated_time = updated;
  return position;
}

// Keeps the order of the records and returns no partial list: one open record that fails to
// convert fails the call.
zt_core::Result<std::vector<entities::UnifiedPosition>> open_positions_into_unified(
    const std::vector<PositionRisk>& records, Exchange exchange, const common::SymbolInfoMap& symbols) {
  std::vector<entities::UnifiedPosition> positions;
  for (const PositionRisk& record : records) {
    // Skipped before the lookup, so a closed position in an instrument missing from the map does
    // not cause an error.
    if (record.position_cost == 0) continue;  // NaN compares unequal and stays
    auto position = record.into_unified(exchange, symbols);
    if (!position) return zt_core::failed(position);
    positions.push_back(std::move(*position));
  }
  return positions;
}

std::vector<entities::UnifiedBalance> into_unified(GetBalanceResult account, const common::Unconverted& unread) {
  std::vector<entities::UnifiedBalance> balances;
  // The size has to be read before the loop header moves the assets away.
  balances.reserve(account.assets.read.size());
  for (AssetData& asset : unread.read(std::move(account.assets))) {
    entities::UnifiedBalance balance;
    balance.exchange = kExchange;
    // The account was taken by value, so the coin name can be moved out instead of copied.
    balance.coin = std::move(asset.asset);
    balance.wallet_balance = asset.wallet_balance;
    balance.available_balance = asset.available_balance;
    balances.push_back(std::move(balance));
  }
  return balances;
}

// Emits the number as a quoted JSON string, not as a bare JSON number.
void write_decimal_text(const double& value, zt_core::json::Writer& w) {
  w.string(zt_core::text::display_float(value));
}

}  // namespace zt_exchanges::binance::option::rest::models
