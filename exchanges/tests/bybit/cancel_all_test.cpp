// The cancel-all of the Bybit futures clients against a fake that cancels 500 orders a call at most, as Bybit does
// ("Cancel All Orders"): an answer as full as that leaves more, so the call is sent again, a bounded number of
// times, and the cancel-all is done only once an answer lists fewer.
#include <gtest/gtest.h>

#include <string>

#include "bybit/inverse/fake_bybit.hpp"
#include "bybit/linear/fake_bybit.hpp"

namespace {

using zt_core::domain::exchanges::entities::CancelAllOrdersRequest;
using zt_core::domain::exchanges::entities::CurrencyPair;

struct Case {
  std::size_t open;
  std::size_t calls;
  std::string outcome;
  std::size_t left;
};
const Case kCases[] = {
    {300, 1, "ok", 0},
    {500, 2, "ok", 0},  // as full as the cap: asked once more, which lists none
    {600, 2, "ok", 0},
    {5001, 10,
     "Cancel all order: 5000 order(s) were cancelled, the last 10 calls each answered as full as the 500 Bybit "
     "cancels at most a call: more may still be open",
     1},
};

template <class Fake, class MakeClient>
void cancel_all_past_the_cap(const MakeClient& make_client, const CurrencyPair& pair) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::to_string(c.open) + " open");
    Fake fake;
    auto client = make_client(fake);
    fake.hold_orders(c.open);
    const std::size_t before = fake.count();
    auto cancelled = zt_core::block_on(client->cancel_all_orders(CancelAllOrdersRequest{pair, std::nullopt}));
    EXPECT_EQ(cancelled ? std::string{"ok"} : cancelled.error().message(), c.outcome);
    EXPECT_EQ(fake.count() - before, c.calls);
    EXPECT_EQ(fake.orders_open(), c.left);
  }
}

TEST(BybitCancelAll, AsksAgainWhileAnAnswerIsAsFullAsTheCap) {
  {
    SCOPED_TRACE("linear");
    cancel_all_past_the_cap<linear_test::FakeBybit>(
        [](linear_test::FakeBybit& fake) { return linear_test::make_client(fake); }, CurrencyPair::make("BTC", "USDT"));
  }
  {
    SCOPED_TRACE("inverse");
    cancel_all_past_the_cap<inverse_test::FakeBybit>(
        [](inverse_test::FakeBybit& fake) { return inverse_test::make_client(fake); }, CurrencyPair::make("BTC", "USD"));
  }
}

}  // namespace
