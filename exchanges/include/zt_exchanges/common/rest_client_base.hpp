// The base of every market's REST client. It holds the connection, the client id and the instrument list, and
// answers `base_url`, `client_id`, `exchange`, `get_symbol_info` and `debug()`; each operation the market's
// refusal table names fails from the table (refusals.hpp). A client writes only what it serves: an operation
// neither served nor refused leaves the client abstract, and a refused one it writes anyway does not compile.
// Every market checks the figures of its orders by the one `check_figures` here, which the unified adapter asks
// before an order operation runs, and with them what the market takes (`kTakes`, takes.hpp), so an order type,
// time in force, post-only, reduce-only or client id the market does not take is refused before signing. An
// instrument the venue lists but whose record did not read (unread_instruments.hpp) is warned of once when the
// client is built; a look-up, an order or an amendment on it is refused, naming the field.
//
//   struct Market {
//     using Records = client::Records;              // the raw reply records (traits::NoRecords)
//     using InstrumentMap = client::InstrumentMap;  // the exchange's own instrument records by symbol
//     static constexpr Exchange kExchange = Exchange::OkxLinear;
//     static constexpr common::Refusals kRefusals{{Operation::GetOrderBookSnapshot, common::kNotSupported}};
//     static constexpr common::Takes kTakes{.order_types = {takes::Market, takes::Limit}, …};
//   };
//   class Client final : public common::RestClientBase<Market> { ... the served operations ... };
//   extern template class common::MarketCore<Market>;  // instantiated in the client's .cpp
//
// A market record may also name `static Result<SymbolKey> symbol_key(const CurrencyPair&, const MaybeExtra&)`
// (where a pair's instrument is found when that is not its joined symbol) and `kDebugFields` (text the debug
// form shows after the client id).
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "zt_core/domain/exchanges/traits.hpp"
#include "zt_exchanges/common/order_checks.hpp"
#include "zt_exchanges/common/refusals.hpp"
#include "zt_exchanges/common/route.hpp"
#include "zt_exchanges/common/symbol_info.hpp"
#include "zt_exchanges/common/takes.hpp"
#include "zt_exchanges/common/unread_instruments.hpp"

namespace zt_exchanges::common {

// Where `get_symbol_info` finds a pair: under `key` in the unified map, answered under `name`, which a miss also
// names ("Unable to find symbol info for BTCUSD").
struct SymbolKey {
  std::string key;
  std::string name;
};

template <class Market>
class MarketCore : public zt_core::domain::exchanges::traits::RestClient<typename Market::Records> {
 public:
  using InstrumentMap = typename Market::InstrumentMap;
  template <class T>
  using Async = asio::awaitable<zt_core::Result<T>>;

  asio::awaitable<zt_core::Result<std::string>> base_url() const override;
  std::string client_id() const override { return client_id_; }
  zt_core::domain::exchanges::entities::Exchange exchange() const override { return Market::kExchange; }
  // Every instrument, or the one of `pair` ("Unable to find symbol info for BTCUSDT" when it is not listed).
  Async<SymbolInfoMap> get_symbol_info(std::optional<zt_core::domain::exchanges::entities::CurrencyPair> pair,
                                       zt_core::domain::exchanges::traits::MaybeExtra extra) const override;

  // "Client { rest_client: …, base_url: …, client_id: …, symbol_info: …, unified_symbol_info: … }". The
  // transport shows only its signer's type name: neither the API key nor the secret appears.
  [[nodiscard]] std::string debug() const;

