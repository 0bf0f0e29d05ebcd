// The initial margin of a position, shared by the position conversions of the option and futures connectors.
#pragma once

namespace zt_core::domain::exchanges {

// quantity × price ÷ leverage in plain double arithmetic. Callers pass the size as a magnitude and a leverage
// of 1 where the exchange gives none; a zero leverage gives an infinite (or NaN) margin, never a crash.
[[nodiscard]] constexpr double calculate_initial_margin(double quantity, double price, double leverage) noexcept {
  return quantity * price / leverage;
}

}  // namespace zt_core::domain::exchanges
