// Cost per operation of Decimal and the precision helpers on trading-sized values (prices, quantities,
// balances): run `decimal_bench` and read nanoseconds per call. Plain timing loops, no framework.
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "zt_core/utils/decimal.hpp"
#include "zt_core/utils/precision.hpp"

using zt_core::utils::Decimal;

namespace {

template <class T>
void keep(T const& value) {
  asm volatile("" : : "r,m"(value) : "memory");
}

template <class F>
void measure(const char* name, F&& body) {
  constexpr int kRounds = 2'000'000;
  for (int i = 0; i < kRounds / 10; ++i) body(i);  // warm up
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < kRounds; ++i) body(i);
  const std::chrono::duration<double, std::nano> elapsed = std::chrono::steady_clock::now() - start;
  std::printf("%-36s %8.1f ns/op\n", name, elapsed.count() / kRounds);
}

Decimal dec(const char* text) { return Decimal::from_string(text).value_or(Decimal{}); }

}  // namespace

int main() {
  const std::vector<double> prices{64123.5, 0.29, 1.005, 3021.75, 0.00001234, 27.125, 99999.99, 1e-7};
  const std::vector<Decimal> values{dec("64123.5"), dec("0.29"), dec("1.005"), dec("3021.75"),
                                    dec("0.00001234"), dec("27.125"), dec("99999.99"), dec("0.0000001")};
  const Decimal quantity = dec("0.015");
  const Decimal three = dec("3");
  const auto pick = [](const auto& list, int i) -> const auto& { return list[static_cast<std::size_t>(i) & 7U]; };

  measure("from_double", [&](int i) { keep(Decimal::from_double(pick(prices, i))); });
  measure("to_double", [&](int i) { keep(pick(values, i).to_double()); });
  measure("checked_add (mixed scales)", [&](int i) { keep(pick(values, i).checked_add(pick(values, i + 1))); });
  measure("checked_sub (same scale)", [&](int i) { keep(pick(values, i).checked_sub(pick(values, i))); });
  measure("checked_mul (price x quantity)", [&](int i) { keep(pick(values, i).checked_mul(quantity)); });
  measure("checked_div (exact)", [&](int i) { keep(pick(values, i).checked_div(Decimal::from_i64(2))); });
  measure("checked_div (inexact, 28 places)", [&](int i) { keep(pick(values, i).checked_div(three)); });
  measure("to_string", [&](int i) { keep(pick(values, i).to_string()); });
  measure("from_string", [&](int i) { keep(Decimal::from_string("64123.50000001")); (void)i; });
  measure("round_with_precision(price, 2)",
          [&](int i) { keep(zt_core::utils::precision::round_with_precision(pick(prices, i), 2)); });
  measure("double round trip: a*b+c via Decimal", [&](int i) {
    auto a = Decimal::from_double(pick(prices, i));
    auto b = Decimal::from_double(pick(prices, i + 3));
    auto product = a->checked_mul(*b);
    keep(product->checked_add(*a)->to_double());
  });
  return 0;
}
