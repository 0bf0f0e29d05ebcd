// Bybit order records as order updates, the reader task of the live trader's private order stream, and how the
// live trader books an order update.
#include "trader/exchange/order_updates.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <map>
#include <set>
#include <string_view>
#include <utility>
#include <variant>

#include <boost/asio/experimental/awaitable_operators.hpp>

#include "kestrelia/trader/common.hpp"
#include "kestrelia/trader/exchange_trader.hpp"
#include "zt_core/log.hpp"
#include "zt_core/runtime.hpp"
#include "zt_core/sync/mpsc.hpp"
#include "zt_core/text/duration.hpp"
#include "zt_core/text/float.hpp"
#include "zt_core/utils/backoff.hpp"
#include "zt_core/utils/time.hpp"
#include "zt_exchanges/common/step_cut.hpp"
#include "zt_exchanges/common/unconverted.hpp"

namespace kestrelia::trader::exchange {

namespace {

namespace entities = zt_core::domain::exchanges::entities;
namespace models = bybit::ws::models;
namespace private_ = bybit::ws::models::private_;

entities::OrderStatus status_of(models::OrderStatus status) {
  switch (status) {
    case models::OrderStatus::Created:
    case models::OrderStatus::New: return entities::OrderStatus::Created;
    case models::OrderStatus::Rejected: return entities::OrderStatus::Rejected;
    case models::OrderStatus::PartiallyFilled: return entities::OrderStatus::PartiallyFilled;
    case models::OrderStatus::PartiallyFilledCancelled: return entities::OrderStatus::PartiallyFilledCancelled;
    case models::OrderStatus::Filled: return entities::OrderStatus::Filled;
    case models::OrderStatus::Cancelled: return entities::OrderStatus::Cancelled;
    case models::OrderStatus::Untriggered: return entities::OrderStatus::Untriggered;
    case models::OrderStatus::Triggered: return entities::OrderStatus::Triggered;
    case models::OrderStatus::Deactivated: return entities::OrderStatus::Deactivated;
    case models::OrderStatus::Active: return entities::OrderStatus::Active;
  }
  return entities::OrderStatus::UselessStatus;
}

entities::TimeInForce time_in_force_of(models::TimeInForce tif) {
  switch (tif) {
    case models::TimeInForce::GTC: return entities::TimeInForce::GTC;
    case models::TimeInForce::IOC: return entities::TimeInForce::IOC;
    case models::TimeInForce::FOK: return entities::TimeInForce::FOK;
    case models::TimeInForce::PostOnly: return entities::TimeInForce::PostOnly;
  }
  return entities::TimeInForce::UNKNOWN;
}

std::optional<Exchange> exchange_of(std::string_view category) {
  if (category == "spot") return Exchange::BybitSpot;
  if (category == "linear") return Exchange::BybitLinear;
  if (category == "option") return Exchange::BybitOption;
  if (category == "inverse") return Exchange::BybitInverse;
  return std::nullopt;
}

Result<DateTime> time_of(std::uint64_t millis) {
  if (millis > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
    return fail("time out of range: " + std::to_string(millis));
  return zt_core::utils::time::get_datetime_from_millis(static_cast<std::int64_t>(millis));
}

// An option's pair as its orders name it: the underlying, then "29DEC23-40000-C" (a day below 10 keeps the
// space its padding gives: " 5JAN24-2500.5-P").
Result<CurrencyPair> option_pair(const UnifiedSymbolInfo& info) {
  if (!info.option_info) return fail("no option information for option " + info.symbol.to_string());
  const auto& option = *info.option_info;
  auto date = zt_core::utils::time::format_utc(option.delivery_time, "%e%b%y");
  if (!date) return std::unexpected(date.error());
  std::string quote = std::move(*date);
  std::transform(quote.begin(), quote.end(), quote.begin(), [](unsigned char c) { return std::toupper(c); });
  quote += '-';
  zt_core::text::append_display_float(quote, option.price);
  quote += option.option_type == zt_core::domain::exchanges::entities::OptionType::Put ? "-P" : "-C";
  return CurrencyPair::make(info.symbol.base, quote);
}

}  // namespace

SymbolLookup::SymbolLookup(Exchange exchange, const std::map<CurrencyPair, UnifiedSymbolInfo>& known,
                           std::shared_ptr<const UnifiedRestClient> rest)
    : rest_{std::move(rest)} {
  for (const auto& [pair, info] : known) by_symbol_.emplace(pair.symbol_by_exchange(exchange), info);
}

asio::awaitable<const UnifiedSymbolInfo*> SymbolLookup::find(const std::string& symbol) {
  if (auto it = by_symbol_.find(symbol); it != by_symbol_.end()) co_return &it->second;
  // The connector's whole instrument list, read once: it keys by the exchange's symbol text.
  if (connector_read_ || !rest_) co_return nullptr;
  connector_read_ = true;
  auto asking = rest_->unified_symbol_info(std::nullopt, std::nullopt);  // outside the co_await: GCC 12
  auto listed = co_await std::move(asking);
  if (!listed) {
    ZT_LOG_WARN(kExchangeTraderTarget, "Failed to read the instrument list for order updates: {}",
                listed.error().to_string());
    co_return nullptr;
  }
  for (auto& [text, info] : *listed) by_symbol_.try_emplace(text, std::move(info));
  auto it = by_symbol_.find(symbol);
  co_return it == by_symbol_.end() ? nullptr : &it->second;
}

bool SymbolLookup::first_guess(const std::string& symbol) { return guessed_.insert(symbol).second; }

std::optional<CurrencyPair> guess_pair(std::string_view symbol) {
  if (auto dash = symbol.find('-'); dash != std::string_view::npos && dash > 0)
    return CurrencyPair::make(symbol.substr(0, dash), symbol.substr(dash + 1));
  // USDT before USD, so that BTCUSDT is not read as BTC and "TUSD".
  static constexpr std::array<std::string_view, 5> kQuotes{"USDT", "USDC", "USD", "BTC", "ETH"};
  for (std::string_view quote : kQuotes) {
    const auto at = symbol.find(quote);
    if (at != std::string_view::npos && at > 0) return CurrencyPair::make(symbol.substr(0, at), symbol.substr(at));
  }
  return std::nullopt;
}

asio::awaitable<Result<UnifiedOrderUpdate>> convert_order_to_order_update(private_::Order order,
                                                                          SymbolLookup& lookup) {
  // Every refusal names the order, so that its line in the log can be matched with the exchange's records.
  const auto refuse = [&order](std::string reason) {
    return fail("order " + order.order_id + " (" + order.order_link_id + "): " + std::move(reason));
  };
  UnifiedOrderUpdate update;
  switch (order.order_type) {
    case models::OrderType::Market: update.order_type = entities::OrderType::market(); break;
    case models::OrderType::Limit: update.order_type = entities::OrderType::limit(); break;
    case models::OrderType::UNKNOWN: co_return refuse("order type UNKNOWN cannot be tracked");
  }
  const auto exchange = exchange_of(order.category);
  if (!exchange) co_return refuse("unknown category '" + order.category + "'");
  if (order.position_idx > 2) co_return refuse("unknown position index " + std::to_string(order.position_idx));
  auto created = time_of(order.created_time);
  if (!created) co_return refuse(created.error().message());
  // A record without a venue time of its own (none, 0, or out of range) is one of now.
  const DateTime updated = venue_time(order).value_or(common::now());

  const double price = order.avg_price && *order.avg_price > 0 ? *order.avg_price : order.price;
  double size = order.qty;
  const UnifiedSymbolInfo* info = co_await lookup.find(order.symbol);
  if (info) {
    if (*exchange == Exchange::BybitOption) {
      auto pair = option_pair(*info);
      if (!pair) co_return refuse(pair.error().message());
      update.symbol = std::move(*pair);
    } else {
      update.symbol = info->symbol;
    }
  } else {
    auto pair = guess_pair(order.symbol);
    if (!pair) co_return refuse("no instrument information for symbol '" + order.symbol + "'");
    update.symbol = std::move(*pair);
    if (lookup.first_guess(order.symbol))
      ZT_LOG_WARN(kExchangeTraderTarget, "No instrument information for {}: its order updates keep the pair {} and "
                  "the quantity as sent", order.symbol, update.symbol.to_string());
  }
  // A spot market buy is sized in the quote coin: its base quantity is the amount over the price, cut to the
  // instrument's lot.
  if (info && order.category == "spot" && order.order_type == models::OrderType::Market &&
      order.side == models::OrderSide::Buy && price > 0) {
    auto base = zt_exchanges::common::cut_to_step(order.qty / price, info->qty_step);
    if (!base) co_return refuse(base.error().message());
    size = *base;
  }

  update.side = order.side == models::OrderSide::Buy ? entities::OrderSide::Buy : entities::OrderSide::Sell;
  update.time_in_force = time_in_force_of(order.time_in_force);
  update.exchange_order_id = std::move(order.order_id);
  update.order_time = *created;
  update.updated_time = updated;
  update.size = size;
  update.filled_size = order.cum_exec_qty;
  update.remain_size = size - order.cum_exec_qty;
  update.price = price;
  update.client_order_id = std::move(order.order_link_id);
  update.status = status_of(order.order_status);
  update.exchange = *exchange;
  update.is_reduce_only = order.reduce_only;
  update.is_hedge_mode = order.position_idx == 1 || order.position_idx == 2;
  // An inverse contract's "cumExecValue" is in the base coin (quantity over price), no sum of quantity times
  // price: its fills keep the average.
  if (*exchange != Exchange::BybitInverse) update.filled_value = order.cum_exec_value;
  co_return update;
}

namespace order_updates {

// Tries of a re-read while the stream's records of the orders it has not read back are held: 1, 2 and 4 units
// apart, then those records go on too.
constexpr int kHeldAttempts = 4;

std::string wait_text(std::chrono::steady_clock::duration wait) {
  return zt_core::text::duration_debug(std::chrono::duration_cast<std::chrono::nanoseconds>(wait));
}

// The first item after a login from which on the stream carries every change: the subscription's answer or a data
// frame. A re-read made earlier could miss a change made between its reply and the subscription.
bool carries_every_change(const std::optional<private_::Message>& message) {
  if (!message) return false;
  if (const auto* operation = std::get_if<private_::Operation>(&*message))
    return std::holds_alternative<private_::Subscription>(*operation);
  return true;
}

// What the reader takes in turn: an item of the stream with the stream's login count right after it, or the tick
// of the retry timer.
struct StreamItem {
  std::optional<private_::Message> message;
  std::uint64_t logins = 0;
};
struct RetryTick {};
using ReaderItem = std::variant<StreamItem, RetryTick>;

// How one pass over the orders held open went.
struct Pass {
  bool failed = false;   // a look-up failed: the exchange said nothing of that order
  bool missing = false;  // an order is not listed yet, and its history may still be trailing
};

std::string order_name(const OrderMark& order) {
  return (order.order_id.empty() ? "with client id " : order.order_id + " ") + "(" + order.order_link_id + ")";
}

// The reader task's state: one coroutine owns it, so it needs no lock of its own.
class StreamReader {
 public:
  StreamReader(OrderUpdateSender tx, SymbolLookup lookup, Recovery recovery)
      : tx_{std::move(tx)},
        lookup_{std::move(lookup)},
        recovery_{std::move(recovery)},
        orders_left_out_{std::string{kExchangeTraderTarget}, "[" + recovery_.account + "]: order"},
        executions_left_out_{std::string{kExchangeTraderTarget}, "[" + recovery_.account + "]: execution"} {}

