// The tables behind Exchange and Environment: one row per value, in ordinal order.
#include "zt_core/domain/exchanges/entities/exchange.hpp"

#include <algorithm>
#include <initializer_list>

#include "domain/exchanges/entities/internal/json_readers.hpp"
#include "zt_core/json/writer.hpp"

namespace zt_core::domain::exchanges::entities {

namespace {

enum class Kind : std::uint8_t { Spot, Linear, Inverse, Option, CopyTrade, Dashboard, SpotMargin };

struct ExchangeRow {
  Exchange value;
  std::string_view name;
  std::string_view text;
  std::string_view upper;
  Kind kind;
  std::initializer_list<std::uint64_t> depths;
  std::initializer_list<std::string_view> extra_texts;
};

using enum Exchange;
const ExchangeRow kRows[kExchangeCount] = {
    {BinanceSpot, "BinanceSpot", "binance_spot", "BINANCE_SPOT", Kind::Spot, {5, 10, 20}, {}},
    {BinanceLinear, "BinanceLinear", "binance_linear", "BINANCE_LINEAR", Kind::Linear, {5, 10, 20}, {}},
    {BinanceInverse, "BinanceInverse", "binance_inverse", "BINANCE_INVERSE", Kind::Inverse, {5, 10, 20}, {}},
    {BinanceOption, "BinanceOption", "binance_option", "BINANCE_OPTION", Kind::Option, {10, 20, 50, 100}, {}},
    {BybitSpot, "BybitSpot", "bybit_spot", "BYBIT_SPOT", Kind::Spot, {1, 50}, {}},
    {BybitLinear, "BybitLinear", "bybit_linear", "BYBIT_LINEAR", Kind::Linear, {1, 50, 200, 500}, {}},
    {BybitOption, "BybitOption", "bybit_option", "BYBIT_OPTION", Kind::Option, {25, 100}, {}},
    {BybitCopyTrade, "BybitCopyTrade", "bybit_copy_trade", "BYBIT_COPY_TRADE", Kind::CopyTrade, {},
     {"BYBIT_COPYTRADE", "bybit_copytrade"}},
    {BybitInverse, "BybitInverse", "bybit_inverse", "BYBIT_INVERSE", Kind::Inverse, {1, 50, 200, 500}, {}},
    {ZoomexLinear, "ZoomexLinear", "zoomex_linear", "ZOOMEX_LINEAR", Kind::Linear, {25, 200}, {}},
    {ZoomexInverse, "ZoomexInverse", "zoomex_inverse", "ZOOMEX_INVERSE", Kind::Inverse, {25, 200}, {}},
    {OkxSpot, "OkxSpot", "okx_spot", "OKX_SPOT", Kind::Spot, {1, 5, 50, 400}, {}},
    {OkxLinear, "OkxLinear", "okx_linear", "OKX_LINEAR", Kind::Linear, {1, 5, 50, 400}, {}},
    {OkxInverse, "OkxInverse", "okx_inverse", "OKX_INVERSE", Kind::Inverse, {1, 5, 50, 400}, {}},
    {OkxOption, "OkxOption", "okx_option", "OKX_OPTION", Kind::Option, {1, 5, 50, 400}, {}},
    {KucoinSpot, "KucoinSpot", "kucoin_spot", "KUCOIN_SPOT", Kind::Spot, {5, 50}, {}},
    {KucoinLinear, "KucoinLinear", "kucoin_linear", "KUCOIN_LINEAR", Kind::Linear, {5, 50}, {}},
    {KucoinInverse, "KucoinInverse", "kucoin_inverse", "KUCOIN_INVERSE", Kind::Inverse, {5, 50}, {}},
    {GateIoSpot, "GateIoSpot", "gate_io_spot", "GATE_IO_SPOT", Kind::Spot, {5, 10, 20, 50, 100},
     {"GATEIO_SPOT", "gateio_spot"}},
    {GateIoLinear, "GateIoLinear", "gate_io_linear", "GATE_IO_LINEAR", Kind::Linear, {5, 10, 20, 50, 100},
     {"GATEIO_LINEAR", "gateio_linear"}},
    {GateIoInverse, "GateIoInverse", "gate_io_inverse", "GATE_IO_INVERSE", Kind::Inverse, {5, 10, 20, 50, 100},
     {"GATEIO_INVERSE", "gateio_inverse"}},
    {GateIoOption, "GateIoOption", "gate_io_option", "GATE_IO_OPTION", Kind::Option, {1, 5, 10, 20, 50},
     {"GATEIO_OPTION", "gateio_option"}},
    {ParadigmFutureSpreadDashboard, "ParadigmFutureSpreadDashboard", "paradigm_future_spread_dashboard",
     "PARADIGM_FUTURE_SPREAD_DASHBOARD", Kind::Dashboard, {}, {"paradigmFutureSpreadDashboard"}},
    {BinanceSpotMargin, "BinanceSpotMargin", "binance_spot_margin", "BINANCE_SPOT_MARGIN", Kind::SpotMargin,
     {5, 10, 20}, {}},
    {BybitSpotMargin, "BybitSpotMargin", "bybit_spot_margin", "BYBIT_SPOT_MARGIN", Kind::SpotMargin, {1, 50}, {}},
    {OkxSpotMargin, "OkxSpotMargin", "okx_spot_margin", "OKX_SPOT_MARGIN", Kind::SpotMargin, {1, 5, 50, 400}, {}},
    {GateIoSpotMargin, "GateIoSpotMargin", "gate_io_spot_margin", "GATE_IO_SPOT_MARGIN", Kind::SpotMargin,
     {5, 10, 20, 50, 100}, {"GATEIO_SPOT_MARGIN", "gateio_spot_margin"}},
    {KucoinSpotMargin, "KucoinSpotMargin", "kucoin_spot_margin", "KUCOIN_SPOT_MARGIN", Kind::SpotMargin, {5, 50},
     {}},
    {BitmartSpot, "BitmartSpot", "bitmart_spot", "BITMART_SPOT", Kind::Spot, {5, 20, 50}, {}},
    {BitmartSpotMargin, "BitmartSpotMargin", "bitmart_spot_margin", "BITMART_SPOT_MARGIN", Kind::SpotMargin,
     {5, 20, 50}, {}},
    {BitmartLinear, "BitmartLinear", "bitmart_linear", "BITMART_LINEAR", Kind::Linear, {5, 20, 50}, {}},
    {BitmartInverse, "BitmartInverse", "bitmart_inverse", "BITMART_INVERSE", Kind::Inverse, {5, 20, 50}, {}},
    {MexcSpot, "MexcSpot", "mexc_spot", "MEXC_SPOT", Kind::Spot, {5, 10, 20}, {}},
    {MexcLinear, "MexcLinear", "mexc_linear", "MEXC_LINEAR", Kind::Linear, {5, 10, 20}, {}},
    {MexcInverse, "MexcInverse", "mexc_inverse", "MEXC_INVERSE", Kind::Inverse, {5, 10, 20}, {}},
    {GmexSpot, "GmexSpot", "gmex_spot", "GMEX_SPOT", Kind::Spot, {}, {}},
};

constexpr std::array<Exchange, kExchangeCount> make_all() {
  std::array<Exchange, kExchangeCount> all{};
  for (std::size_t i = 0; i < kExchangeCount; ++i) all[i] = static_cast<Exchange>(i);
  return all;
}
constexpr auto kAll = make_all();

const ExchangeRow& row(Exchange e) noexcept { return kRows[ordinal(e)]; }

struct EnvironmentRow {
  std::string_view name, text, upper;
};
const EnvironmentRow kEnvironments[] = {
    {"Mainnet", "mainnet", "MAINNET"},
    {"Testnet", "testnet", "TESTNET"},
    {"Demo", "demo", "DEMO"},
};

// The value names a JSON refusal lists, in ordinal order, taken from the rows above.
template <class Rows, std::size_t N>
constexpr std::array<std::string_view, N> names_of(const Rows (&rows)[N]) {
  std::array<std::string_view, N> names{};
  for (std::size_t i = 0; i < N; ++i) names[i] = rows[i].name;
  return names;
}

}  // namespace

std::span<const Exchange> all_exchanges() noexcept { return kAll; }

std::span<const std::string_view> exchange_names() noexcept {
  static const auto kNames = names_of(kRows);
  return kNames;
}
std::string_view to_string(Exchange e) noexcept { return row(e).text; }
std::string_view debug_name(Exchange e) noexcept { return row(e).name; }

std::optional<Exchange> parse_exchange(std::string_view text) noexcept {
  for (const auto& r : kRows) {
    if (text == r.upper || text == r.name || text == r.text) return r.value;
    if (std::find(r.extra_texts.begin(), r.extra_texts.end(), text) != r.extra_texts.end()) return r.value;
  }
  return std::nullopt;
}

bool is_spot(Exchange e) noexcept { return row(e).kind == Kind::Spot; }
bool is_linear(Exchange e) noexcept { return row(e).kind == Kind::Linear; }
bool is_inverse(Exchange e) noexcept { return row(e).kind == Kind::Inverse; }
std::vector<std::uint64_t> order_book_depth(Exchange e) { return {row(e).depths.begin(), row(e).depths.end()}; }

std::string_view to_string(Environment e) noexcept { return kEnvironments[static_cast<std::size_t>(e)].text; }
std::string_view debug_name(Environment e) noexcept { return kEnvironments[static_cast<std::size_t>(e)].name; }

std::optional<Environment> parse_environment(std::string_view text) noexcept {
  for (std::size_t i = 0; i < std::size(kEnvironments); ++i) {
    const auto& r = kEnvironments[i];
    if (text == r.name || text == r.text || text == r.upper) return static_cast<Environment>(i);
  }
  return std::nullopt;
}

}  // namespace zt_core::domain::exchanges::entities

namespace zt_core::json {

namespace entities = domain::exchanges::entities;

Result<entities::Exchange> Codec<entities::Exchange>::read(Node node) {
  return entities::internal::read_enum<entities::Exchange, entities::parse_exchange>(node, "Exchange",
                                                                                     entities::exchange_names());
}
void Codec<entities::Exchange>::write(const entities::Exchange& value, Writer& w) {
  w.string(entities::to_string(value));
}
void Codec<entities::Exchange>::debug(const entities::Exchange& value, std::string& out) {
  out += entities::debug_name(value);
}

Result<entities::Environment> Codec<entities::Environment>::read(Node node) {
  static const auto kNames = entities::names_of(entities::kEnvironments);
  return entities::internal::read_enum<entities::Environment, entities::parse_environment>(node, "Environment",
                                                                                           kNames);
}
void Codec<entities::Environment>::write(const entities::Environment& value, Writer& w) {
  w.string(entities::to_string(value));
}
void Codec<entities::Environment>::debug(const entities::Environment& value, std::string& out) {
  out += entities::debug_name(value);
}

}  // namespace zt_core::json
