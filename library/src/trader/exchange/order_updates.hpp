// The live trader's private order stream: the conversion of Bybit's order records into order updates, the
// instrument lookup it needs, and the reader task that publishes what the stream delivers.
//
//   SymbolLookup lookup{Exchange::BybitLinear, state.symbol_info, rest};
//   auto update = co_await convert_order_to_order_update(std::move(record), lookup);
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>

#include "bybit/ws/client/private.hpp"
#include "kestrelia/error.hpp"
#include "kestrelia/trader/trader.hpp"
#include "zt_core/domain/exchanges/unified_rest_client.hpp"

namespace kestrelia::trader::exchange {

// The instrument information of the account's symbols, keyed by the exchange's own symbol text ("BTCUSDT").
// Seeded with the trader's pairs; a symbol it does not know is looked up once in the connector's instrument
// list, so a trader built without pairs (the Python Trader, a follower) still converts every order.
class SymbolLookup {
 public:
  SymbolLookup(Exchange exchange, const std::map<CurrencyPair, UnifiedSymbolInfo>& known,
               std::shared_ptr<const UnifiedRestClient> rest);

  // nullptr when neither the trader nor the connector knows the symbol.
  asio::awaitable<const UnifiedSymbolInfo*> find(const std::string& symbol);

 private:
  std::map<std::string, UnifiedSymbolInfo, std::less<>> by_symbol_;
  std::shared_ptr<const UnifiedRestClient> rest_;
  bool connector_read_ = false;
};

// The pair of an exchange symbol without instrument information: split before its quote coin (USDT, USDC, USD,
// BTC, ETH), the option's underlying before its first "-"; nullopt when none fits.
[[nodiscard]] std::optional<CurrencyPair> guess_pair(std::string_view symbol);

// One order record as an order update. A record whose instrument is unknown keeps the guessed pair and its
// quantity as sent (a spot market buy's quantity then stays in the quote coin), with a warning; an error for
// an order type, category or time the update cannot carry, or a symbol no pair can be read from.
[[nodiscard]] asio::awaitable<Result<UnifiedOrderUpdate>> convert_order_to_order_update(
    bybit::ws::models::private_::Order order, SymbolLookup& lookup);

// Reads the stream for as long as the task runs: converts every order record and publishes it on `tx`;
// operation replies other than heartbeats are logged at debug level; a record that does not convert is logged
// at error level with its order ids.
asio::awaitable<void> read_order_stream(bybit::ws::client::private_::PrivateStream stream, OrderUpdateSender tx,
                                        SymbolLookup lookup);

}  // namespace kestrelia::trader::exchange
