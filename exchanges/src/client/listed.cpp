// What a list read record by record left out before any conversion: the records that did not read.
#include "zt_exchanges/client/listed.hpp"

namespace zt_exchanges::client::listener {

std::vector<LeftOut> left_out(const std::vector<zt_core::json::Unread>& records, const common::Unconverted& unread) {
  unread.skip(records);
  std::vector<LeftOut> out;
  out.reserve(records.size());
  // The side was not read: the record may be either side of its symbol.
  for (const zt_core::json::Unread& record : records)
    out.push_back(LeftOut{record.name, std::nullopt, zt_core::json::describe(record)});
  return out;
}

}  // namespace zt_exchanges::client::listener
