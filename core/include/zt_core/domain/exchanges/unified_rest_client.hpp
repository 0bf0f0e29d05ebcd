// `UnifiedRestClient`: the exchange-independent face of a REST connector, whose results carry no exchange
// types, and `make_unified`, the one adapter that gives any market client that face.
//
//   std::shared_ptr<UnifiedRestClient> rest = rest_caller::make_unified(std::make_shared<bybit::linear::rest::Client>(…));
//   auto answer = co_await rest->unified_create_order(request);  // Result<OrderResponse, UnifiedRestClientError>
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "zt_core/domain/exchanges/rest_caller.hpp"
#include "zt_core/domain/exchanges/rest_caller_error.hpp"
#include "zt_core/domain/exchanges/traits.hpp"
#include "zt_core/json/write.hpp"

namespace zt_core::domain::exchanges::rest_caller {

template <class T>
using Unified = asio::awaitable<Result<T, UnifiedRestClientError>>;

class UnifiedRestClient : public traits::BaseClient {
 public:
  // A readable dump of the connector's state; never shows keys or secrets.
  [[nodiscard]] virtual std::string debug() const = 0;

  [[nodiscard]] virtual Unified<OrderResponse> unified_create_order(entities::OrderRequest request) const = 0;
  [[nodiscard]] virtual Unified<OrderResponse> unified_replace_order(entities::ReplaceOrderRequest request) const = 0;
  [[nodiscard]] virtual Unified<OrderResponse> unified_cancel_order(entities::CancelOrderRequest request) const = 0;
  [[nodiscard]] virtual Unified<void> unified_cancel_all_orders(entities::CancelAllOrdersRequest request) const = 0;
  // Whether an order is still open is asked of the listing: it answers "not known" for an order it left out.
  [[nodiscard]] virtual Unified<entities::UnifiedOpenOrders> unified_get_open_orders(
      std::optional<entities::CurrencyPair> pair, traits::MaybeExtra extra) const = 0;
  // Whether the account holds nothing of a symbol is asked of the listing: a record it left out may be a position.
  [[nodiscard]] virtual Unified<entities::OpenPositionListing> unified_get_open_positions(
      std::optional<entities::CurrencyPair> pair, traits::MaybeExtra extra) const = 0;
  [[nodiscard]] virtual Unified<std::vector<entities::UnifiedBalance>> unified_get_wallet_balance(
      std::optional<std::vector<std::string>> coins, traits::MaybeExtra extra) const = 0;
  [[nodiscard]] virtual Unified<traits::SymbolInfoMap> unified_symbol_info(std::optional<entities::CurrencyPair> pair,
                                                                           traits::MaybeExtra extra) const = 0;
  [[nodiscard]] virtual Unified<entities::UnifiedOrderBook> unified_order_book_snapshot(
      entities::CurrencyPair pair, traits::MaybeExtra extra) const = 0;
  [[nodiscard]] virtual Unified<entities::UnifiedFundingRate> unified_funding_rate(entities::CurrencyPair pair) const = 0;
  [[nodiscard]] virtual Unified<std::vector<OrderResponse>> unified_batch_create_order(
      std::vector<entities::OrderRequest> requests) const = 0;
  [[nodiscard]] virtual Unified<std::vector<OrderResponse>> unified_batch_replace_order(
      std::vector<entities::ReplaceOrderRequest> requests) const = 0;
  [[nodiscard]] virtual Unified<std::vector<OrderResponse>> unified_batch_cancel_order(
      std::vector<entities::CancelOrderRequest> requests) const = 0;
};

// How a raw record becomes the `orig` JSON of an OrderResponse. Specialise for a record whose writing can fail.
template <class T>
struct RawToJson {
  static json::Result<json::Value> convert(const T& raw) { return json::to_value(raw); }
};

template <class T>
Result<OrderResponse, UnifiedRestClientError> to_order_response(const entities::UnifiedOrder<T>& order) {
  auto orig = RawToJson<T>::convert(order.orig);
  if (!orig) return std::unexpected(UnifiedRestClientError{orig.error()});
  return OrderResponse{order.exchange, order.exchange_order_id, order.client_order_id, std::move(*orig)};
}

// A batch converts as a whole: the first record that cannot be written fails it, and no partial list is kept.
template <class T>
Result<std::vector<OrderResponse>, UnifiedRestClientError> to_order_responses(
    const std::vector<entities::UnifiedOrder<T>>& orders) {
  std::vector<OrderResponse> out;
  out.reserve(orders.size());
  for (const auto& order : orders) {
    auto one = to_order_response(order);
    if (!one) return std::unexpected(std::move(one.error()));
    out.push_back(std::move(*one));
  }
  return out;
}

// A market client, as far as the adapter needs it: the REST operations, a debug dump, and the check of the figures
// of an order or an amendment, alone or in a batch (a NaN, infinite or negative price, trigger price or
// quantity), which the adapter asks before the operation runs, so that a refused figure is never signed or sent.
template <class C>
concept MarketClient = std::derived_from<C, traits::RestClient<typename C::Records>> &&
                       requires(const C& c, const entities::OrderRequest& order,
                                const entities::ReplaceOrderRequest& amendment,
                                const std::vector<entities::OrderRequest>& orders,
                                const std::vector<entities::ReplaceOrderRequest>& amendments) {
                         { c.debug() } -> std::convertible_to<std::string>;
                         { c.check_figures(order) } -> std::same_as<Result<void>>;
                         { c.check_figures(amendment) } -> std::same_as<Result<void>>;
                         { c.check_figures(orders) } -> std::same_as<Result<void>>;
                         { c.check_figures(amendments) } -> std::same_as<Result<void>>;
                       };

template <MarketClient C>
class UnifiedAdapter final : public UnifiedRestClient {
 public:
  explicit UnifiedAdapter(std::shared_ptr<const C> client) : client_{std::move(client)} {}