  // The figures of an order or an amendment, alone or in a batch (order_checks.hpp), then what the market takes
  // (takes.hpp), which the unified adapter asks before the operation runs: a refusal there is answered unsigned
  // and unsent. An operation the market refuses answers with its own refusal instead, whatever the figures.
  [[nodiscard]] zt_core::Result<void> check_figures(
      const zt_core::domain::exchanges::entities::OrderRequest& request) const {
    if constexpr (Market::kRefusals.refuses(Operation::PlaceOrder)) return {};
    if (auto checked = common::check_figures(request); !checked) [[unlikely]]
      return checked;
    if (auto listed = check_listed(request.currency_pair, request.extra_params); !listed) [[unlikely]]
      return listed;
    return check_takes(Market::kTakes, Market::kExchange, request);
  }
  [[nodiscard]] zt_core::Result<void> check_figures(
      const zt_core::domain::exchanges::entities::ReplaceOrderRequest& request) const {
    if constexpr (Market::kRefusals.refuses(Operation::ReplaceOrder)) {
      return {};
    } else {
      // A market that amends says in its record what the amendment carries, so nothing else is sent and dropped.
      static_assert(!Market::kTakes.amends.empty(), "a market that amends orders names it in kTakes.amends");
      if (auto checked = common::check_figures(request); !checked) return checked;
      if (auto listed = check_listed(request.currency_pair, request.extra_params); !listed) return listed;
      return check_takes(Market::kTakes, Market::kExchange, request);
    }
  }
  [[nodiscard]] zt_core::Result<void> check_figures(
      const std::vector<zt_core::domain::exchanges::entities::OrderRequest>& batch) const {
    if constexpr (Market::kRefusals.refuses(Operation::PlaceBatchOrder)) return {};
    if (auto checked = check_each(batch); !checked) return checked;
    return check_takes(Market::kTakes, Market::kExchange, batch);
  }
  [[nodiscard]] zt_core::Result<void> check_figures(
      const std::vector<zt_core::domain::exchanges::entities::ReplaceOrderRequest>& batch) const {
    if constexpr (Market::kRefusals.refuses(Operation::ReplaceBatchOrder)) return {};
    if (auto checked = check_each(batch); !checked) return checked;
    return check_takes(Market::kTakes, Market::kExchange, batch);
  }
  // A cancel by client order id, where the market has none or would not take the id.
  [[nodiscard]] zt_core::Result<void> check_cancel(
      const zt_core::domain::exchanges::entities::CancelOrderRequest& request) const {
    if constexpr (Market::kRefusals.refuses(Operation::CancelOrder)) return {};
    return check_takes(Market::kTakes, Market::kExchange, request);
  }
  [[nodiscard]] zt_core::Result<void> check_cancel(
      const std::vector<zt_core::domain::exchanges::entities::CancelOrderRequest>& batch) const {
    if constexpr (Market::kRefusals.refuses(Operation::CancelBatchOrder)) return {};
    return check_takes(Market::kTakes, Market::kExchange, batch);
  }

  [[nodiscard]] const InstrumentMap& symbol_info() const noexcept { return symbol_info_; }
  [[nodiscard]] const SymbolInfoMap& unified_symbol_info() const noexcept { return unified_symbol_info_; }
  [[nodiscard]] const UnreadInstruments& unread_instruments() const noexcept { return unread_; }

  // The refusal of an instrument the venue lists whose record did not read, under the venue symbol the market
  // keys `pair` by (its `symbol_key`, else the pair's symbol in the venue's form or joined).
  [[nodiscard]] zt_core::Result<void> check_listed(const zt_core::domain::exchanges::entities::CurrencyPair& pair,
                                                   const zt_core::domain::exchanges::traits::MaybeExtra& extra) const {
    if (unread_.empty()) [[likely]]
      return {};
    if constexpr (requires { Market::symbol_key(pair, extra); }) {
      if (auto key = Market::symbol_key(pair, extra); key)
        if (auto refusal = unread_.refusal(key->key, Market::kExchange)) return std::unexpected(std::move(*refusal));
    }
    if (auto refusal = unread_.refusal(pair.symbol_by_exchange(Market::kExchange), Market::kExchange))
      return std::unexpected(std::move(*refusal));
    if (auto refusal = unread_.refusal(pair.symbol(), Market::kExchange)) return std::unexpected(std::move(*refusal));
    return {};
  }

 protected:
  MarketCore(Connection connection, std::string client_id, InstrumentMap symbol_info,
             SymbolInfoMap unified_symbol_info, UnreadInstruments unread = {})
      : connection_{std::move(connection)},
        client_id_{std::move(client_id)},
        symbol_info_{std::move(symbol_info)},
        unified_symbol_info_{std::move(unified_symbol_info)},
        unread_{std::move(unread)} {
    unread_.warn(Market::kExchange);
  }

  // The refusal of `operation` in the market's table, answered without a request.
  template <class T>
  [[nodiscard]] Async<T> refused(Operation operation) const {
    return answer_refusal<T>(refusal_error(Market::kRefusals[operation], Market::kExchange, operation));
  }

  Connection connection_;
  std::string client_id_;
  InstrumentMap symbol_info_;
  SymbolInfoMap unified_symbol_info_;
  UnreadInstruments unread_;

