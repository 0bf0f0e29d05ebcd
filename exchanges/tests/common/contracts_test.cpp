// Quantities to contracts and back in exact decimals: the cases are those whose double arithmetic lands just
// beside the whole number or the decimal the venue means.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "zt_exchanges/common/contracts.hpp"

namespace contracts_test {
namespace {

using zt_exchanges::common::contracts_quantity;
using zt_exchanges::common::whole_contracts;

TEST(Contracts, CutsTheQuotientTowardZeroInDecimals) {
  struct Case {
    double quantity;
    double contract_value;
    double want;
  };
  // Each double quotient falls just under the whole number, so a cut in doubles loses a contract.
  const Case short_in_doubles[] = {
      {0.0003, 0.0001, 3}, {0.57, 0.01, 57}, {0.0029, 0.0001, 29},
      {0.29, 0.01, 29},    {0.043, 0.001, 43}, {4.35, 0.01, 435},
  };
  for (const Case& c : short_in_doubles) {
    SCOPED_TRACE(std::to_string(c.quantity) + " / " + std::to_string(c.contract_value));
    ASSERT_LT(c.quantity / c.contract_value, std::ceil(c.quantity / c.contract_value));
    auto size = whole_contracts(c.quantity, c.contract_value);
    ASSERT_TRUE(size.has_value()) << size.error().message();
    EXPECT_EQ(*size, c.want);
  }
  const Case others[] = {
      {100, 1, 100},     {250, 10, 25},      {0.00015, 0.0001, 1}, {0.00005, 0.0001, 0},
      {-0.57, 0.01, -57}, {7, 2.5, 2},       {0.00257, 0.0001, 25},
  };
  for (const Case& c : others) {
    SCOPED_TRACE(std::to_string(c.quantity) + " / " + std::to_string(c.contract_value));
    EXPECT_EQ(whole_contracts(c.quantity, c.contract_value).value_or(-1), c.want);
  }
}

TEST(Contracts, MultipliesInDecimals) {
  struct Case {
    double contracts;
    double contract_value;
    double want;
  };
  const Case cases[] = {
      {3, 0.0001, 0.0003}, {-3, 0.1, -0.3}, {3, 10, 30}, {6024, 0.0001, 0.6024}, {0, 0.01, 0},
      {-7, 0.01, -0.07},  {3, 1000, 3000},  {-2, 100, -200},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.contracts) + " x " + std::to_string(c.contract_value));
    EXPECT_EQ(contracts_quantity(c.contracts, c.contract_value).value_or(-1), c.want);
  }
  // What the decimal product mends.
  EXPECT_NE(3 * 0.0001, 0.0003);
  EXPECT_NE(-3 * 0.1, -0.3);
}

TEST(Contracts, FiguresWithoutDecimalFormFail) {
  constexpr double kInf = std::numeric_limits<double>::infinity();
  constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
  EXPECT_FALSE(whole_contracts(1, 0).has_value());
  EXPECT_FALSE(whole_contracts(kNaN, 0.01).has_value());
  EXPECT_FALSE(whole_contracts(kInf, 0.01).has_value());
  EXPECT_FALSE(whole_contracts(1, kNaN).has_value());
  EXPECT_FALSE(whole_contracts(1e28, 1e-10).has_value());  // the quotient leaves the decimal range
  EXPECT_FALSE(contracts_quantity(kInf, 0.01).has_value());
  EXPECT_FALSE(contracts_quantity(1, kNaN).has_value());
  EXPECT_FALSE(contracts_quantity(kNaN, 1).has_value());
}

}  // namespace
}  // namespace contracts_test
