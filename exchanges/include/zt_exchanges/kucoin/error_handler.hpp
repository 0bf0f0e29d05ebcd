// The error hook of every KuCoin REST market: KuCoin's flat {"code","msg"} body judged by one code table. A body
// that is not such an envelope is left to the REST framework's status rules.
//
//   auto hook = kucoin::make_error_hook();   // ExchangeErrorHandler{id, Exchange::KucoinSpot, false, hook}
#pragma once

#include <memory>

#include "zt_core/client/error_handler.hpp"

namespace zt_exchanges::kucoin {

// A 403 suspends the account for 5 minutes, on every market but spot margin (make_margin_error_hook), whose 403 the
// body decides.
[[nodiscard]] std::shared_ptr<const zt_core::client::error_handler::ErrorHandler> make_error_hook();
[[nodiscard]] std::shared_ptr<const zt_core::client::error_handler::ErrorHandler> make_margin_error_hook();

}  // namespace zt_exchanges::kucoin