 private:
  template <class T>
  static Async<T> answer_refusal(zt_core::Error error) {
    co_return std::unexpected(std::move(error));
  }
  // A batch with one refused figure is refused whole.
  template <class Request>
  zt_core::Result<void> check_each(const std::vector<Request>& batch) const {
    for (const Request& request : batch) {
      if (auto checked = common::check_figures(request); !checked) return checked;
      if (auto listed = check_listed(request.currency_pair, request.extra_params); !listed) return listed;
    }
    return {};
  }
};

namespace internal {

namespace entities = zt_core::domain::exchanges::entities;
using zt_core::domain::exchanges::traits::MaybeExtra;
template <class T>
using Async = asio::awaitable<zt_core::Result<T>>;
template <class T>
using Order = entities::UnifiedOrder<T>;

// One layer per refused operation, stacked over the core: it answers the operation from the table and seals it.
template <class Base, Operation>
class Refuse;

#define ZT_REFUSED(op, Answer, name, ...)                                             \
  template <class Base>                                                               \
  class Refuse<Base, Operation::op> : public Base {                                   \
   public:                                                                            \
    using Base::Base;                                                                 \
    Async<Answer> name(__VA_ARGS__) const final {                                     \
      return this->template refused<Answer>(Operation::op);                           \
    }                                                                                 \
  };

ZT_REFUSED(PlaceOrder, Order<typename Base::Records::Create>, place_order, entities::OrderRequest)
ZT_REFUSED(CancelOrder, Order<typename Base::Records::Cancel>, cancel_order, entities::CancelOrderRequest)
ZT_REFUSED(CancelAllOrders, void, cancel_all_orders, entities::CancelAllOrdersRequest)
ZT_REFUSED(GetOrder, Order<typename Base::Records::Query>, get_order, entities::CancelOrderRequest)
ZT_REFUSED(GetOpenOrders, entities::OpenOrderListing<Order<typename Base::Records::Query>>, get_open_orders,
           std::optional<entities::CurrencyPair>, MaybeExtra)
ZT_REFUSED(GetOpenPositions, entities::OpenPositionListing, get_open_positions,
           std::optional<entities::CurrencyPair>, MaybeExtra)
ZT_REFUSED(GetAccountBalance, std::vector<entities::UnifiedBalance>, get_account_balance,
           std::optional<std::vector<std::string>>, MaybeExtra)
ZT_REFUSED(ReplaceOrder, Order<typename Base::Records::Replace>, replace_order, entities::ReplaceOrderRequest)
ZT_REFUSED(GetOrderBookSnapshot, entities::UnifiedOrderBook, get_order_book_snapshot, entities::CurrencyPair,
           MaybeExtra)
ZT_REFUSED(GetFeeRate, typename Base::Records::FeeRate, get_fee_rate, std::optional<entities::CurrencyPair>)
ZT_REFUSED(GetAccountInfo, typename Base::Records::AccountInfo, get_account_info)
ZT_REFUSED(GetPositionInfo, typename Base::Records::PositionInfo, get_position_info, MaybeExtra)
ZT_REFUSED(GetFundingRate, entities::UnifiedFundingRate, get_funding_rate, entities::CurrencyPair)
ZT_REFUSED(PlaceBatchOrder, std::vector<Order<typename Base::Records::BatchCreate>>, place_batch_order,
           std::vector<entities::OrderRequest>)
ZT_REFUSED(CancelBatchOrder, std::vector<Order<typename Base::Records::BatchCancel>>, cancel_batch_order,
           std::vector<entities::CancelOrderRequest>)
ZT_REFUSED(ReplaceBatchOrder, std::vector<Order<typename Base::Records::BatchReplace>>, replace_batch_order,
           std::vector<entities::ReplaceOrderRequest>)

#undef ZT_REFUSED

// The core under a layer for each operation the market refuses, in the interface's order.
template <class Market, class Base, std::size_t index = 0>
struct Stack {
  static constexpr auto kOperation = static_cast<Operation>(index);
  using Layer = std::conditional_t<Market::kRefusals.refuses(kOperation), Refuse<Base, kOperation>, Base>;
  using type = typename Stack<Market, Layer, index + 1>::type;
};
template <class Market, class Base>
struct Stack<Market, Base, kOperationCount> {
  using type = Base;
};

}  // namespace internal

template <class Market>
using RestClientBase = typename internal::Stack<Market, MarketCore<Market>>::type;

}  // namespace zt_exchanges::common
