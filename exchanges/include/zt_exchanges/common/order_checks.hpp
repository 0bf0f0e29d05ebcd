// The checks an order passes against its instrument before anything is signed, with the texts every connector
// shares: the instrument lookup by symbol, the bounds of a quantity that is not sent (a market buy's base
// quantity, where the quote amount goes out), the cut of such a quote amount, and, for venues without instrument
// rules here, the finite positive quantity and finite price of every order. An order quantity that is sent takes
// the one lot step (step_cut.hpp).
//
//   if (auto ok = common::check_order_figures(request.quantity, request.price); !ok) return zt_core::failed(ok);
//   const auto* instrument = common::find_instrument(symbol_info_, request.currency_pair);
//   const auto* swap = common::find_instrument(okx_map, pair, [](const auto& p) { return p.symbol_by_exchange(kOkx); });
//   if (!instrument) return std::unexpected(common::invalid_pair(request.currency_pair));
//   if (auto ok = common::check_quantity(request.quantity, lot.min, lot.max); !ok) return zt_core::failed(ok);
#pragma once

#include <cmath>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "zt_core/domain/exchanges/entities/currency_pair.hpp"
#include "zt_core/domain/exchanges/entities/order_request.hpp"
#include "zt_core/error.hpp"

namespace zt_exchanges::common {

// The record stored under `symbol`, the exchange's own symbol text ("BTC-USDT-SWAP", "BTC_USDT"), or nullptr.
template <class Record, class Less>
const Record* find_instrument(const std::map<std::string, Record, Less>& instruments, const std::string& symbol) {
  const auto it = instruments.find(symbol);
  return it == instruments.end() ? nullptr : &it->second;
}

// The record stored under the pair's symbol (base and quote joined, compared byte for byte), or nullptr.
template <class Record, class Less>
const Record* find_instrument(const std::map<std::string, Record, Less>& instruments,
                              const zt_core::domain::exchanges::entities::CurrencyPair& pair) {
  return find_instrument(instruments, pair.symbol());
}

// The record stored under the key `symbol_of(pair)` gives: for venues whose maps key by their own symbol text.
template <class Record, class Less, class SymbolOf>
const Record* find_instrument(const std::map<std::string, Record, Less>& instruments,
                              const zt_core::domain::exchanges::entities::CurrencyPair& pair, SymbolOf symbol_of) {
  return find_instrument(instruments, std::string{symbol_of(pair)});
}

// A refusal of an order figure (a quantity, a price, a notional) made before anything is sent: the unified error
// shows its message as it is, without the text that says the exchange was called.
[[nodiscard]] zt_core::Error refused_figure(std::string message);

// "This currency pair is invalid: CurrencyPair { base: "BTC", quote: "USDT" }"
[[nodiscard]] zt_core::Error invalid_pair(const zt_core::domain::exchanges::entities::CurrencyPair& pair);

// min <= quantity <= max, both bounds included; a NaN quantity fails. "The quantity is invalid: 0.0005, quantity
// must be within: 0.001, and: 100.0" (the numbers as debug text).
[[nodiscard]] zt_core::Result<void> check_quantity(double quantity, double min, double max);

// A price named after the caller's argument: finite and above 0 where the order needs it, else finite and not below 0
// (0 then stands for no price). Written so that a NaN fails. "The limit is invalid: NaN, limit must be a finite
// number above 0" (the number as debug text).
// Inline: an order on its way passes it in a few instructions; only a refusal leaves the line to write its text.
[[nodiscard]] zt_core::Result<void> price_refusal(double price, bool required, std::string_view argument);
[[nodiscard]] inline zt_core::Result<void> check_price(double price, bool required, std::string_view argument) {
  if (std::isfinite(price) && (required ? price > 0.0 : price >= 0.0)) [[likely]]
    return {};
  return price_refusal(price, required, argument);
}

// The prices of an order, before anything is signed: "price", which the types that rest at a price need (Limit,
// StopLimit, LimitMaker, BlockTradeLimit), and a stop's "trigger_price", always needed.
[[nodiscard]] zt_core::Result<void> check_prices(const zt_core::domain::exchanges::entities::OrderRequest& request);

// The figures an order sends, refused before anything is signed where the venue checks them against its
// instruments itself. A quantity must be finite and above 0: "The quantity is invalid: 0.0, quantity must be
// finite and greater than: 0.0" (NaN and infinities included).
[[nodiscard]] zt_core::Result<void> check_order_quantity(double quantity);
// A price, trigger price, … must be finite: "The price is invalid: inf, price must be finite" for `name` "price".
[[nodiscard]] zt_core::Result<void> check_finite(std::string_view name, double value);
// check_order_quantity, then check_finite("price", price): for venues that send the price with every order.
[[nodiscard]] zt_core::Result<void> check_order_figures(double quantity, double price);

// The extra parameters of an order or an amendment: one whose text is a number that is not finite (NaN or an
// infinity in any case, a decimal beyond a double's range) is refused whatever its key, naming it ("The extra
// parameter stopLoss is invalid: "inf", it must be a finite number"). No venue takes such a number, and a
// connector that hands a parameter on as its text (Bybit's "triggerPrice", Binance's "stopPrice") would send it.
[[nodiscard]] zt_core::Result<void> check_extra_numbers(
    const std::optional<zt_core::domain::exchanges::entities::ExtraParams>& extra);

// Every figure of a new order, before anything is signed: a quantity finite and above 0 (check_order_quantity),
// then check_prices and check_extra_numbers. Every market asks it of each order of a single or batch call
// (`MarketCore::check_figures`, which the unified adapter calls first), so no venue receives a NaN written as null
// or "NaN", or a stop without its trigger. Inline beside check_price: an order on its way passes it in a few
// instructions.
[[nodiscard]] inline zt_core::Result<void> check_figures(
    const zt_core::domain::exchanges::entities::OrderRequest& request) {
  if (!(std::isfinite(request.quantity) && request.quantity > 0.0)) [[unlikely]]
    return check_order_quantity(request.quantity);
  if (auto checked = check_prices(request); !checked) [[unlikely]]
    return checked;
  if (request.extra_params) [[unlikely]]
    return check_extra_numbers(request.extra_params);
  return {};
}

// The figures of an amendment, which sends its new quantity and price whatever they are: the quantity finite and
// above 0, the price finite and not below 0 (above 0 where a new type that rests at a price is named), the
// trigger price of a new stop type finite and above 0, and its extra parameters as check_extra_numbers says.
[[nodiscard]] zt_core::Result<void> check_figures(
    const zt_core::domain::exchanges::entities::ReplaceOrderRequest& request);

}  // namespace zt_exchanges::common
