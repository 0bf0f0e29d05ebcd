// The stops a venue keeps for a market, served on the market's fake as the venue serves them: the trigger route
// places a stop into the book, the venue's lists show it only where the venue lists it, and each cancel route
// takes out only what the venue's route reaches (Gate.io's plain routes never reach a price-triggered order, a
// Bybit spot cancel without "orderFilter" reaches the plain orders only, KuCoin's plain cancel-all leaves the
// stops). A request the venue would refuse gets the venue's error.
//
//   auto fake = market_fakes::fake_of(Exchange::GateIoLinear);
//   auto book = market_fakes::serve_stop_book(*fake);   // nullptr: no book for that market
//   ... place, list, cancel through the connector ...
//   EXPECT_EQ(book->waiting(), 0u);
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/market_fakes.hpp"

namespace market_fakes {

// The client order id a table places a stop under to cancel it by that id.
inline constexpr std::string_view kStopClientId = "stop-by-id-1";

class StopBook {
 public:
  // One stop as the venue keeps it: its venue id and the JSON record its list and cancel replies carry.
  struct Stop {
    std::string id;
    std::string record;
  };

  // The stops still waiting on their trigger.
  [[nodiscard]] std::size_t waiting() const;
  // Orders a cancel reached that were not stops of the book (Gate.io's plain order that shares a stop's number).
  [[nodiscard]] std::size_t other_orders_cancelled() const;

  // For the venue handlers, which run on the fake's thread.
  // Files a stop under the next id of `ids` (the venue's numbering) with the record `record_of(id)`; "" once the
  // ids are used up.
  [[nodiscard]] std::string place(const std::vector<std::string>& ids,
                                  const std::function<std::string(const std::string&)>& record_of);
  [[nodiscard]] std::vector<Stop> list() const;
  [[nodiscard]] std::optional<Stop> take(const std::string& id);
  [[nodiscard]] std::vector<Stop> take_all();
  void cancelled_other_order();

 private:
  mutable std::mutex mutex_;
  std::vector<Stop> stops_;
  std::size_t placed_ = 0;
  std::size_t others_ = 0;
};

// Serves the market's stops on `fake` from a fresh book; nullptr for a market this harness keeps no book for.
[[nodiscard]] std::shared_ptr<StopBook> serve_stop_book(MarketFake& fake);

}  // namespace market_fakes