  asio::awaitable<Result<std::string>> base_url() const override { co_return co_await client_->base_url(); }
  std::string client_id() const override { return client_->client_id(); }
  entities::Exchange exchange() const override { return client_->exchange(); }
  std::string debug() const override { return client_->debug(); }

  Unified<OrderResponse> unified_create_order(entities::OrderRequest request) const override {
    if (auto checked = client_->check_figures(request); !checked) [[unlikely]]
      return refused<OrderResponse>(std::move(checked.error()));
    return single_of(client_->place_order(std::move(request)));
  }
  Unified<OrderResponse> unified_replace_order(entities::ReplaceOrderRequest request) const override {
    if (auto checked = client_->check_figures(request); !checked)
      return refused<OrderResponse>(std::move(checked.error()));
    return single_of(client_->replace_order(std::move(request)));
  }
  Unified<OrderResponse> unified_cancel_order(entities::CancelOrderRequest request) const override {
    if constexpr (requires { client_->check_cancel(request); }) {
      if (auto checked = client_->check_cancel(request); !checked)
        return refused<OrderResponse>(std::move(checked.error()));
    }
    return single_of(client_->cancel_order(std::move(request)));
  }
  Unified<void> unified_cancel_all_orders(entities::CancelAllOrdersRequest request) const override {
    auto r = co_await client_->cancel_all_orders(std::move(request));
    if (!r) co_return std::unexpected(UnifiedRestClientError{std::move(r.error())});
    co_return Result<void, UnifiedRestClientError>{};
  }
  Unified<entities::UnifiedOpenOrders> unified_get_open_orders(std::optional<entities::CurrencyPair> pair,
                                                               traits::MaybeExtra extra) const override {
    auto r = co_await client_->get_open_orders(std::move(pair), std::move(extra));
    if (!r) co_return std::unexpected(UnifiedRestClientError{std::move(r.error())});
    co_return r->template map<entities::UnifiedGetOrder>(
        [](const auto& order) { return entities::UnifiedGetOrder::from(order); });
  }
  Unified<entities::OpenPositionListing> unified_get_open_positions(
      std::optional<entities::CurrencyPair> pair, traits::MaybeExtra extra) const override {
    co_return pass(co_await client_->get_open_positions(std::move(pair), std::move(extra)));
  }
  Unified<std::vector<entities::UnifiedBalance>> unified_get_wallet_balance(
      std::optional<std::vector<std::string>> coins, traits::MaybeExtra extra) const override {
    co_return pass(co_await client_->get_account_balance(std::move(coins), std::move(extra)));
  }
  Unified<traits::SymbolInfoMap> unified_symbol_info(std::optional<entities::CurrencyPair> pair,
                                                     traits::MaybeExtra extra) const override {
    co_return pass(co_await client_->get_symbol_info(std::move(pair), std::move(extra)));
  }
  Unified<entities::UnifiedOrderBook> unified_order_book_snapshot(entities::CurrencyPair pair,
                                                                  traits::MaybeExtra extra) const override {
    co_return pass(co_await client_->get_order_book_snapshot(std::move(pair), std::move(extra)));
  }
  Unified<entities::UnifiedFundingRate> unified_funding_rate(entities::CurrencyPair pair) const override {
    co_return pass(co_await client_->get_funding_rate(std::move(pair)));
  }
  // A batch with one refused figure is refused whole: none of its orders is signed.
  Unified<std::vector<OrderResponse>> unified_batch_create_order(
      std::vector<entities::OrderRequest> requests) const override {
    if (auto checked = client_->check_figures(requests); !checked)
      co_return std::unexpected(UnifiedRestClientError{std::move(checked.error())});
    co_return batch(co_await client_->place_batch_order(std::move(requests)));
  }
  Unified<std::vector<OrderResponse>> unified_batch_replace_order(
      std::vector<entities::ReplaceOrderRequest> requests) const override {
    if (auto checked = client_->check_figures(requests); !checked)
      co_return std::unexpected(UnifiedRestClientError{std::move(checked.error())});
    co_return batch(co_await client_->replace_batch_order(std::move(requests)));
  }
  Unified<std::vector<OrderResponse>> unified_batch_cancel_order(
      std::vector<entities::CancelOrderRequest> requests) const override {
    if constexpr (requires { client_->check_cancel(requests); }) {
      if (auto checked = client_->check_cancel(requests); !checked)
        co_return std::unexpected(UnifiedRestClientError{std::move(checked.error())});
    }
    co_return batch(co_await client_->cancel_batch_order(std::move(requests)));
  }

