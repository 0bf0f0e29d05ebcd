// Quantities to contracts and back, in exact decimals.
#include "zt_exchanges/common/contracts.hpp"

#include "zt_core/utils/decimal.hpp"

namespace zt_exchanges::common {

using zt_core::utils::Decimal;

zt_core::Result<double> whole_contracts(double quantity, double contract_value) {
  auto amount = Decimal::from_double(quantity);
  if (!amount) return zt_core::failed(amount);
  auto unit = Decimal::from_double(contract_value);
  if (!unit) return zt_core::failed(unit);
  auto ratio = amount->checked_div(*unit);
  if (!ratio) return zt_core::failed(ratio);
  return ratio->trunc().to_double();
}

zt_core::Result<double> contracts_quantity(double contracts, double contract_value) {
  auto count = Decimal::from_double(contracts);
  if (!count) return zt_core::failed(count);
  auto unit = Decimal::from_double(contract_value);
  if (!unit) return zt_core::failed(unit);
  auto product = count->checked_mul(*unit);
  if (!product) return zt_core::failed(product);
  return product->to_double();
}

}  // namespace zt_exchanges::common