  // The records of a frame that did not read, each left out with one warning per contract.
  void warn_unread(const zt_core::json::Records<private_::Order>& orders) const {
    orders_left_out_.skip(orders.unread);
  }
  void warn_unread(const zt_core::json::Records<private_::Execution>& fills) const {
    executions_left_out_.skip(fills.unread);
  }

  void logged_in_again(std::uint64_t logins) {
    due_ = true;
    back_logins_ = logins;
    retry_at_.reset();
    tries_ = 0;
    held_waits_.reset();
    deferred_waits_.reset();
    read_.clear();
    missing_since_.clear();
  }

  bool reread_due(const std::optional<private_::Message>& message) const {
    if (!due_) return false;
    if (retry_at_) return std::chrono::steady_clock::now() >= *retry_at_;
    return carries_every_change(message);
  }
  bool retry_tick_due() const { return due_ && retry_at_ && std::chrono::steady_clock::now() >= *retry_at_; }
  const std::optional<std::chrono::steady_clock::time_point>& retry_at() const { return retry_at_; }

  // Publishes `record` unless it tells nothing new of its order; false when it does not publish it.
  asio::awaitable<bool> deliver(private_::Order record) {
    const OrderMark mark = OrderMark::of(record);
    if (!recovery_.orders->is_new(mark)) {
      ZT_LOG_DEBUG(kExchangeTraderTarget, "Passed over a record of order {} ({}) already delivered", mark.order_id,
                   mark.order_link_id);
      co_return false;
    }
    const std::string symbol = record.symbol;
    auto update = co_await convert_order_to_order_update(std::move(record), lookup_);
    if (!update) {
      orders_left_out_.skip(symbol, update.error());
      co_return false;
    }
    recovery_.orders->delivered(mark);
    if (!tx_.send(std::move(*update)))
      ZT_LOG_ERROR(kExchangeTraderTarget, "Failed to forward order to order_update channel: channel closed");
    co_return true;
  }

