// One row of market data as the data service delivers it: column name to value text ("start", "close",
// "volume" of a candle). Ordered, so that rows print and iterate the same way on every run.
#pragma once

#include <map>
#include <string>

namespace kestrelia::datasource {

using DataRow = std::map<std::string, std::string>;

}  // namespace kestrelia::datasource
