// The live trader's private order stream: the conversion of Bybit's order records into order updates, the
// instrument lookup it needs, and the reader task that publishes what the stream delivers and, each time the
// stream logs in again, what it missed while it was away.
//
//   SymbolLookup lookup{Exchange::BybitLinear, state.symbol_info, rest};
//   auto update = co_await convert_order_to_order_update(std::move(record), lookup);
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "bybit/ws/client/private.hpp"
#include "kestrelia/error.hpp"
#include "kestrelia/trader/trader.hpp"
#include "trader/exchange/open_orders.hpp"
#include "zt_core/domain/exchanges/unified_rest_client.hpp"
#include "zt_exchanges/bybit/order_lookup.hpp"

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

  // True the first time a pair is guessed for `symbol`: its warning is told once.
  [[nodiscard]] bool first_guess(const std::string& symbol);

 private:
  std::map<std::string, UnifiedSymbolInfo, std::less<>> by_symbol_;
  std::set<std::string, std::less<>> guessed_;
  std::shared_ptr<const UnifiedRestClient> rest_;
  bool connector_read_ = false;
};

// The pair of an exchange symbol without instrument information: split before its quote coin (USDT, USDC, USD,
// BTC, ETH), the option's underlying before its first "-"; nullopt when none fits.
[[nodiscard]] std::optional<CurrencyPair> guess_pair(std::string_view symbol);

// One order record as an order update. A record whose instrument is unknown keeps the guessed pair and its
// quantity as sent (a spot market buy's quantity then stays in the quote coin), with one warning per symbol; an error for
// an order type, category or time the update cannot carry, or a symbol no pair can be read from.
[[nodiscard]] asio::awaitable<Result<UnifiedOrderUpdate>> convert_order_to_order_update(
    bybit::ws::models::private_::Order order, SymbolLookup& lookup);

// What the reader needs to make up for the stream's outages.
struct Recovery {
  std::shared_ptr<OpenOrders> orders;
  // Null when the account's order records cannot be read: `lookup_error` says why, at each re-read.
  std::shared_ptr<const zt_exchanges::bybit::OrderLookup> lookup;
  std::string lookup_error;
  std::string account;  // "bybit_linear(testnet)", for the log lines
  // The waits between failed re-reads count in these: 1, 2, 4 … up to 60 of them.
  std::chrono::steady_clock::duration delay_unit = std::chrono::seconds{1};
  // How long an order the exchange lists neither as open nor in its history is asked for again before it is no
  // longer followed: Bybit's order history may trail an order's end ("Get Order History": "the data returned from
  // this endpoint may delay").
  std::chrono::steady_clock::duration history_wait = std::chrono::seconds{30};
  // Where such an order is told as it stops being followed (the copy-trade server cancels the followers' copies).
  std::optional<Sender<LostOrder>> lost;
  // Told once per login after the first, when the read-back it starts has made its first pass.
  std::optional<Sender<StreamBack>> back;
};

// Reads the stream for as long as the task runs: converts every order record and publishes it on `tx`, unless it
// is a copy or an older state of what was already published; operation replies other than heartbeats are logged at
// debug level; a record that does not convert is logged at error level with its order ids.
//
// Each time the stream logs in again, once its subscription is answered (from then on it carries every change),
// every order still held open (also one whose placement is still awaiting its answer, asked for by its client id)
// is read back from the exchange and what changed meanwhile is published first, in the order the changes were
// made; the stream's own updates of an order wait until that order is read back. A re-read that leaves orders
// unread (a failed call, or an order not listed yet) is tried again for those after 1, 2 and 4 units, their
// stream updates held meanwhile and every other order's going on; after that theirs go on too and the re-read is
// tried again on its own timer after a growing wait, until it reads them all. An order the exchange
// lists neither as open nor in its history for `history_wait` is logged in one line and no longer followed.
asio::awaitable<void> read_order_stream(bybit::ws::client::private_::PrivateStream stream, OrderUpdateSender tx,
                                        SymbolLookup lookup, Recovery recovery);

}  // namespace kestrelia::trader::exchange
