// The run of several chains side by side, or of one that records until converged ("ess"): the
// chains' seeds, files and logs, their rounds of sweeps on the threads, the stop rule and the
// summary over all chains.
#ifndef VARNOW_DRIVER_CHAINS_H
#define VARNOW_DRIVER_CHAINS_H

#include "driver/runlog.h"
#include "driver/settings.h"
#include "driver/setup.h"
#include "options/options.h"

// A run of several chains side by side, or one that records until converged: the chains start
// one after another (each from its own random source), then sweep in rounds, all chains of a
// round on their threads; with "ess" the stop rule is checked between rounds, and a stop asked
// for by a signal ends the run after the round in progress. At the end each chain's log gets its
// report and the run's log and standard output the summary over all chains. Returns the status.
int runchains(const options& opts, settings& st, inputs& in, logger& runlog);

#endif
