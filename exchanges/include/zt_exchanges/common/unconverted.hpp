// The records of a pushed or read-back list that do not convert (a contract listed since the instruments were
// loaded, a value the venue added): each is left out and the rest delivered, with one warning per contract for
// as long as the skipper lives, so that a stream pushing the same record again does not repeat the line.
//
//   common::Unconverted skipped{kLogTarget, "[" + name + "]: position"};
//   skipped.skip(record.symbol, converted.error());   // a listener lists through client::listener::listing
//   auto positions = skipped.read(std::move(event.positions));   // a list read record by record, as sent
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "zt_core/error.hpp"

namespace zt_core::json {
struct Unread;
template <class T>
struct Records;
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

  // The records of `list` that read, each that did not warned of as above: for a list handed on as the venue
  // sent it, where nothing counts what was left out.
  template <class T>
  [[nodiscard]] std::vector<T> read(zt_core::json::Records<T> list) const {
    skip(list.unread);
    return std::move(list.read);
  }

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace zt_exchanges::common
