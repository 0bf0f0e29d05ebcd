// The bridge from the logging facade to Python's `logging`. Records of the targets kestrelia, zt_core,
// zt_exchanges and bybit (and below them) at info and above go to the Python logger named after the target
// ("kestrelia::runtime" -> "kestrelia.runtime"); every other target is off.
//
// Python's own levels are mirrored into the facade's per-target filter, so a record Python would drop is dropped
// where it is emitted: it is never formatted and never takes the interpreter lock. The mirror is refreshed when
// Python's logging changes a level (Logger.setLevel, logging.disable and the config functions all go through
// Manager._clear_cache, which the bridge wraps), when a new target logs for the first time, and whenever Python
// refuses a record the mirror let through (a logger disabled by dictConfig, say).
#pragma once

namespace kestrelia::logging {

// Installs the bridge; once per process. Needs the lock. Raises (the import then fails) when Python's logging
// cannot be imported or a bridge is installed already.
void install();

// Re-reads the Python loggers' levels into the facade's filter. Needs the lock.
void refresh_levels();

}  // namespace kestrelia::logging
