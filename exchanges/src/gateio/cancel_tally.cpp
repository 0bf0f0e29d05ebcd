// The tally of a Gate.io cancel of many and the text of its failure.
#include "gateio/cancel_tally.hpp"

#include <iterator>
#include <utility>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "zt_core/domain/exchanges/common.hpp"

namespace zt_exchanges::gateio {

namespace {

using zt_core::domain::exchanges::common::ExchangeError;

// " (a, b)" of a non-empty list of ids.
std::string listed(const std::vector<std::string>& ids) {
  return ids.empty() ? std::string{} : fmt::format(" ({})", fmt::join(ids, ", "));
}

}  // namespace

bool names_ended(std::string_view label) noexcept { return label == "ORDER_NOT_FOUND" || label == "ORDER_FINISHED"; }

bool names_ended_order(const zt_core::Error& error) {
  const auto* refusal = error.find_payload<ExchangeError>();
  return refusal != nullptr && names_ended(refusal->message);
}

void CancelTally::note(std::string order_id, zt_core::Result<void> cancelled) {
  const std::size_t index = noted_++;
  if (cancelled) {
    outcome_.done.push_back(std::move(order_id));
    return;
  }
  if (names_ended_order(cancelled.error())) {
    ended_.push_back(std::move(order_id));
    return;
  }
  const auto* refusal = cancelled.error().find_payload<ExchangeError>();
  outcome_.fail(index, refusal != nullptr ? refusal->code : std::nullopt,
                order_id + ": " + cancelled.error().message());
  if (!first_failure_) first_failure_ = std::move(cancelled.error());
}

void CancelTally::note_entry(std::string order_id, std::optional<bool> succeeded, std::string_view label,
                             std::string_view message) {
  const std::size_t index = noted_++;
  if (succeeded == true) {
    outcome_.done.push_back(std::move(order_id));
    return;
  }
  if (succeeded == false && names_ended(label)) {
    ended_.push_back(std::move(order_id));
    return;
  }
  std::string why = !succeeded ? std::string{"answered without \"succeeded\": not known to be cancelled"}
                    : label.empty() ? std::string{"not cancelled"}
                                    : std::string{label};
  if (!message.empty()) fmt::format_to(std::back_inserter(why), ": {}", message);
  outcome_.fail(index, std::nullopt, std::move(order_id) + ": " + why);
}

void CancelTally::leave(std::string order_id, std::string why) { left_.push_back(order_id + ": " + why); }

zt_core::Result<void> CancelTally::finish(const std::vector<zt_core::domain::exchanges::entities::LeftOutOrder>&
                                              left_out) && {
  if (outcome_.failed.empty() && left_.empty() && left_out.empty()) return {};
  std::string text = wording_.head + ": ";
  if (!wording_.before.empty()) text += wording_.before + "; ";
  fmt::format_to(std::back_inserter(text), "of its {} {}, {} cancelled{}", noted_, wording_.orders,
                 outcome_.done.size(), listed(outcome_.done));
  if (!ended_.empty())
    fmt::format_to(std::back_inserter(text), ", {} had ended already{}", ended_.size(), listed(ended_));
  for (std::size_t i = 0; i < outcome_.failed.size(); ++i)
    text += (i == 0 ? "; not cancelled: " : "; ") + outcome_.failed[i].message;
  for (std::size_t i = 0; i < left_.size(); ++i) text += (i == 0 ? "; left open: " : "; ") + left_[i];
  if (!left_out.empty())
    text += "; " + wording_.unread + " " + zt_core::domain::exchanges::entities::LeftOutOrders{left_out}.named() +
            ": " + wording_.unread_fate;
  if (first_failure_)
    return std::unexpected(zt_core::Error::with_payload(std::move(text), std::move(outcome_), *first_failure_));
  return std::unexpected(zt_core::Error::with_payload(std::move(text), std::move(outcome_)));
}

}  // namespace zt_exchanges::gateio
