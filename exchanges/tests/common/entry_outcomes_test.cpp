// A venue that answers a request of several entries with one outcome per entry: the hook passes such a body on
// only when every entry carries its own code, and each entry is classified with the same table.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "zt_core/domain/exchanges/exchange_error_handler.hpp"
#include "zt_exchanges/common/error_hook.hpp"

namespace entry_outcomes_test {
namespace {

using namespace zt_exchanges::common::errors;
using zt_core::client::rest::common::RestResponse;
using zt_core::domain::exchanges::common::ExchangeErrorHandler;
using zt_core::domain::exchanges::entities::Exchange;

constexpr CodeRule kRules[] = {range(51000, 51326, Kind::InvalidOrder)};
constexpr ErrorTable kTable{kRules};
constexpr zt_core::client::error_handler::VenueRules kVenue{.venue = "Venue", .longest_wait = std::chrono::days{3}};
constexpr std::int64_t kSuccess[] = {0};
constexpr std::int64_t kEntryOutcomes[] = {1, 2};
constexpr EnvelopeShape kShape{.success_codes = kSuccess,
                               .entry_outcome_codes = kEntryOutcomes,
                               .entries_key = "data",
                               .entry_code_key = "sCode"};

TEST(EntryOutcomes, PassOnlyBodiesWhoseEveryEntryCarriesItsCode) {
  const ExchangeErrorHandler handler{"acct", Exchange::OkxLinear, false,
                                     std::make_shared<TableErrorHook>(kShape, kTable, kVenue)};
  struct Case {
    std::string body;
    std::optional<ExchangeError> want;
  };
  const Case cases[] = {
      {R"({"code":"1","msg":"All failed","data":[{"sCode":"51008","sMsg":"margin"}]})", std::nullopt},
      {R"({"code":"2","msg":"Partly","data":[{"sCode":"0"},{"sCode":"51008"}]})", std::nullopt},
      // Without entries, or with one entry lacking its code, the top-level code is the outcome.
      {R"({"code":"1","msg":"All failed","data":[]})", ExchangeError::of(Kind::Unknown, "All failed", 1)},
      {R"({"code":"2","msg":"Partly","data":[{"sCode":"0"},{"ordId":"1"}]})",
       ExchangeError::of(Kind::Unknown, "Partly", 2)},
      {R"({"code":"1","msg":"All failed","data":{"sCode":"1"}})", ExchangeError::of(Kind::Unknown, "All failed", 1)},
      // Only the listed codes pass.
      {R"({"code":"51000","msg":"bad","data":[{"sCode":"51000"}]})", ExchangeError::of(Kind::InvalidOrder, "bad", 51000)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    EXPECT_EQ(handler.get_rest_error(RestResponse{200, c.body, {}}, "d", "id"), c.want);
  }
}

TEST(EntryOutcomes, ClassifiesEachEntryWithTheTable) {
  EXPECT_EQ(entry_error(kTable, kSuccess, "0", "ok"), std::nullopt);
  EXPECT_EQ(entry_error(kTable, kSuccess, "51008", "margin"), ExchangeError::of(Kind::InvalidOrder, "margin", 51008));
  EXPECT_EQ(entry_error(kTable, kSuccess, "7", "odd"), ExchangeError::of(Kind::Unknown, "odd", 7));
  // A code that is no number is never a success.
  EXPECT_EQ(entry_error(kTable, kSuccess, "", "blank"), ExchangeError::of(Kind::Unknown, "blank"));
}

}  // namespace
}  // namespace entry_outcomes_test
