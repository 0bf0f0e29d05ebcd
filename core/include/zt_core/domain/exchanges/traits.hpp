// The interfaces every exchange connector implements: `BaseClient`, `RestClient` (generic over the connector's
// own reply records) and the listener interfaces, plus the fixed texts of operations a connector does not offer.
//
//   struct Records : traits::NoRecords { using Create = CreateOrderReply; };
//   class Client final : public traits::RestClient<Records> { ... };
//   co_return std::unexpected(traits::does_not_support(exchange(), "get_order_book_snapshot"));
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "zt_core/asio.hpp"
#include "zt_core/domain/exchanges/entities/balance.hpp"
#include "zt_core/domain/exchanges/entities/currency_pair.hpp"
#include "zt_core/domain/exchanges/entities/exchange.hpp"
#include "zt_core/domain/exchanges/entities/funding_rate.hpp"
#include "zt_core/domain/exchanges/entities/market.hpp"
#include "zt_core/domain/exchanges/entities/open_orders.hpp"
#include "zt_core/domain/exchanges/entities/open_positions.hpp"
#include "zt_core/domain/exchanges/entities/order_book.hpp"
#include "zt_core/domain/exchanges/entities/order_id.hpp"
#include "zt_core/domain/exchanges/entities/order_request.hpp"
#include "zt_core/domain/exchanges/entities/position.hpp"
#include "zt_core/domain/exchanges/entities/unified_order.hpp"
#include "zt_core/error.hpp"
#include "zt_core/sync/mpsc.hpp"

namespace zt_core::domain::exchanges::traits {

using entities::CancelAllOrdersRequest;
using entities::CancelOrderRequest;
using entities::CurrencyPair;
using entities::Exchange;
using entities::OrderRequest;
using entities::ReplaceOrderRequest;
using entities::UnifiedBalance;
using entities::UnifiedFundingRate;
using entities::UnifiedOrder;
using entities::UnifiedOrderBook;
using entities::UnifiedPosition;
using entities::UnifiedSymbolInfo;

// Exchange-specific request settings (a limit, a cursor, an account type), passed on to the exchange.
using MaybeExtra = std::optional<entities::ExtraParams>;
// Instrument rules by the exchange's symbol text, ordered so that output is reproducible.
using SymbolInfoMap = std::map<std::string, UnifiedSymbolInfo>;

class BaseClient {
 public:
  virtual ~BaseClient() = default;
  [[nodiscard]] virtual asio::awaitable<Result<std::string>> base_url() const = 0;
  [[nodiscard]] virtual std::string client_id() const = 0;
  [[nodiscard]] virtual Exchange exchange() const = 0;
};

// The raw record types of a connector, one per reply kind. A connector derives its own from this and replaces
// the kinds whose replies carry a record; the rest stay empty.
struct NoRecords {
  using Create = std::monostate;
  using Cancel = std::monostate;
  using Query = std::monostate;
  using Replace = std::monostate;
  using FeeRate = std::monostate;
  using AccountInfo = std::monostate;
  using PositionInfo = std::monostate;
  using BatchCreate = std::monostate;
  using BatchCancel = std::monostate;
  using BatchReplace = std::monostate;
};

// The REST operations of one exchange market, in the fixed order of the interface.
template <class R>
class RestClient : public BaseClient {
 public:
  using Records = R;
  template <class T>
  using Async = asio::awaitable<Result<T>>;