  // A record of the stream: held while its order waits for the re-read to read it back (what the order did while
  // the stream was away goes first), published at once otherwise.
  asio::awaitable<void> take(private_::Order record) {
    if (unread(record)) {
      held_.push_back(std::move(record));
      co_return;
    }
    (void)co_await deliver(std::move(record));
  }

  // Re-reads the open orders it has not read back yet. While some are left unread (a failed call, or an order the
  // history does not list yet), only those orders' records from the stream wait, for up to kHeldAttempts tries 1, 2
  // and 4 units apart; every other order's go on. After that theirs go on too, and the re-read is tried again on
  // its timer after a growing wait, until it reads them all.
  asio::awaitable<void> reread() {
    const Pass pass = co_await reread_once();
    ++tries_;
    // Whoever waits for the account to answer again hears it once what the outage hid is told (or being retried).
    if (back_logins_ != 0 && recovery_.back) (void)recovery_.back->send(StreamBack{std::exchange(back_logins_, 0)});
    if (!pass.failed && !pass.missing) {
      due_ = false;
      retry_at_.reset();
      read_.clear();
      missing_since_.clear();
      unread_.clear();
      co_await release();
      co_return;
    }
    if (tries_ < kHeldAttempts) {
      unread_ = recovery_.orders->held_open();
      std::erase_if(unread_, [this](const OrderMark& order) { return read_.contains(key_of(order)); });
      const auto wait = held_waits_.next();
      retry_at_ = std::chrono::steady_clock::now() + wait;
      ZT_LOG_WARN(kExchangeTraderTarget, "The open orders of {} are read again in {}; the order stream's updates of "
                  "the orders not read back yet wait until then", recovery_.account, wait_text(wait));
      co_await release();
      co_return;
    }
    unread_.clear();
    co_await release();
    const auto wait = deferred_waits_.next();
    retry_at_ = std::chrono::steady_clock::now() + wait;
    // An order the history does not list yet is no failure: Bybit's history may trail an order's end.
    const auto level = pass.failed ? zt_core::log::Level::Error : zt_core::log::Level::Warn;
    ZT_LOG(level, kExchangeTraderTarget, "The open orders of {} could not be read again: the order stream's updates "
           "go on meanwhile, and the open orders are read again in {}", recovery_.account, wait_text(wait));
  }

