// varnow-sim: simulates a genotype data set, its frequency file and the true ancestry under the
// model of varnow, from s, N, T, the sample size, the loci and a seed; with --forward, from a
// Wright-Fisher population of N partially selfing individuals run forward over G generations.
//
// The entry point reads the settings, makes the frequencies, runs the simulation and writes
// STEM.data, STEM.freq and STEM.truth, and with --vcf the sample's simulated reads as a VCF.
// Every error is reported as "error: " and a message on
// standard error and ends the program with status 1; --help ends it with status 0.
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/errors.h"
#include "data/outfile.h"
#include "prob/random.h"
#include "sim/forward.h"
#include "sim/reads.h"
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
    const std::string vcfclash =
        overwritesinput({{"the VCF", st.vcf}}, {{"the frequency file", st.freq}});
    if (!vcfclash.empty()) throw std::runtime_error(vcfclash + "; choose another --vcf");
    if (!st.vcf.empty()) {
      for (const char* ext : {".data", ".freq", ".truth"})
        if (samefile(st.vcf, st.out + ext))
          throw std::runtime_error("the VCF " + st.vcf + " is the output file " + st.out + ext +
                                   "; choose another --vcf");
    }
    const ReadModel reads{st.depth, st.error};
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
    if (!st.vcf.empty()) {
      for (std::size_t l = 0; l < q.size(); ++l)
        if (q[l].size() > static_cast<std::size_t>(kMaxReadAlleles)) {
          std::ostringstream msg;
          msg << "--vcf simulates reads of loci of at most " << kMaxReadAlleles
              << " alleles (the bases A, C, G, T), but locus " << l + 1 << " has " << q[l].size()
              << " (for SNPs use --alleles=2)";
          throw std::runtime_error(msg.str());
        }
    }
    // The sample's reads, drawn after everything else, and a truth file that records them.
    const auto withreads = [&](const std::vector<genotype>& sample, const Frequencies& f) {
      if (st.vcf.empty()) return;
      std::vector<int> alleles;
      for (const std::vector<double>& locus : f)
        alleles.push_back(static_cast<int>(locus.size()));
      write_reads_vcf(st.vcf, sample, alleles, reads, r);
    };
    const auto readtruth = [&](std::ostream& o) {
      if (!st.vcf.empty()) write_read_truth(o, reads);
    };

    if (st.forward) {
      const ForwardModel m{st.s, st.N, st.G, st.u};
      const ForwardRun run = simulate_forward(m, st.n, q, r);
      const SampleData d = sample_data(run);
      const ForwardHeader h{m, st.seed, origin};
      write_file(st.out + ".data", [&](std::ostream& o) { write_genotypes(o, d.genotypes); });
      write_file(st.out + ".freq", [&](std::ostream& o) { write_frequencies(o, d.frequencies); });
      withreads(d.genotypes, d.frequencies);
      write_file(st.out + ".truth", [&](std::ostream& o) {
        write_forward_truth(o, h, run);
        readtruth(o);
      });
      return 0;
    }

    // With null alleles the genes are drawn from the frequencies with the null added, and the
    // data are what a genotyper sees of them.
    const int loci = static_cast<int>(q.size());
    const std::vector<double> nulls = per_locus(st.nulls, loci, "nulls");
    const std::vector<double> missing = per_locus(st.missing, loci, "missing");
    const bool seen = !nulls.empty() || !missing.empty();
    const Frequencies genes = nulls.empty() ? q : with_nulls(q, nulls);
    const Simulation sim = simulate(st.s, st.N, st.T, st.n, genes, r);
    const std::vector<genotype> data =
        seen ? observed(sim.sample,
                        nulls.empty() ? with_nulls(q, std::vector<double>(loci, 0.0)) : genes,
                        missing, r)
             : sim.sample;

    const TruthHeader h{st.s, st.N, st.T, st.seed, origin};
    write_file(st.out + ".data", [&](std::ostream& o) { write_genotypes(o, data); });
    write_file(st.out + ".freq", [&](std::ostream& o) { write_frequencies(o, q); });
    withreads(data, q);
    write_file(st.out + ".truth", [&](std::ostream& o) {
      write_truth(o, h, sim, nulls, missing);
      readtruth(o);
    });
  } catch (const std::exception& e) {
    std::cerr << "error: " << e.what() << "\n";
    return 1;
  } catch (const internal_error& e) {
    std::cerr << internalerrormessage(e);
    return kInternalErrorStatus;
  }
  return 0;
}
