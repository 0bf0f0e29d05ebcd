// The arithmetic between an order's quantity and a venue's contracts, in exact decimals: a double quotient such as
// 0.0003 / 0.0001 is 2.9999999999999996 and would lose a contract when cut.
//
//   auto size = common::whole_contracts(request.quantity, contract.multiplier);  // 0.57 at 0.01 -> 57
//   auto quantity = common::contracts_quantity(record.size, contract.multiplier);  // -3 at 0.01 -> -0.03
#pragma once

#include "zt_core/error.hpp"

namespace zt_exchanges::common {

// quantity ÷ contract value, cut toward zero. Fails for a figure without decimal form (not finite, 2^96 or more),
// a contract value of 0 and a quotient beyond the decimal range; the caller words the refusal.
[[nodiscard]] zt_core::Result<double> whole_contracts(double quantity, double contract_value);

// contracts × contract value, exact where the decimal holds it; fails like whole_contracts.
[[nodiscard]] zt_core::Result<double> contracts_quantity(double contracts, double contract_value);

}  // namespace zt_exchanges::common
