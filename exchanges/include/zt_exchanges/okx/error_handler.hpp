// The OKX code table, shared by every OKX market: the top-level "code" of a reply decides, whatever the HTTP
// status, and the same table classifies the "sCode" of each entry of an order reply. A reply of several
// entries answered with code 1 or 2 (all or some entries refused) passes the hook so that the route can report
// each entry (see `entry_error`).
//
//   auto hook = okx::make_error_handler();
//   if (auto refused = okx::entry_error(ack.s_code, ack.s_msg)) ...
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "zt_exchanges/common/error_hook.hpp"

namespace zt_exchanges::okx {

using zt_exchanges::common::errors::ExchangeError;

[[nodiscard]] const common::errors::ErrorTable& error_table() noexcept;
// The hook of every OKX connection: code 0 succeeds, 50011 is a bare RateLimit, 52916 InsufficientFunds,
// 50100–50120 Authentication, 51000–51326 InvalidOrder, any other code Unknown with OKX's code and text.
[[nodiscard]] std::shared_ptr<const common::errors::TableErrorHook> make_error_handler();
// The error of an entry's "sCode" and "sMsg": nothing for "0".
[[nodiscard]] std::optional<ExchangeError> entry_error(std::string_view code, std::string message);

}  // namespace zt_exchanges::okx