 private:
  // One pass over the orders held open that this re-read has not read yet. What was read is published, oldest
  // change first.
  asio::awaitable<Pass> reread_once() {
    std::vector<OrderMark> open = recovery_.orders->held_open();
    std::erase_if(open, [this](const OrderMark& order) { return read_.contains(key_of(order)); });
    Pass pass;
    if (open.empty()) co_return pass;
    if (!recovery_.lookup) {
      ZT_LOG_ERROR(kExchangeTraderTarget, "Failed to read the open orders of {} again: {}", recovery_.account,
                   recovery_.lookup_error);
      pass.failed = true;
      co_return pass;
    }
    ZT_LOG_INFO(kExchangeTraderTarget, "Reading the {} open orders of {} again after its order stream logged in again",
                open.size(), recovery_.account);
    std::vector<private_::Order> records;
    for (const OrderMark& order : open) {
      auto finding = recovery_.lookup->find(order.symbol, order.order_id, order.order_link_id);  // GCC 12
      auto found = co_await std::move(finding);
      if (!found) {
        ZT_LOG_ERROR(kExchangeTraderTarget, "Failed to read order {} of {} again: {}", order_name(order),
                     recovery_.account, found.error().message());
        pass.failed = true;
      } else if (!*found) {
        pass.missing = still_missing(order) || pass.missing;
      } else {
        read_.insert(key_of(order));
        missing_since_.erase(key_of(order));
        records.push_back(std::move(**found));
      }
    }
    std::stable_sort(records.begin(), records.end(), [](const private_::Order& a, const private_::Order& b) {
      return venue_time(a) < venue_time(b);
    });
    // Told before the updates go out, so that the line precedes what the strategy does with them.
    const auto missed = std::count_if(records.begin(), records.end(), [this](const private_::Order& record) {
      return recovery_.orders->is_new(OrderMark::of(record));
    });
    ZT_LOG_INFO(kExchangeTraderTarget, "Read {} of the {} open orders of {} again; updates the order stream missed: {}",
                records.size(), open.size(), recovery_.account, missed);
    for (private_::Order& record : records) (void)co_await deliver(std::move(record));
    co_return pass;
  }

