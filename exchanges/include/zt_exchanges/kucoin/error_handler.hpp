// The error hook of every KuCoin REST market: KuCoin's flat {"code","msg"} body judged by one code table. A body
// that is not such an envelope is left to the REST framework's status rules.
//
//   auto hook = kucoin::make_error_hook();   // ExchangeErrorHandler{id, Exchange::KucoinSpot, false, hook}
#pragma once

#include <memory>

#include "zt_core/client/error_handler.hpp"

namespace zt_exchanges::kucoin {

[[nodiscard]] std::shared_ptr<const zt_core::client::error_handler::ErrorHandler> make_error_hook();

}  // namespace zt_exchanges::kucoin