  [[nodiscard]] virtual Async<UnifiedOrder<typename R::Create>> place_order(OrderRequest request) const = 0;
  [[nodiscard]] virtual Async<UnifiedOrder<typename R::Cancel>> cancel_order(CancelOrderRequest request) const = 0;
  [[nodiscard]] virtual Async<void> cancel_all_orders(CancelAllOrdersRequest request) const = 0;
  [[nodiscard]] virtual Async<UnifiedOrder<typename R::Query>> get_order(CancelOrderRequest request) const = 0;
  // The orders that read, and each one left out by what it names (entities::OpenOrderListing).
  [[nodiscard]] virtual Async<entities::OpenOrderListing<UnifiedOrder<typename R::Query>>> get_open_orders(
      std::optional<CurrencyPair> pair, MaybeExtra extra) const = 0;
  // The positions that read, and each record left out by its symbol (entities::OpenPositionListing).
  [[nodiscard]] virtual Async<entities::OpenPositionListing> get_open_positions(std::optional<CurrencyPair> pair,
                                                                                MaybeExtra extra) const = 0;
  [[nodiscard]] virtual Async<std::vector<UnifiedBalance>> get_account_balance(
      std::optional<std::vector<std::string>> coins, MaybeExtra extra) const = 0;
  [[nodiscard]] virtual Async<SymbolInfoMap> get_symbol_info(std::optional<CurrencyPair> pair,
                                                             MaybeExtra extra) const = 0;
  [[nodiscard]] virtual Async<UnifiedOrder<typename R::Replace>> replace_order(ReplaceOrderRequest request) const = 0;
  [[nodiscard]] virtual Async<UnifiedOrderBook> get_order_book_snapshot(CurrencyPair pair, MaybeExtra extra) const = 0;
  [[nodiscard]] virtual Async<typename R::FeeRate> get_fee_rate(std::optional<CurrencyPair> pair) const = 0;
  [[nodiscard]] virtual Async<typename R::AccountInfo> get_account_info() const = 0;
  [[nodiscard]] virtual Async<typename R::PositionInfo> get_position_info(MaybeExtra extra) const = 0;
  [[nodiscard]] virtual Async<UnifiedFundingRate> get_funding_rate(CurrencyPair pair) const = 0;
  [[nodiscard]] virtual Async<std::vector<UnifiedOrder<typename R::BatchCreate>>> place_batch_order(
      std::vector<OrderRequest> requests) const = 0;
  [[nodiscard]] virtual Async<std::vector<UnifiedOrder<typename R::BatchCancel>>> cancel_batch_order(
      std::vector<CancelOrderRequest> requests) const = 0;
  [[nodiscard]] virtual Async<std::vector<UnifiedOrder<typename R::BatchReplace>>> replace_batch_order(
      std::vector<ReplaceOrderRequest> requests) const = 0;
};

// A connector's own stream messages; each call starts one task feeding a new unbounded queue.
template <class Message>
class PositionListener {
 public:
  virtual ~PositionListener() = default;
  [[nodiscard]] virtual asio::awaitable<Result<sync::mpsc::Receiver<Message>>> listen_positions() const = 0;
};
template <class Message>
class WalletListener {
 public:
  virtual ~WalletListener() = default;
  [[nodiscard]] virtual asio::awaitable<Result<sync::mpsc::Receiver<Message>>> listen_wallet() const = 0;
};
template <class Message>
class OrderListener {
 public:
  virtual ~OrderListener() = default;
  [[nodiscard]] virtual asio::awaitable<Result<sync::mpsc::Receiver<Message>>> listen_orders() const = 0;
};

// Implemented by the Bybit copy-trading connector.
template <class CloseRecord>
class BybitCopyTradeClient {
 public:
  virtual ~BybitCopyTradeClient() = default;
  [[nodiscard]] virtual asio::awaitable<Result<UnifiedOrder<CloseRecord>>> close_order(
      entities::OrderId order_id, CurrencyPair pair, MaybeExtra extra) const = 0;
};

// Refusals of operations a connector does not offer; they fail before anything is sent.
// "BybitLinear does not support get_order_book_snapshot"
[[nodiscard]] Error does_not_support(Exchange exchange, std::string_view operation);
// "GmexSpot has yet to implement cancel_all_orders"
[[nodiscard]] Error has_yet_to_implement(Exchange exchange, std::string_view operation);
// "Rest API does not support get open positions!" (spot and spot-margin connectors)
[[nodiscard]] Error spot_has_no_positions();
// "okx_linear API does not support get open positions yet!"
[[nodiscard]] Error positions_not_fetched(Exchange exchange);

}  // namespace zt_core::domain::exchanges::traits
