// StrategyRequest and StrategyResponse: the messages by which the runtime, the Python StrategyTrader handle and
// the copy-trade server ask the one task that owns the strategy for an operation. Every request carries a fresh
// random id; it is answered by the response variant of the same name with the same id, and a failed operation
// by the display text of its error and its kind (serve_request in strategy.hpp does the pairing).
//
//   StrategyRequest request{request::Cancel{.id = new_request_id(), .order_id = "abc", .symbol = pair}};
//   if (response.id() == request.id()) ...
#pragma once

#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>

#include "kestrelia/datasource/row.hpp"
#include "kestrelia/strategy/order_params.hpp"
#include "kestrelia/trader/row_close.hpp"
#include "kestrelia/trader/trade.hpp"
#include "zt_core/domain/exchanges/entities/order_update.hpp"
#include "zt_core/domain/exchanges/rest_caller.hpp"
#include "zt_core/utils/time.hpp"
#include "zt_core/utils/uuid.hpp"

namespace kestrelia::strategy {

using RequestId = zt_core::utils::Uuid;
using zt_core::domain::exchanges::entities::UnifiedOrderUpdate;
using zt_core::domain::exchanges::rest_caller::OrderResponse;

// A fresh random (version 4) id for a request.
[[nodiscard]] RequestId new_request_id();

// What a request may do on the exchange: place an order (Open, Order, and Close, which places the closing market
// order), cancel one, read the account (its balance), or nothing (a row, an order update, what the trader keeps
// itself, a backtest's own requests). Each request type states its own as `kEffect`, so that a new one cannot be
// left out of the limits that follow from it.
enum class Effect : unsigned char { None, Reads, Places, Cancels };

namespace request {

struct Update {
  static constexpr Effect kEffect = Effect::None;
  RequestId id{};
  datasource::DataRow update;  // one market-data row
  CurrencyPair symbol;
  // When the row's candle closes, where the sender knows it, and whether it is forming; not part of the
  // request's printed form.
  trader::RowClose close{};
};
struct HandleOrderUpdate {
  static constexpr Effect kEffect = Effect::None;
  RequestId id{};
  UnifiedOrderUpdate update;
};
// An entry with its exits: the entry's side, quantity, limit, pair and client id are its params' (a market entry
// without a limit); their stop, reduce and market_price are not read.
struct Open {
  static constexpr Effect kEffect = Effect::Places;
  RequestId id{};
  OrderParams params;
  std::optional<double> take_profit;
  std::optional<double> stop_loss;
};
struct Order {
  static constexpr Effect kEffect = Effect::Places;
  RequestId id{};
  OrderParams params;
};
struct Cancel {
  static constexpr Effect kEffect = Effect::Cancels;
  RequestId id{};
  std::string order_id;  // the client order id of the order to cancel
  CurrencyPair symbol;
};
struct Close {
  static constexpr Effect kEffect = Effect::Places;
  RequestId id{};
  OrderSide order_side = OrderSide::Buy;  // the side of the position to close
  double quantity = 0.0;
  CurrencyPair symbol;
};
struct GetCurrentAvailableBalance {
  static constexpr Effect kEffect = Effect::Reads;
  RequestId id{};
  CurrencyPair symbol;
};
struct GetCurrentPrice {
  static constexpr Effect kEffect = Effect::None;
  RequestId id{};
  CurrencyPair symbol;
};
struct Position {
  static constexpr Effect kEffect = Effect::None;
  RequestId id{};
  CurrencyPair symbol;
};
struct UpdateBacktestPerformance {
  static constexpr Effect kEffect = Effect::None;
  RequestId id{};
};
struct StartBacktestPass {
  static constexpr Effect kEffect = Effect::None;
  RequestId id{};
};
struct ContinuePermutation {
  static constexpr Effect kEffect = Effect::None;
  RequestId id{};
  std::string permutation_id;
  std::optional<std::string> permutation_params;
};
struct WriteBacktestResult {
  static constexpr Effect kEffect = Effect::None;
  RequestId id{};
};
struct AdvanceClock {
  static constexpr Effect kEffect = Effect::None;
  RequestId id{};
  zt_core::utils::time::DateTime at{};  // the moment the replay has reached
};

}  // namespace request

struct StrategyRequest
    : std::variant<request::Update, request::HandleOrderUpdate, request::Open, request::Order, request::Cancel,
                   request::Close, request::GetCurrentAvailableBalance, request::GetCurrentPrice, request::Position,
                   request::UpdateBacktestPerformance, request::ContinuePermutation, request::WriteBacktestResult,
                   request::StartBacktestPass, request::AdvanceClock> {
  using variant::variant;

  // The request's own id (never an id inside its payload).
  const RequestId& id() const {
    return std::visit([](const auto& r) -> const RequestId& { return r.id; }, *this);
  }
  // The order a placement (Open, Order) places; null for any other request.
  [[nodiscard]] const OrderParams* placement() const;
  [[nodiscard]] OrderParams* placement();
  [[nodiscard]] Effect effect() const noexcept {
    return std::visit([](const auto& r) noexcept { return std::remove_cvref_t<decltype(r)>::kEffect; }, *this);
  }
  // A placement or a cancel: served without its caller (who gave up), it leaves its order's fate unknown to it.
  [[nodiscard]] bool order_call() const noexcept {
    const Effect effect = this->effect();
    return effect == Effect::Places || effect == Effect::Cancels;
  }
  // The variant name: "Open", "WriteBacktestResult".
  std::string_view name() const;
  // "Open { id: 6f1c…, side: Buy, quantity: 1.0, limit: None, … }"
  std::string debug() const;
};

// What a failed operation's answer tells whoever has more to send: each kind says all the ones before it do.
enum class Failure : unsigned char {
  Refused,         // the exchange (or a check before it) refused it
  VenueAway,       // the exchange is away (trader::venue_away): what else is owed it waits for its next try
  OutcomeUnknown,  // an order call got no whole answer (trader::outcome_unknown): the exchange may have acted on it
                   // all the same, so it is never sent again; and the exchange is away
};

// A refusal for the exchange's rate limit that named its wait: how long from the failure on the exchange holds calls
// such as this one back, and whether this one reached it (and was refused) or was held back unsent with them.
struct RateHold {
  std::chrono::nanoseconds left{};
  bool sent = true;
  bool operator==(const RateHold&) const = default;
};

// How an operation failed, as its response carries it: its error's display text and its kind. The kind travels
// beside the text, so that a follower or a Python caller decides on it and never on the words.
struct ReplyError {
  std::string text;
  Failure kind = Failure::Refused;
  std::optional<RateHold> hold;