  // An order the exchange lists neither as open nor in its history. Bybit's history may trail an order's end, and
  // a placement may not have reached the book yet: it is asked for again with the growing wait, for
  // `recovery_.history_wait` at most, and then no longer followed, with one line. True while it is still asked for.
  bool still_missing(const OrderMark& order) {
    const auto now = std::chrono::steady_clock::now();
    const auto since = missing_since_.try_emplace(key_of(order), now).first->second;
    if (now - since < recovery_.history_wait) return true;
    ZT_LOG_WARN(kExchangeTraderTarget, "Order {} of {} is known to the exchange neither as open nor in its order "
                "history after {} of asking: it is no longer followed, and no update is made up for it",
                order_name(order), recovery_.account, wait_text(now - since));
    missing_since_.erase(key_of(order));
    recovery_.orders->forget(order);
    // Nobody listening (no copy trading) is no failure.
    if (recovery_.lost) (void)recovery_.lost->send(LostOrder{order.order_link_id, order.order_id});
    return false;
  }

  static std::string key_of(const OrderMark& order) {
    return order.order_id.empty() ? "link:" + order.order_link_id : order.order_id;
  }

  // Whether `record`'s order waits to be read back, so that the stream's record of it waits too.
  bool unread(const private_::Order& record) const {
    return std::any_of(unread_.begin(), unread_.end(), [&](const OrderMark& order) {
      return (!order.order_id.empty() && order.order_id == record.order_id) ||
             (!order.order_link_id.empty() && order.order_link_id == record.order_link_id);
    });
  }

