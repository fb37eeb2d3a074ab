// The run loop: the chains of a run, one or several side by side, with their seeds, files and
// logs, their rounds of sweeps on the threads, the stop rule and the summary over all chains.
#ifndef VARNOW_DRIVER_CHAINS_H
#define VARNOW_DRIVER_CHAINS_H

#include "driver/runlog.h"
#include "driver/settings.h"
#include "driver/setup.h"
#include "options/options.h"

// The run of "chains" chains: they start one after another (each from its own random source),
// then sweep in rounds, all chains of a round on their threads; with "ess" the stop rule is
// checked between rounds, and a stop asked for by a signal ends the run after the round in
// progress (one chain with a fixed number of sweeps sweeps in rounds of one). At the end each
// chain's log gets its report; with several chains or "ess", the run's log and standard output
// get the summary over all chains. Returns the program's status: 0, 1 after an error (logged) or
// that of the signal that stopped the run. A failed write or internal check is raised to the
// entry point.
int runchains(const options& opts, settings& st, inputs& in, logger& runlog);

#endif