  ReplyError(std::string text, Failure kind = Failure::Refused)  // NOLINT: a plain text is a refusal
      : text{std::move(text)}, kind{kind} {}
  ReplyError(const char* text) : text{text} {}  // NOLINT
  [[nodiscard]] bool outcome_unknown() const noexcept { return kind == Failure::OutcomeUnknown; }
  [[nodiscard]] bool venue_away() const noexcept { return kind != Failure::Refused; }
  bool operator==(const ReplyError&) const = default;
};

// The outcome an operation sends back: its value, or how it failed.
template <class T>
using Reply = std::expected<T, ReplyError>;

namespace response {

// Each response holds the request's id and the outcome of the operation that served it.
template <class T, const char* Name>
struct Of {
  static constexpr std::string_view kName = Name;
  RequestId id{};
  Reply<T> response;
};

inline constexpr char kUpdate[] = "Update";
inline constexpr char kHandleOrderUpdate[] = "HandleOrderUpdate";
inline constexpr char kOpen[] = "Open";
inline constexpr char kOrder[] = "Order";
inline constexpr char kCancel[] = "Cancel";
inline constexpr char kClose[] = "Close";
inline constexpr char kGetCurrentPrice[] = "GetCurrentPrice";
inline constexpr char kGetCurrentAvailableBalance[] = "GetCurrentAvailableBalance";
inline constexpr char kPosition[] = "Position";
inline constexpr char kContinuePermutation[] = "ContinuePermutation";
inline constexpr char kUpdateBacktestPerformance[] = "UpdateBacktestPerformance";
inline constexpr char kWriteBacktestResult[] = "WriteBacktestResult";
inline constexpr char kStartBacktestPass[] = "StartBacktestPass";
inline constexpr char kAdvanceClock[] = "AdvanceClock";

using Update = Of<void, kUpdate>;
using HandleOrderUpdate = Of<void, kHandleOrderUpdate>;
using Open = Of<OrderResponse, kOpen>;
using Order = Of<OrderResponse, kOrder>;
using Cancel = Of<OrderResponse, kCancel>;
using Close = Of<void, kClose>;
// Also an error text for a pair the trader has no market data of.
using GetCurrentPrice = Of<double, kGetCurrentPrice>;
using GetCurrentAvailableBalance = Of<double, kGetCurrentAvailableBalance>;
// Also an error text for a pair the trader has no trade history of.
using Position = Of<trader::Position, kPosition>;
using ContinuePermutation = Of<void, kContinuePermutation>;
using UpdateBacktestPerformance = Of<void, kUpdateBacktestPerformance>;
using WriteBacktestResult = Of<void, kWriteBacktestResult>;
// Whether a pass started (BacktestStrategy::start_backtest_pass).
using StartBacktestPass = Of<bool, kStartBacktestPass>;
using AdvanceClock = Of<void, kAdvanceClock>;

}  // namespace response

// Declared in this order: the price before the balance, ContinuePermutation before UpdateBacktestPerformance.
struct StrategyResponse
    : std::variant<response::Update, response::HandleOrderUpdate, response::Open, response::Order,
                   response::Cancel, response::Close, response::GetCurrentPrice, response::GetCurrentAvailableBalance,
                   response::Position, response::ContinuePermutation, response::UpdateBacktestPerformance,
                   response::WriteBacktestResult, response::StartBacktestPass, response::AdvanceClock> {
  using variant::variant;

  const RequestId& id() const {
    return std::visit([](const auto& r) -> const RequestId& { return r.id; }, *this);
  }
  std::string_view name() const {
    return std::visit([](const auto& r) { return std::remove_cvref_t<decltype(r)>::kName; }, *this);
  }
  // The error text when the operation failed.
  std::optional<std::string> error() const {
    return std::visit(
        [](const auto& r) -> std::optional<std::string> {
          if (r.response) return std::nullopt;
          return r.response.error().text;
        },
        *this);
  }
  // Whether the operation failed leaving its order's fate open (trader::outcome_unknown): placed or cancelled
  // on the exchange for all anyone knows, so never to be sent again.
  bool outcome_unknown() const {
    return std::visit([](const auto& r) { return !r.response && r.response.error().outcome_unknown(); }, *this);
  }
  // Whether the operation failed with the exchange away (trader::venue_away).
  bool venue_away() const {
    return std::visit([](const auto& r) { return !r.response && r.response.error().venue_away(); }, *this);
  }
  // The exchange's hold when the operation failed on its rate limit with a wait.
  std::optional<RateHold> hold() const {
    return std::visit(
        [](const auto& r) -> std::optional<RateHold> {
          if (r.response) return std::nullopt;
          return r.response.error().hold;
        },
        *this);
  }
  // "Close { id: 6f1c…, response: Ok(()) }", "Open { id: …, response: Err(\"Insufficient funds\") }"
  std::string debug() const;
};

}  // namespace kestrelia::strategy