  const C& client() const noexcept { return *client_; }

 private:
  template <class T>
  static Unified<T> refused(Error error) {
    co_return std::unexpected(UnifiedRestClientError{std::move(error)});
  }
  template <class T>
  static Result<T, UnifiedRestClientError> pass(Result<T> r) {
    if (!r) return std::unexpected(UnifiedRestClientError{std::move(r.error())});
    return std::move(*r);
  }
  template <class T>
  static Result<OrderResponse, UnifiedRestClientError> single(Result<entities::UnifiedOrder<T>> r) {
    if (!r) return std::unexpected(UnifiedRestClientError{std::move(r.error())});
    return to_order_response(*r);
  }
  // An order's answer, awaited in a frame of its own that holds only the answer: one that held the request too
  // would be larger than the blocks Asio reuses for frames.
  template <class T>
  static Unified<OrderResponse> single_of(asio::awaitable<Result<entities::UnifiedOrder<T>>> answer) {
    co_return single(co_await std::move(answer));
  }
  template <class T>
  static Result<std::vector<OrderResponse>, UnifiedRestClientError> batch(
      Result<std::vector<entities::UnifiedOrder<T>>> r) {
    if (!r) return std::unexpected(UnifiedRestClientError{std::move(r.error())});
    return to_order_responses(*r);
  }

  std::shared_ptr<const C> client_;
};

template <MarketClient C>
std::shared_ptr<UnifiedRestClient> make_unified(std::shared_ptr<const C> client) {
  return std::make_shared<UnifiedAdapter<C>>(std::move(client));
}

}  // namespace zt_core::domain::exchanges::rest_caller
