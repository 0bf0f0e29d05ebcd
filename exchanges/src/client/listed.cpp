// What a list read record by record left out before any conversion: the records that did not read.
#include "zt_exchanges/client/listed.hpp"

namespace zt_exchanges::client::listener {

std::vector<LeftOut> left_out(const std::vector<zt_core::json::Unread>& records, const common::Unconverted& unread,
                              SideOf side_of) {
  unread.skip(records);
  std::vector<LeftOut> out;
  out.reserve(records.size());
  for (const zt_core::json::Unread& record : records) {
    // A side that did not read, or a venue that reads none: the record may be either side of its symbol.
    std::optional<HedgeSide> side;
    if (side_of != nullptr && !record.side.empty()) side = side_of(record.side);
    out.push_back(LeftOut{record.name, side, zt_core::json::describe(record)});
  }
  return out;
}

}  // namespace zt_exchanges::client::listener
