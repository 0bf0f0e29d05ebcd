// The waits between failed reconnection attempts: first, twice that, four times, ... never more than the cap.
// A success starts the schedule over.
#pragma once

#include "zt_core/utils/backoff.hpp"

namespace kestrelia::datasource::detail {

using ReconnectSchedule = zt_core::utils::Backoff;

}  // namespace kestrelia::datasource::detail
