// The two process-wide flags of the trader module: mirrors of the runs' own settings, for a reader outside the
// runs. Nothing in the library decides by them: a trader keeps its hedge mode in its state (TraderState::
// hedge_mode) and a backtest strategy its run's request for another pass, so that two runtimes of one process,
// one after the other or at once, each trade as configured.
//
//   HEDGE_MODE: the hedge mode of the runtime built or run last; written by the runtime.
//   CONTINUE_BACKTEST: set by a backtest strategy's continue_permutations, cleared as its next pass starts.
#pragma once

#include <atomic>

namespace kestrelia::trader {

// Atomic so that a write of one runtime never tears a read beside another's run.
inline std::atomic<bool> HEDGE_MODE{false};
inline std::atomic<bool> CONTINUE_BACKTEST{false};

}  // namespace kestrelia::trader
