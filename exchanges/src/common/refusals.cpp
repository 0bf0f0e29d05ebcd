// The names of the refusable operations and the error of each refusal kind, on the fixed texts of traits.
#include "zt_exchanges/common/refusals.hpp"

#include <string>

#include "zt_core/domain/exchanges/traits.hpp"

namespace zt_exchanges::common {

namespace traits = zt_core::domain::exchanges::traits;

std::string_view operation_name(Operation operation) {
  switch (operation) {
    case Operation::PlaceOrder: return "place_order";
    case Operation::CancelOrder: return "cancel_order";
    case Operation::CancelAllOrders: return "cancel_all_orders";
    case Operation::GetOrder: return "get_order";
    case Operation::GetOpenOrders: return "get_open_orders";
    case Operation::GetOpenPositions: return "get_open_positions";
    case Operation::GetAccountBalance: return "get_account_balance";
    case Operation::ReplaceOrder: return "replace_order";
    case Operation::GetOrderBookSnapshot: return "get_order_book_snapshot";
    case Operation::GetFeeRate: return "get_fee_rate";
    case Operation::GetAccountInfo: return "get_account_info";
    case Operation::GetPositionInfo: return "get_position_info";
    case Operation::GetFundingRate: return "get_funding_rate";
    case Operation::PlaceBatchOrder: return "place_batch_order";
    case Operation::CancelBatchOrder: return "cancel_batch_order";
    case Operation::ReplaceBatchOrder: return "replace_batch_order";
  }
  return "unknown operation";
}

zt_core::Error refusal_error(const Refusal& refusal, zt_core::domain::exchanges::entities::Exchange exchange,
                             Operation operation) {
  switch (refusal.kind) {
    case Refusal::Kind::NotSupported: return traits::does_not_support(exchange, operation_name(operation));
    case Refusal::Kind::SpotHasNoPositions: return traits::spot_has_no_positions();
    case Refusal::Kind::PositionsNotFetched: return traits::positions_not_fetched(exchange);
    case Refusal::Kind::Fixed: return zt_core::Error{std::string{refusal.text}};
    case Refusal::Kind::YetToImplement:
    case Refusal::Kind::Served: break;
  }
  return traits::has_yet_to_implement(exchange, operation_name(operation));
}

zt_core::Error order_type_refused(zt_core::domain::exchanges::entities::Exchange exchange,
                                  const zt_core::domain::exchanges::entities::OrderType& type) {
  return zt_core::Error{std::string{zt_core::domain::exchanges::entities::debug_name(exchange)} +
                        " does not support " + std::string{type.to_string()} + " orders"};
}

zt_core::Error batch_order_type_refused(zt_core::domain::exchanges::entities::Exchange exchange, std::size_t index,
                                        const zt_core::domain::exchanges::entities::OrderType& type) {
  return zt_core::Error{std::string{zt_core::domain::exchanges::entities::debug_name(exchange)} +
                        " does not support " + std::string{type.to_string()} + " orders in " +
                        std::string{operation_name(Operation::PlaceBatchOrder)} + " (order " + std::to_string(index) +
                        "): place them one by one"};
}

}  // namespace zt_exchanges::common
