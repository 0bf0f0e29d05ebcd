// The money of an inverse (coin-settled) position, in its settlement coin. Its contracts count the quote currency
// (USD), so its value is that amount at the price, in coin; the margin it ties up is that value over the leverage.
// A venue's own figure, where it sends one, is taken before these.
//
//   common::inverse_value(600, 60000);                // 0.01 (BTC)
//   common::inverse_initial_margin(600, 60000, 10);   // 0.001 (BTC)
#pragma once

namespace zt_exchanges::common {

// quote amount ÷ price; 0 at no price (a flat position reports none).
[[nodiscard]] constexpr double inverse_value(double quote_amount, double price) noexcept {
  return price == 0 ? 0.0 : quote_amount / price;
}

// The value over the leverage, as every venue's initial margin is.
[[nodiscard]] constexpr double inverse_initial_margin(double quote_amount, double price, double leverage) noexcept {
  return inverse_value(quote_amount, price) / leverage;
}

}  // namespace zt_exchanges::common
