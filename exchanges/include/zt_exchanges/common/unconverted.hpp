// The records of a pushed or read-back list that do not convert (a contract listed since the instruments were
// loaded, a value the venue added): each is left out and the rest delivered, with one warning per contract for
// as long as the skipper lives, so that a stream pushing the same record again does not repeat the line.
//
//   common::Unconverted skipped{kLogTarget, "[" + name + "]: position"};
//   auto positions = skipped.each(envelope.data, [](const Position& p) { return p.symbol; },
//                                 [&](const Position& p) { return into_unified(p, exchange, symbols); });
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "zt_core/error.hpp"

namespace zt_core::json {
struct Unread;
}

namespace zt_exchanges::common {

// Copies share what was warned of; safe to use from several tasks.
class Unconverted {
 public:
  // `what` names the record in the warning ("[bybit-linear]: position").
  Unconverted(std::string log_target, std::string what);

  // Logs "<what> of <contract, quoted> left out: <error>" at warn, the first time `contract` is left out.
  void skip(std::string_view contract, const zt_core::Error& error) const;
  // Each record of a list read record by record that did not read, by its name: "<what> of "ETHUSDT" left out:
  // record 1 (field `size`): …".
  void skip(const std::vector<zt_core::json::Unread>& unread) const;

  // `records` converted in order, each that does not convert left out.
  template <class R, class NameOf, class Convert>
  [[nodiscard]] auto each(const std::vector<R>& records, NameOf name_of, Convert convert) const {
    using U = typename decltype(convert(records.front()))::value_type;
    std::vector<U> out;
    out.reserve(records.size());
    for (const R& record : records) {
      auto converted = convert(record);
      if (converted)
        out.push_back(std::move(*converted));
      else
        skip(name_of(record), converted.error());
    }
    return out;
  }

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace zt_exchanges::common