namespace zt_core::json {

#define KESTRELIA_DESCRIBE_REQUEST(Name, ...)              \
  template <>                                              \
  struct Describe<kestrelia::strategy::request::Name> {    \
    using T = kestrelia::strategy::request::Name;          \
    static constexpr std::string_view name = #Name;        \
    static constexpr std::tuple fields{__VA_ARGS__};       \
  };
KESTRELIA_DESCRIBE_REQUEST(Update, field("id", &T::id), field("update", &T::update), field("symbol", &T::symbol))
KESTRELIA_DESCRIBE_REQUEST(HandleOrderUpdate, field("id", &T::id), field("update", &T::update))
KESTRELIA_DESCRIBE_REQUEST(Open, field("id", &T::id), field("params", &T::params),
                           field("take_profit", &T::take_profit), field("stop_loss", &T::stop_loss))
KESTRELIA_DESCRIBE_REQUEST(Order, field("id", &T::id), field("params", &T::params))
KESTRELIA_DESCRIBE_REQUEST(Cancel, field("id", &T::id), field("order_id", &T::order_id), field("symbol", &T::symbol))
KESTRELIA_DESCRIBE_REQUEST(Close, field("id", &T::id), field("order_side", &T::order_side),
                           field("quantity", &T::quantity), field("symbol", &T::symbol))
KESTRELIA_DESCRIBE_REQUEST(GetCurrentAvailableBalance, field("id", &T::id), field("symbol", &T::symbol))
KESTRELIA_DESCRIBE_REQUEST(GetCurrentPrice, field("id", &T::id), field("symbol", &T::symbol))
KESTRELIA_DESCRIBE_REQUEST(Position, field("id", &T::id), field("symbol", &T::symbol))
KESTRELIA_DESCRIBE_REQUEST(UpdateBacktestPerformance, field("id", &T::id))
KESTRELIA_DESCRIBE_REQUEST(ContinuePermutation, field("id", &T::id), field("permutation_id", &T::permutation_id),
                           field("permutation_params", &T::permutation_params))
KESTRELIA_DESCRIBE_REQUEST(WriteBacktestResult, field("id", &T::id))
KESTRELIA_DESCRIBE_REQUEST(StartBacktestPass, field("id", &T::id))
KESTRELIA_DESCRIBE_REQUEST(AdvanceClock, field("id", &T::id), field("at", &T::at))
#undef KESTRELIA_DESCRIBE_REQUEST

template <>
struct Describe<kestrelia::strategy::StrategyRequest> {
  static constexpr std::string_view name = "StrategyRequest";
  static constexpr Tagging tagging = Tagging::external();
  static constexpr std::array alternatives{
      alt("Update").inline_struct(),
      alt("HandleOrderUpdate").inline_struct(),
      alt("Open").inline_struct(),
      alt("Order").inline_struct(),
      alt("Cancel").inline_struct(),
      alt("Close").inline_struct(),
      alt("GetCurrentAvailableBalance").inline_struct(),
      alt("GetCurrentPrice").inline_struct(),
      alt("Position").inline_struct(),
      alt("UpdateBacktestPerformance").inline_struct(),
      alt("ContinuePermutation").inline_struct(),
      alt("WriteBacktestResult").inline_struct(),
      alt("StartBacktestPass").inline_struct(),
      alt("AdvanceClock").inline_struct()};
};

// Debug: the entry's fields among its exits, in the order a strategy's open() takes them: "Open { id: …, side: Buy,
// quantity: 1.0, limit: None, take_profit: None, stop_loss: None, symbol: …, client_order_id: None }".
template <>
struct Codec<kestrelia::strategy::request::Open> {
  static void debug(const kestrelia::strategy::request::Open& open, std::string& out);
};

template <>
struct Codec<kestrelia::strategy::StrategyResponse> {
  static void debug(const kestrelia::strategy::StrategyResponse& response, std::string& out) {
    out += response.debug();
  }
};

}  // namespace zt_core::json
