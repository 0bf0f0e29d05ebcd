// The members of `common::MarketCore` that read a market's own types. A market client's .cpp includes this and
// instantiates the core once (`template class common::MarketCore<Market>;`); its header declares that instance
// `extern`, so no other file compiles these bodies again.
#pragma once

#include "zt_core/text/debug.hpp"
#include "zt_exchanges/common/rest_client_base.hpp"

namespace zt_exchanges::common {

namespace internal {
// `map`'s record under `key.key`, answered under `key.name`.
[[nodiscard]] zt_core::Result<SymbolInfoMap> find_symbol_info(const SymbolInfoMap& map, SymbolKey key);
// "Client { rest_client: …, base_url: …, client_id: …".
[[nodiscard]] std::string debug_head(const Connection& connection, const std::string& client_id);
// ", unified_symbol_info: … }".
void debug_tail(std::string& out, const SymbolInfoMap& unified_symbol_info);
}  // namespace internal

template <class Market>
asio::awaitable<zt_core::Result<std::string>> MarketCore<Market>::base_url() const {
  co_return connection_.base_url;
}

template <class Market>
auto MarketCore<Market>::get_symbol_info(std::optional<zt_core::domain::exchanges::entities::CurrencyPair> pair,
                                         zt_core::domain::exchanges::traits::MaybeExtra extra) const
    -> Async<SymbolInfoMap> {
  if (!pair) co_return unified_symbol_info_;
  if (auto listed = check_listed(*pair, extra); !listed) co_return zt_core::failed(listed);
  if constexpr (requires { Market::symbol_key(*pair, extra); }) {
    auto key = Market::symbol_key(*pair, extra);
    if (!key) co_return zt_core::failed(key);
    co_return internal::find_symbol_info(unified_symbol_info_, std::move(*key));
  } else {
    std::string symbol = pair->symbol();
    co_return internal::find_symbol_info(unified_symbol_info_, SymbolKey{symbol, symbol});
  }
}

template <class Market>
std::string MarketCore<Market>::debug() const {
  std::string out = internal::debug_head(connection_, client_id_);
  if constexpr (requires { Market::kDebugFields; }) out += Market::kDebugFields;
  out += ", symbol_info: ";
  zt_core::text::debug_to(out, symbol_info_);
  internal::debug_tail(out, unified_symbol_info_);
  return out;
}

}  // namespace zt_exchanges::common
