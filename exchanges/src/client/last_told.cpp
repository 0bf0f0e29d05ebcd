// What a listener last told, and the closed or zero records a whole state owes for what it no longer lists.
#include "zt_exchanges/client/last_told.hpp"

#include <algorithm>
#include <iterator>
#include <set>

namespace zt_exchanges::client::listener {

namespace {

using zt_core::domain::exchanges::entities::PositionSide;
using zt_core::domain::exchanges::entities::UnifiedBalance;
using zt_core::domain::exchanges::entities::UnifiedPosition;

// A record names what it is about by this: the position's symbol, or the coin.
std::string subject(const UnifiedPosition& position) {
  return std::string{to_string(position.exchange)} + '|' + position.symbol.base + '/' + position.symbol.quote;
}
std::string subject(const UnifiedBalance& balance) {
  return std::string{to_string(balance.exchange)} + '|' + balance.coin;
}

// An account in hedge mode holds a long and a short of one symbol side by side.
std::string key(const UnifiedPosition& position) {
  switch (position.position_side) {
    case PositionSide::HedgeLong: return subject(position) + "|long";
    case PositionSide::HedgeShort: return subject(position) + "|short";
    default: return subject(position) + "|net";
  }
}
std::string key(const UnifiedBalance& balance) { return subject(balance); }

// By its size, which every connector reports; the side follows it.
bool is_open(const UnifiedPosition& position) { return position.quantity != 0.0; }
bool is_open(const UnifiedBalance& balance) {
  return balance.wallet_balance != 0.0 || balance.available_balance != 0.0;
}

// Whether a record not open names what it closes alone: a venue's flat row of one hedge side, or a coin.
bool names_side(const UnifiedPosition& position) { return position.position_side != PositionSide::Closed; }
bool names_side(const UnifiedBalance&) { return true; }

// What the venue pushes for a position closed while connected: its symbol and margin, nothing held.
UnifiedPosition ended(const UnifiedPosition& last) {
  return UnifiedPosition{.symbol = last.symbol,
                         .position_side = PositionSide::Closed,
                         .margin = last.margin,
                         .leverage = last.leverage,
                         .exchange = last.exchange};
}
UnifiedBalance ended(const UnifiedBalance& last) {
  const auto zero = [](const std::optional<double>& figure) { return figure ? std::optional{0.0} : std::nullopt; };
  return UnifiedBalance{.exchange = last.exchange,
                        .coin = last.coin,
                        .initial_margin = zero(last.initial_margin),
                        .margin_balance = zero(last.margin_balance),
                        .maintenance_margin = zero(last.maintenance_margin)};
}

// Whether `listed` speaks of the told open record under `told_key`: the same position or coin, or, for a record
// listed `Closed` without a side, any side of its symbol.
template <class U>
bool speaks_of(const U& listed, const std::string& told_key, const U& told) {
  if (key(listed) == told_key) return true;
  return !is_open(listed) && !names_side(listed) && subject(listed) == subject(told);
}

}  // namespace

template <class U>
void LastTold<U>::note(const std::vector<U>& list) {
  for (const U& record : list) {
    if (is_open(record)) {
      open_.insert_or_assign(key(record), record);
      continue;
    }
    if (names_side(record)) {
      open_.erase(key(record));
      continue;
    }
    // A closed record that names no hedge side: each side of its symbol is over.
    const std::string of = subject(record);
    std::erase_if(open_, [&](const auto& told) { return subject(told.second) == of; });
  }
}

template <class U>
void LastTold<U>::complete(std::vector<U>& whole, const std::vector<U>& also_listed) {
  std::vector<U> owed;
  std::set<std::string> subjects;  // one closed record per symbol or coin
  for (const auto& [told_key, told] : open_) {
    const auto listed = [&](const U& record) { return speaks_of(record, told_key, told); };
    if (std::ranges::any_of(whole, listed) || std::ranges::any_of(also_listed, listed)) continue;
    if (subjects.insert(subject(told)).second) owed.push_back(ended(told));
  }
  // In front: a user applying the list in order ends on what the venue lists, a hedge side still open included.
  whole.insert(whole.begin(), std::make_move_iterator(owed.begin()), std::make_move_iterator(owed.end()));
  note(whole);
  as_told(whole);
}

UnifiedPosition flat_side(UnifiedPosition flat, PositionSide side) {
  flat.quantity = 0.0;
  flat.position_side = side;
  return flat;
}

void as_told(std::vector<UnifiedPosition>& list) {
  for (UnifiedPosition& position : list)
    if (!is_open(position)) position.position_side = PositionSide::Closed;
}

template class LastTold<UnifiedPosition>;
template class LastTold<UnifiedBalance>;

}  // namespace zt_exchanges::client::listener
