// What a Gate.io cancel of many did, order by order, and the one answer made of it: done only when every order it
// took up was cancelled or had ended, otherwise one error naming what was cancelled, what had ended already and
// what was not, with why. Shared by the spot cancel-all (one entry of its answer per order) and the futures
// cancel of one side's stops (one cancel per stop).
//
//   CancelTally tally{{.head = "Cancel all order of BTC_USDT", .orders = "order(s) answered"}};
//   for (const auto& entry : answer) tally.note_entry(entry.id, entry.succeeded, entry.label, entry.message);
//   co_return std::move(tally).finish(answer.left_out);
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zt_core/domain/exchanges/entities/open_orders.hpp"
#include "zt_core/error.hpp"
#include "zt_exchanges/common/batch.hpp"

namespace zt_exchanges::gateio {

// Whether Gate.io's label says the order had already ended (ORDER_NOT_FOUND, ORDER_FINISHED: it triggered,
// filled or was cancelled since it was listed): nothing is left to cancel.
[[nodiscard]] bool names_ended(std::string_view label) noexcept;
// The same of a failed call: Gate.io's label is its error code, which the error table keeps as the message whole.
[[nodiscard]] bool names_ended_order(const zt_core::Error& error);

class CancelTally {
 public:
  // The words of the failure: "<head>: <before>; of its <n> <orders>, …; <unread> <the orders>: <unread_fate>".
  struct Wording {
    std::string head;    // "Cancel all order of ETH_USDT on side \"bid\""
    std::string before;  // what was done before, told first ("its plain orders were cancelled"); may be empty
    std::string orders;  // what the orders taken up are ("price-triggered order(s) listed", "order(s) answered")
    std::string unread = "the list left out";
    std::string unread_fate = "not cancelled, it may be open";
  };

  explicit CancelTally(Wording wording) : wording_{std::move(wording)} {}

  // One order's cancel as its own call answered: cancelled, ended (names_ended_order) or failed with its error,
  // the first of which becomes the failure's cause.
  void note(std::string order_id, zt_core::Result<void> cancelled);
  // One entry of an answer that tells per order: "succeeded" true is cancelled, false is judged by its label
  // (names_ended, else not cancelled, with label and message); none told is not known, so not cancelled.
  void note_entry(std::string order_id, std::optional<bool> succeeded, std::string_view label,
                  std::string_view message);
  // An order not taken up at all, and why (a stop whose record does not tell its side): not cancelled.
  void leave(std::string order_id, std::string why);

  // Done when nothing failed, was left or left out; otherwise the error naming it all, with the
  // common::BatchOutcome of the ids cancelled as payload (a failed entry's index is its place among those noted).
  [[nodiscard]] zt_core::Result<void> finish(const std::vector<zt_core::domain::exchanges::entities::LeftOutOrder>&
                                                 left_out) &&;

 private:
  Wording wording_;
  std::size_t noted_ = 0;
  std::vector<std::string> ended_;
  std::vector<std::string> left_;
  common::BatchOutcome<std::string> outcome_;
  std::optional<zt_core::Error> first_failure_;
};

}  // namespace zt_exchanges::gateio
