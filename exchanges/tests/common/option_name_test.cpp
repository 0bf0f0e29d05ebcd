// Option contract names from a caller's extra parameters, in the two forms the venues use.
#include <gtest/gtest.h>

#include "zt_exchanges/common/option_name.hpp"

namespace option_name_test {
namespace {

using namespace zt_core::domain::exchanges::entities;

TEST(OptionName, PiecesFromTheExtraParameters) {
  using zt_core::utils::time::OptionDateFormat;
  const CurrencyPair pair = CurrencyPair::make("BTC", "USDT");
  const zt_exchanges::common::OptionNameForm gate{.pair_separator = "_", .date_format = OptionDateFormat::YyyyMmDd};
  const zt_exchanges::common::OptionNameForm okx{.pair_separator = "-", .date_format = OptionDateFormat::YyMmDd};
  const auto name_in = [&](const zt_exchanges::common::OptionNameForm& form, std::optional<ExtraParams> extra) {
    auto out = zt_exchanges::common::option_name(pair, extra, form);
    return out ? *out : "!" + out.error().message();
  };
  const auto name = [&](std::optional<ExtraParams> extra) { return name_in(gate, std::move(extra)); };
  const ExtraParams full{{"option_delivery_date", "1719532800000"}, {"option_price", "500"}, {"option_type", "call"}};
  EXPECT_EQ(name(full), "BTC_USDT-20240628-500-C");
  EXPECT_EQ(name_in(okx, full), "BTC-USDT-240628-500-C");
  EXPECT_EQ(name(std::nullopt), "BTC_USDT---");
  EXPECT_EQ(name(ExtraParams{}), "BTC_USDT---");
  EXPECT_EQ(name(ExtraParams{{"option_price", "50000.0"}}), "BTC_USDT--50000.0-");
  for (std::string type : {"C", "c", "Call", "CALL"})
    EXPECT_EQ(name(ExtraParams{{"option_type", type}}), "BTC_USDT---C");
  for (std::string type : {"P", "p", "put", "PUT", "x", ""})
    EXPECT_EQ(name(ExtraParams{{"option_type", type}}), "BTC_USDT---P");
  EXPECT_TRUE(name(ExtraParams{{"option_delivery_date", "tomorrow"}})
                  .starts_with("!Invalid option_delivery_date \"tomorrow\": expected Unix milliseconds"));
}

}  // namespace
}  // namespace option_name_test
