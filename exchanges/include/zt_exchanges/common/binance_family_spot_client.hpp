// The REST client of the spot markets that speak Binance's spot routes on their own host (MEXC spot): places and
// cancels orders, lists open orders, reads coin balances and order-book snapshots. Each market derives its client
// from `SpotClient<Market>`, loads its own instrument list in its `create`, and names in its market record what
// differs: the new-order query, the depth symbol and the instrument look-up.
//
//   struct Market {
//     using Records = mexc::spot::rest::Records;
//     using InstrumentMap = mexc::spot::rest::InstrumentMap;
//     static constexpr Exchange kExchange = Exchange::MexcSpot;
//     static constexpr common::Refusals kRefusals = binance_family::kSpotClientRefusals;
//     // the query of POST /api/v3/order: binance_family::spot_order_query with the market's checks
//     static Result<Params> new_order(const OrderRequest&, const InstrumentMap&);
//     static std::string depth_symbol(const CurrencyPair&);                  // the depth query's "symbol"
//     // optional, for a market whose replies are its own: placed(Create, const OrderRequest&),
//     // unified(Cancel), unified(Query), and Balance, kBalance and balances(Balance) for its balance route
//   };
//   class Client final : public binance_family::SpotClient<Market> { … create … };
//   extern template class binance_family::SpotClient<Market>;  // instantiated in the client's .cpp
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "zt_core/domain/exchanges/traits.hpp"
#include "zt_exchanges/common/binance_family.hpp"
#include "zt_exchanges/common/rest_client_base.hpp"
#include "zt_exchanges/common/route.hpp"

namespace zt_exchanges::common::binance_family {

// What the spot markets of this shape do not offer, refused without a request.
inline constexpr Refusals kSpotClientRefusals{
    {Operation::GetOrder, kYetToImplement},
    {Operation::GetOpenPositions, kSpotHasNoPositions},
    {Operation::ReplaceOrder, kNotSupported},
    {Operation::GetFeeRate, kYetToImplement},
    {Operation::GetAccountInfo, kYetToImplement},
    {Operation::GetPositionInfo, kYetToImplement},
    {Operation::GetFundingRate, kYetToImplement},
    {Operation::PlaceBatchOrder, kYetToImplement},
    {Operation::CancelBatchOrder, kYetToImplement},
    {Operation::ReplaceBatchOrder, kYetToImplement},
};

template <class Market>
class SpotClient : public RestClientBase<Market> {
  using Base = RestClientBase<Market>;
  using Pair = zt_core::domain::exchanges::entities::CurrencyPair;
  using MaybeExtra = zt_core::domain::exchanges::traits::MaybeExtra;
  template <class T>
  using Async = asio::awaitable<zt_core::Result<T>>;
  template <class T>
  using Order = zt_core::domain::exchanges::entities::UnifiedOrder<T>;

 public:
  using Records = typename Market::Records;
  using InstrumentMap = typename Market::InstrumentMap;

  // POST /api/v3/order with Market::new_order's query; the quantity goes out in the base asset.
  Async<Order<typename Records::Create>> place_order(
      zt_core::domain::exchanges::entities::OrderRequest request) const override;
  // DELETE /api/v3/order by "orderId" or "origClientOrderId"; the pair is required ("Symbol is required!").
  Async<Order<typename Records::Cancel>> cancel_order(
      zt_core::domain::exchanges::entities::CancelOrderRequest request) const override;
  // DELETE /api/v3/openOrders for the pair; the reply is not read.
  Async<void> cancel_all_orders(zt_core::domain::exchanges::entities::CancelAllOrdersRequest request) const override;
  // GET /api/v3/openOrders; of `extra` only "orderId", "startTime", "endTime", "orderLinkId" and "limit"
  // (1 to 1000, sent as given) are sent.
  Async<entities::OpenOrderListing<Order<typename Records::Query>>> get_open_orders(
      std::optional<Pair> pair, MaybeExtra extra) const override;
  // GET /sapi/v1/capital/config/getall, or the market's own `kBalance` route and `Balance` record where it names
  // them: every coin of the account, wallet = free + locked; both arguments are ignored.
  Async<std::vector<zt_core::domain::exchanges::entities::UnifiedBalance>> get_account_balance(
      std::optional<std::vector<std::string>> coins, MaybeExtra extra) const override;
  // Unsigned GET /api/v3/depth with "limit" (the market's deepest listed depth unless `extra` names one, sent as
  // given) and "symbol" = Market::depth_symbol.
  Async<zt_core::domain::exchanges::entities::UnifiedOrderBook> get_order_book_snapshot(
      Pair pair, MaybeExtra extra) const override;

 protected:
  SpotClient(Connection connection, std::shared_ptr<const KeyHeadersBuilder> signer, std::string client_id,
             InstrumentMap symbol_info, SymbolInfoMap unified_symbol_info, UnreadInstruments unread)
      : Base{std::move(connection), std::move(client_id), std::move(symbol_info), std::move(unified_symbol_info),
             std::move(unread)},
        signer_{std::move(signer)} {}

  std::shared_ptr<const KeyHeadersBuilder> signer_;  // its HMAC key signs every account query

 private:
  [[nodiscard]] OrderContext<InstrumentMap> orders() const {
    return {&this->connection_, signer_.get(), &this->symbol_info_, &this->unified_symbol_info_};
  }
};

}  // namespace zt_exchanges::common::binance_family
