// Conversions of the records both Zoomex markets share.
#include "zt_exchanges/zoomex/models.hpp"

#include "zt_core/utils/deserializer.hpp"

namespace zt_exchanges::zoomex::models {

zt_core::json::Result<double> price_or_blank(zt_core::json::Node node) {
  if (node.is_string() && node.as_str().empty()) return 0.0;
  return zt_core::utils::deserializer::string_or_float::deserialize(node);
}

zt_core::json::Result<entities::TriggerByType> trigger_or_blank(zt_core::json::Node node) {
  if (node.is_string() && node.as_str().empty()) return entities::TriggerByType::UNKNOWN;
  return zt_core::json::Codec<entities::TriggerByType>::read(node);
}

std::vector<entities::UnifiedBalance> balances_of(BalanceMap coins, entities::Exchange exchange) {
  std::vector<entities::UnifiedBalance> balances;
  balances.reserve(coins.size());
  for (auto& [coin, record] : coins)
    balances.push_back(entities::UnifiedBalance{.exchange = exchange,
                                                .coin = coin,
                                                .wallet_balance = record.wallet_balance,
                                                .available_balance = record.available_balance});
  return balances;
}

entities::UnifiedOrder<CancelOrderResult> cancelled_order(CancelOrderResult record, entities::Exchange exchange) {
  entities::UnifiedOrder<CancelOrderResult> order{.exchange_order_id = entities::ExchangeOrderId{record.order_id},
                                                  .exchange = exchange};
  order.orig = std::move(record);
  return order;
}

}  // namespace zt_exchanges::zoomex::models
