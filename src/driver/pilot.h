// varnow --T=auto: T chosen from a pilot. Genealogies of one generation are cheap and read s well
// wherever selfing is moderate; where the population selfs much, their posterior mean of s lies
// too low, and it is that posterior mean that says how deep the run must reach (the limits of
// summary/depth.h, measured on forward-simulated populations). The pilot is a short run of the
// run's own settings at T = 1, from seeds of its own and writing no sample files; the run that
// follows is exactly the run of the T chosen (the same seeds, the same files), and its log lists
// that T with a note of how it was chosen.
#ifndef VARNOW_DRIVER_PILOT_H
#define VARNOW_DRIVER_PILOT_H

#include <optional>

#include "driver/runlog.h"
#include "driver/settings.h"
#include "driver/setup.h"
#include "options/options.h"

// The pilot's target: bulk and tail ESS of s at least this over its chains (and with two or more
// chains R-hat of s at most 1.01), enough to place the posterior mean of s within about 0.005;
// at most kPilotSweeps recorded sweeps per chain.
constexpr double kPilotESS = 200;
constexpr int kPilotSweeps = 2000;

// The seed of chain c (1 ... chains) of the pilot of a run of seed `seed`: SplitMix64 (Steele, Lea
// and Flood 2014) of the seed and c in a range of its own, as a seed of 1 ... 2147483646, so that
// no chain of the run itself shares it.
unsigned long pilotseed(int seed, int c);

// With "T" auto: runs the pilot with the run's chains ("chains", "threads", the sweep, "burnin")
// at T = 1 and sets st.T to summary::auto_T of its posterior mean of s, said on standard output and
// in the log and noted beside "T" in the listing. Returns nothing when the run goes on, else the
// program's status: 1 after an error (logged), or that of a signal that stopped the pilot. A failed
// write or internal check is raised to the entry point.
std::optional<int> choosedepth(options& opts, settings& st, inputs& in, logger& log);

#endif
