// What a listener last told: which records of a list are news by the venue's clock, the closed or zero records a
// whole state owes for what it no longer lists, and the order a list is told in.
#include "zt_exchanges/client/last_told.hpp"

#include <algorithm>
#include <set>
#include <utility>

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

// An account in hedge mode holds a long and a short of one symbol side by side, each flat or open on its own.
std::string key(const Listed<UnifiedPosition>& listed) {
  switch (listed.side) {
    case HedgeSide::Long: return subject(listed.record) + "|long";
    case HedgeSide::Short: return subject(listed.record) + "|short";
    case HedgeSide::None: break;
  }
  return subject(listed.record) + "|net";
}
std::string key(const Listed<UnifiedBalance>& listed) { return subject(listed.record); }

// By its size, which every connector reports; the side follows it.
bool is_open(const UnifiedPosition& position) { return position.quantity != 0.0; }
bool is_open(const UnifiedBalance& balance) {
  return balance.wallet_balance != 0.0 || balance.available_balance != 0.0;
}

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

// Records told in a list, by key, each key once (its last record) in the order of its first record.
template <class U>
class Telling {
 public:
  void put(const std::string& key, U record) {
    const auto it = std::ranges::find(records_, key, &std::pair<std::string, U>::first);
    if (it == records_.end())
      records_.emplace_back(key, std::move(record));
    else
      it->second = std::move(record);
  }
  void drop(const std::string& key) { std::erase_if(records_, [&](const auto& told) { return told.first == key; }); }
  [[nodiscard]] bool has(const std::string& key) const {
    return std::ranges::find(records_, key, &std::pair<std::string, U>::first) != records_.end();
  }
  void append_to(std::vector<U>& out) && {
    for (auto& [key, record] : records_) out.push_back(std::move(record));
  }

 private:
  std::vector<std::pair<std::string, U>> records_;
};

}  // namespace

template <class U>
auto LastTold<U>::verdict(const Listed<U>& listed) const -> Verdict {
  const auto it = told_.find(key(listed));
  if (it == told_.end() || !listed.stamp || !it->second.stamp) return Verdict::New;
  if (*listed.stamp < *it->second.stamp) return Verdict::Older;
  if (*listed.stamp == *it->second.stamp && listed.record == it->second.record) return Verdict::Same;
  return Verdict::New;
}

template <class U>
void LastTold<U>::note(const Listed<U>& listed) {
  told_.insert_or_assign(key(listed), Told{listed.record, listed.stamp, listed.symbol, listed.side});
}

template <class U>
struct LastTold<U>::Tell {
  LastTold& told;
  std::vector<U> closing;  // what closes, first
  std::set<std::string> closed_subjects;
  Telling<U> opening;
  std::vector<std::string> held_back;  // keys listed open whose record is not news

  void close(U record) {
    closed_subjects.insert(subject(record));
    closing.push_back(std::move(record));
  }

  void take(Listed<U> listed) {
    const std::string listed_key = key(listed);
    switch (told.verdict(listed)) {
      case Verdict::New:
        told.note(listed);
        if (is_open(listed.record)) {
          opening.put(listed_key, std::move(listed.record));
        } else {
          opening.drop(listed_key);
          close(std::move(listed.record));
        }
        return;
      case Verdict::Same:
      case Verdict::Older: held_back.push_back(listed_key); return;
    }
  }

  // A closed record names no side: each side of its symbol that is still open follows it, as last told, so that a
  // user applying the list in order keeps it, whether the list lists that side (not news) or not (a venue pushing
  // the flat side alone); those the list lists first, in its order.
  std::vector<U> told_list() && {
    const auto follow = [&](const std::string& told_key, const Told& last) {
      if (!is_open(last.record) || opening.has(told_key)) return;
      if (closed_subjects.contains(subject(last.record))) opening.put(told_key, last.record);
    };
    for (const std::string& held : held_back)
      if (const auto it = told.told_.find(held); it != told.told_.end()) follow(held, it->second);
    if (!closed_subjects.empty())
      for (const auto& [told_key, last] : told.told_) follow(told_key, last);
    std::vector<U> out = std::move(closing);
    std::move(opening).append_to(out);
    return out;
  }
};

template <class U>
std::vector<U> LastTold<U>::change(std::vector<Listed<U>> listed) {
  Tell tell{*this, {}, {}, {}, {}};
  for (Listed<U>& record : listed) tell.take(std::move(record));
  return std::move(tell).told_list();
}

template <class U>
std::vector<U> LastTold<U>::whole(Listing<U> whole, const Listing<U>& earlier) {
  Tell tell{*this, {}, {}, {}, {}};
  const auto lists = [&](const std::string& told_key) {
    const auto speaks_of = [&](const Listed<U>& listed) { return key(listed) == told_key; };
    return std::ranges::any_of(whole.records, speaks_of) || std::ranges::any_of(earlier.records, speaks_of);
  };
  const auto spares = [&](const Told& last) {
    return whole.spares(last.symbol, last.side) || earlier.spares(last.symbol, last.side);
  };
  for (auto& [told_key, last] : told_) {
    if (!is_open(last.record) || lists(told_key) || spares(last)) continue;
    // One closed record per symbol or coin: a user takes `Closed` for every side of it.
    if (!tell.closed_subjects.contains(subject(last.record))) tell.close(ended(last.record));
    last.record = ended(last.record);
  }
  for (Listed<U>& record : whole.records) tell.take(std::move(record));
  return std::move(tell).told_list();
}

template <class U>
std::vector<U> LastTold<U>::newest(Listing<U> whole) {
  std::vector<U> out;
  std::set<std::string> listed;
  for (Listed<U>& record : whole.records) {
    const std::string listed_key = key(record);
    listed.insert(listed_key);
    if (verdict(record) == Verdict::Older) {
      const Told& last = told_.at(listed_key);
      if (is_open(last.record)) out.push_back(last.record);
      continue;
    }
    note(record);
    if (is_open(record.record)) out.push_back(std::move(record.record));
  }
  // Closed, as the list no longer names it, unless it may be what the list left out: then it stands as told.
  for (auto& [told_key, last] : told_) {
    if (!is_open(last.record) || listed.contains(told_key)) continue;
    if (whole.spares(last.symbol, last.side))
      out.push_back(last.record);
    else
      last.record = ended(last.record);
  }
  return out;
}

template class LastTold<UnifiedPosition>;
template class LastTold<UnifiedBalance>;

}  // namespace zt_exchanges::client::listener
