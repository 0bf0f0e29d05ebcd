// One row of market data as it travels through the engine: the data service's shared immutable row. Ring
// buffers, strategy requests, the traders' market data and the strategy callbacks all hold the same row, so a
// row is never copied on its way from the service to the strategy.
#pragma once

#include "kestrelia/datasource/rows.hpp"

namespace kestrelia::datasource {

using DataRow = RowPtr;

}  // namespace kestrelia::datasource
