// The code of a candle's way to its order, brought back into this core's caches when a run's socket wakes the
// loop after a quiet spell.
#pragma once

namespace kestrelia::bridge {

// Cheap when the loop was woken a moment ago (the code is still in the caches then); otherwise it asks for the
// hottest part of the laid-out path at once, which the memory system fetches side by side instead of one missed
// line after another as the path runs into them.
void warm_hot_path() noexcept;

}  // namespace kestrelia::bridge
