// varnow-sim: simulates a genotype data set, its frequency file and the true ancestry under the
// model of varnow, from s, N, T, the sample size, the loci and a seed; with --forward, from a
// Wright-Fisher population of N partially selfing individuals run forward over G generations.
//
// The entry point reads the settings, makes the frequencies, runs the simulation and writes
// STEM.data, STEM.freq and STEM.truth. Every error is reported as "error: " and a message on
// standard error and ends the program with status 1; --help ends it with status 0.
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "data/outfile.h"
#include "prob/random.h"
#include "sim/forward.h"
#include "sim/simsettings.h"
#include "sim/simulate.h"

namespace {

std::string cannotopen(const std::string& what, const std::string& name) {
  return "cannot open " + what + " " + name + ": " + std::strerror(errno);
}

// Writes one output file, every write checked, so a full disk is reported too.
template <class Write>
void write_file(const std::string& name, Write write) {
  std::ostringstream text;
  write(text);
  outfile out;
  if (!out.open(name)) throw std::runtime_error(cannotopen("the output file", name));
  out.write(text.str());
  out.close();
}

}  // namespace

int main(int argc, char** argv) {
  using namespace varnow::sim;
  const std::vector<std::string> args(argv + 1, argv + argc);
  try {
    if (asks_for_help(args)) {
      print_help(std::cout);
      flushstdout();
      return 0;
    }
    const Settings st = parse_settings(args);
    // Refused before anything is simulated or written.
    const std::string clash = overwritesinput({{"the output file", st.out + ".data"},
                                               {"the output file", st.out + ".freq"},
                                               {"the output file", st.out + ".truth"}},
                                              {{"the frequency file", st.freq}});
    if (!clash.empty()) throw std::runtime_error(clash + "; choose another --out");
    rng r(st.seed);

    Frequencies q;
    std::string origin;
    if (st.freq.empty()) {
      q = dirichlet_frequencies(st.loci, st.alleles, r);
      std::ostringstream os;
      os << "dirichlet " << st.loci << " loci, " << st.alleles << " alleles";
      origin = os.str();
    } else {
      std::ifstream in(st.freq);
      if (!in) throw std::runtime_error(cannotopen("the frequency file", st.freq));
      try {
        q = read_frequencies(in);
      } catch (const std::exception& e) {
        throw std::runtime_error("frequency file " + st.freq + ": " + e.what());
      }
      origin = "file " + st.freq;
    }

    if (st.forward) {
      const ForwardModel m{st.s, st.N, st.G, st.u};
      const ForwardRun run = simulate_forward(m, st.n, q, r);
      const SampleData d = sample_data(run);
      const ForwardHeader h{m, st.seed, origin};
      write_file(st.out + ".data", [&](std::ostream& o) { write_genotypes(o, d.genotypes); });
      write_file(st.out + ".freq", [&](std::ostream& o) { write_frequencies(o, d.frequencies); });
      write_file(st.out + ".truth", [&](std::ostream& o) { write_forward_truth(o, h, run); });
      return 0;
    }

    const Simulation sim = simulate(st.s, st.N, st.T, st.n, q, r);

    const TruthHeader h{st.s, st.N, st.T, st.seed, origin};
    write_file(st.out + ".data", [&](std::ostream& o) { write_genotypes(o, sim.sample); });
    write_file(st.out + ".freq", [&](std::ostream& o) { write_frequencies(o, q); });
    write_file(st.out + ".truth", [&](std::ostream& o) { write_truth(o, h, sim); });
  } catch (const std::exception& e) {
    std::cerr << "error: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
