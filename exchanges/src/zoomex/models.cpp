// Conversions of the records both Zoomex markets share.
#include "zt_exchanges/zoomex/models.hpp"

#include <algorithm>
#include <map>

#include "zt_core/json/write.hpp"
#include "zt_core/text/debug.hpp"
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

std::vector<entities::UnifiedBalance> balances_of(BalanceMap coins, entities::Exchange exchange,
                                                 const common::Unconverted& unread) {
  std::vector<entities::UnifiedBalance> balances;
  balances.reserve(coins.coins.read.size());
  for (CoinBalance& coin : unread.read(std::move(coins.coins)))
    balances.push_back(entities::UnifiedBalance{.exchange = exchange,
                                                .coin = std::move(coin.coin),
                                                .wallet_balance = coin.balance.wallet_balance,
                                                .available_balance = coin.balance.available_balance});
  return balances;
}

entities::UnifiedOrder<CancelOrderResult> cancelled_order(CancelOrderResult record, entities::Exchange exchange) {
  entities::UnifiedOrder<CancelOrderResult> order{.exchange_order_id = entities::ExchangeOrderId{record.order_id},
                                                  .exchange = exchange};
  order.orig = std::move(record);
  return order;
}

}  // namespace zt_exchanges::zoomex::models

using zt_exchanges::zoomex::models::BalanceMap;
using zt_exchanges::zoomex::models::CoinBalance;
using zt_exchanges::zoomex::models::GetBalanceResult;

zt_core::json::Result<BalanceMap> zt_core::json::Codec<BalanceMap>::read(Node node) {
  if (!node.is_object()) return std::unexpected(invalid_type(node, "a map"));
  BalanceMap out;
  std::size_t index = 0;
  for (const Node::Member member : node.members()) {
    const std::string coin{member.name()};
    // A coin named again replaces what was read of it before, as a map reads it.
    std::erase_if(out.coins.read, [&](const CoinBalance& earlier) { return earlier.coin == coin; });
    std::erase_if(out.coins.unread, [&](const Unread& earlier) { return earlier.name == coin; });
    auto balance = zt_core::json::read<GetBalanceResult>(member.value);
    if (balance) {
      out.coins.read.push_back(CoinBalance{coin, std::move(*balance)});
    } else {
      GetBalanceResult scratch{};
      Unread unread = detail::unread(member.value, index, balance.error(), detail::RecordTable<GetBalanceResult>::info,
                                     {}, {}, &scratch);
      unread.name = coin;
      out.coins.unread.push_back(std::move(unread));
    }
    ++index;
  }
  return out;
}

void zt_core::json::Codec<BalanceMap>::write(const BalanceMap& value, Writer& w) {
  w.begin_object();
  for (const CoinBalance& coin : value.coins.read) {
    w.key(coin.coin);
    zt_core::json::write(coin.balance, w);
  }
  w.end_object();
}

void zt_core::json::Codec<BalanceMap>::debug(const BalanceMap& value, std::string& out) {
  std::map<std::string, GetBalanceResult> coins;
  for (const CoinBalance& coin : value.coins.read) coins.insert_or_assign(coin.coin, coin.balance);
  text::debug_to(out, coins);
}
