// Who hears the Ctrl-C that stops a run.
#pragma once

namespace kestrelia::runtime {

// While a run holds SIGINT, every Ctrl-C is its stop. PassedOn: the program's own disposition has each of them
// too (its handler is called, the default ends the process, "ignore" leaves it to the run). KeptByRun: the first
// Ctrl-C that lands once the run holds SIGINT is the run's alone, and only the ones after it reach the program.
// A host whose handler would answer that Ctrl-C by stopping the run a second way (asyncio.run's, which cancels the
// task awaiting start()) keeps it, so nothing has to tell which of two stops came from the one Ctrl-C; a further
// Ctrl-C during the stop is the program's first.
enum class StopInterrupt : bool { PassedOn, KeptByRun };

}  // namespace kestrelia::runtime
