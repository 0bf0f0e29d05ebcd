// The two process-wide flags of the trader module.
//
//   HEDGE_MODE: hedge (two independent sides per pair) or net bookkeeping; written once by the runtime before
//   any trader or strategy exists, read everywhere afterwards.
//   CONTINUE_BACKTEST: set by the backtest strategy to ask for one more replay of the data; cleared by the
//   runtime's replay driver before each replay.
#pragma once

#include <atomic>

namespace kestrelia::trader {

// Atomic so that a late write (a second runtime in one process) can never tear a read; every access is
// sequentially consistent, as the flags are read far less often than anything else on the paths that use them.
inline std::atomic<bool> HEDGE_MODE{false};
inline std::atomic<bool> CONTINUE_BACKTEST{false};

}  // namespace kestrelia::trader