  // Publishes the held records whose orders no longer wait, in the order the stream brought them.
  asio::awaitable<void> release() {
    std::vector<private_::Order> held = std::move(held_);
    held_.clear();
    for (private_::Order& record : held) {
      if (unread(record))
        held_.push_back(std::move(record));
      else
        (void)co_await deliver(std::move(record));
    }
  }

  OrderUpdateSender tx_;
  SymbolLookup lookup_;
  Recovery recovery_;
  bool due_ = false;  // the stream logged in again and its open orders are not all read back yet
  std::optional<std::chrono::steady_clock::time_point> retry_at_;  // when the re-read is tried again
  int tries_ = 0;      // passes of this re-read
  zt_core::utils::Backoff held_waits_{recovery_.delay_unit, recovery_.delay_unit * 4};
  zt_core::utils::Backoff deferred_waits_{recovery_.delay_unit, recovery_.delay_unit * 60};  // after the held ones
  std::uint64_t back_logins_ = 0;  // the login the stream's being back is yet to be told of, or 0
  std::vector<OrderMark> unread_;        // the orders whose stream records wait for their read-back
  std::vector<private_::Order> held_;    // those records, in the order the stream brought them
  std::set<std::string> read_;  // the orders this re-read has read back
  std::map<std::string, std::chrono::steady_clock::time_point> missing_since_;  // first unlisted, per order
  // For the stream's lifetime, so that a venue pushing an order again does not repeat its line.
  zt_exchanges::common::Unconverted orders_left_out_;
  zt_exchanges::common::Unconverted executions_left_out_;
};

bool cancelled(const asio::cancellation_state& state) { return state.cancelled() != asio::cancellation_type::none; }

// Hands the stream's items to the reader in turn. The stream itself is read nowhere else: a read raced against a
// timer could be cut short with a frame in hand.
asio::awaitable<void> pump(bybit::ws::client::private_::PrivateStream& stream,
                           zt_core::sync::mpsc::Sender<ReaderItem> items) {
  for (;;) {
    auto message = co_await stream.next();
    if (cancelled(co_await asio::this_coro::cancellation_state)) co_return;
    if (!items.try_send(ReaderItem{StreamItem{std::move(message), stream.logins()}})) co_return;
  }
}

// Ticks when `timer` runs out, so that a re-read waiting for its time runs then, whether or not the stream brings
// anything. The reader re-arms the timer; both run on the reading task's strand.
asio::awaitable<void> tick(zt_core::SteadyTimer& timer, zt_core::sync::mpsc::Sender<ReaderItem> items) {
  for (;;) {
    auto [ec] = co_await timer.async_wait();
    if (cancelled(co_await asio::this_coro::cancellation_state)) co_return;
    if (ec) continue;  // re-armed
    // A re-arm that came after the timer ran out but before this resumed stands: it is waited for next.
    using Clock = std::chrono::steady_clock;
    if (timer.expiry() <= Clock::now()) timer.expires_at(Clock::time_point::max());
    if (!items.try_send(ReaderItem{RetryTick{}})) co_return;
  }
}

asio::awaitable<void> read_items(StreamReader& reader, zt_core::SteadyTimer& timer,
                                 zt_core::sync::mpsc::Receiver<ReaderItem> items, std::uint64_t logins) {
  for (;;) {
    auto item = co_await items.recv();
    if (!item || cancelled(co_await asio::this_coro::cancellation_state)) co_return;
    auto* streamed = std::get_if<StreamItem>(&*item);
    if (streamed && streamed->logins != logins) {
      logins = streamed->logins;
      reader.logged_in_again(logins);
    }
    const bool due = streamed ? reader.reread_due(streamed->message) : reader.retry_tick_due();
    if (due) {
      co_await reader.reread();
      if (cancelled(co_await asio::this_coro::cancellation_state)) co_return;
      if (reader.retry_at()) timer.expires_at(*reader.retry_at());
    }
    if (!streamed || !streamed->message) continue;
    const private_::Message& message = *streamed->message;
    if (const auto* operation = std::get_if<private_::Operation>(&message)) {
      if (!std::holds_alternative<private_::Heartbeat>(*operation))
        ZT_LOG_DEBUG(kExchangeTraderTarget, "Received operation websocket response: {}", private_::debug(*operation));
      continue;
    }
    auto& response = std::get<private_::Response>(*streamed->message);
    if (auto* fills = std::get_if<private_::ExecutionResponse>(&response)) {
      reader.warn_unread(fills->data);
      continue;  // the order records carry every fill
    }
    auto& orders = std::get<private_::OrderResponse>(response);
    reader.warn_unread(orders.data);
    for (private_::Order& record : orders.data.read) co_await reader.take(std::move(record));
  }
}

}  // namespace order_updates

asio::awaitable<void> read_order_stream(bybit::ws::client::private_::PrivateStream stream, OrderUpdateSender tx,
                                        SymbolLookup lookup, Recovery recovery) {
  using namespace asio::experimental::awaitable_operators;
  using namespace order_updates;
  StreamReader reader{std::move(tx), std::move(lookup), std::move(recovery)};
  zt_core::SteadyTimer timer{co_await asio::this_coro::executor, std::chrono::steady_clock::time_point::max()};
  auto [items_tx, items_rx] = zt_core::sync::mpsc::unbounded<ReaderItem>();
  const std::uint64_t logins = stream.logins();
  // The trader closing cancels the task: the stream ends with it, without a reconnection.
  co_await (pump(stream, items_tx) || tick(timer, items_tx) || read_items(reader, timer, std::move(items_rx), logins));
}

}  // namespace kestrelia::trader::exchange

namespace kestrelia::trader {

Result<LocalStates> ExchangeTrader::local_states() {
  return fail("Exchange Trader does not maintain an order-pool nor does it maintain user's stop-orders.");
}

asio::awaitable<Result<>> ExchangeTrader::apply_order_update(UnifiedOrderUpdate update) {
  auto handling = handle_order_update(&state_, std::nullopt, std::nullopt, trade_tx_, std::move(update), rest_);
  co_return co_await std::move(handling);
}

asio::awaitable<Result<>> ExchangeTrader::handle_order_update(TraderState* state, std::optional<LocalStates>,
                                                              std::optional<OrderUpdateSender> order_update_tx,
                                                              TradeSender trade_tx, UnifiedOrderUpdate update,
                                                              std::shared_ptr<UnifiedRestClient>) {
  using zt_core::domain::exchanges::entities::OrderStatus;
  if (state == nullptr) co_return fail("Exchange Trader will only receive state parameter.");
  // Bybit's own states of a conditional order (waiting for its trigger, its triggered order placed, cancelled
  // before its trigger) carry no fill: nothing to book, and nothing amiss to warn of.
  const bool conditional = update.status == OrderStatus::Untriggered ||
                           update.status == OrderStatus::Active ||
                           update.status == OrderStatus::Deactivated;
  if (!conditional)
    if (auto verified = common::verify_order_update(update); !verified) co_return verified;
  if (auto recorded = common::handle_order_update(*state, update, std::move(trade_tx)); !recorded) co_return recorded;
  if (order_update_tx && !order_update_tx->send(std::move(update))) co_return fail("channel closed");
  co_return Result<>{};
}

}  // namespace kestrelia::trader
