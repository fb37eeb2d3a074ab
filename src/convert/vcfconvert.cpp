/*
 * Turns one VCF or BCF file into per-population genotype lines, allele counts and report texts.
 * convertvcf first settles which samples go to which population, then streams the records once:
 * each is checked against the filters, and a kept one is appended to every population's lines and
 * counts. The text functions then render the finished VcfConversion without reading the input
 * again. Calls, likelihood words and population members are all indexed along the kept samples and
 * must stay aligned, while allele counts lie flat and are found through the offset of their site.
 */
#include "convert/vcfconvert.h"

#include <algorithm>
#include <iomanip>
#include <map>
#include <sstream>
#include <unordered_set>

#include "convert/formats.h"
#include "convert/popmap.h"
#include "convert/recode.h"
#include "data/samplenames.h"

namespace convert {

namespace {

bool endswith(const std::string& s, const std::string& end) {
  // The size test comes first because the subtraction is unsigned and would wrap for a shorter s,
  // making compare throw.
  return s.size() >= end.size() && s.compare(s.size() - end.size(), end.size(), end) == 0;
}

std::string counted(long long n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

// Streams with the default six significant digits, so that 0.05 is shown as 0.05; std::to_string
// would give 0.050000.
std::string number(double x) {
  std::ostringstream s;
  s << x;
  return s.str();
}

// A list of names, the first few of them.
std::string some(const std::vector<std::string>& names) {
  constexpr size_t kShown = 10;
  std::string s;
  for (size_t i = 0; i < names.size() && i < kShown; ++i)
    s += (i > 0 ? ", " : "") + names[i];
  if (names.size() > kShown) s += ", ... (" + std::to_string(names.size() - kShown) + " more)";
  return s;
}

// The samples kept and their populations.
void assign(VcfConversion& c, const std::vector<std::string>& filesamples, const VcfOptions& opt) {
  // Without a popmap every sample of the file is kept, so a member's index is both its place in
  // c.samples and its column in the file.
  if (opt.popmap.empty()) {
    c.pops.push_back({});
    c.pops[0].name = opt.popname.empty() ? vcfstem(c.file) : opt.popname;
    for (size_t i = 0; i < filesamples.size(); ++i) {
      c.samples.push_back(filesamples[i]);
      c.pops[0].members.push_back(static_cast<int>(i));
    }
    return;
  }
  const std::vector<PopMapEntry> map = readpopmap(opt.popmap);
  std::map<std::string, size_t> popof;  // sample -> population index
  std::vector<std::string> popnames;
  std::map<std::string, size_t> popindex;
  for (const PopMapEntry& e : map) {
    const auto found = popindex.emplace(e.population, popnames.size());
    if (found.second) popnames.push_back(e.population);
    popof[e.sample] = found.first->second;
  }
  std::vector<std::vector<int>> members(popnames.size());
  std::unordered_set<std::string> infile;
  for (const std::string& s : filesamples) {
    infile.insert(s);
    const auto p = popof.find(s);
    if (p == popof.end()) {
      c.leftout.push_back(s);
      continue;
    }
    // The size before the push is the index this sample is about to get, so the push must come
    // second. Members index c.samples, not the file's columns: if the file's first sample is left
    // out, its second gets index 0.
    members[p->second].push_back(static_cast<int>(c.samples.size()));
    c.samples.push_back(s);
  }
  for (const PopMapEntry& e : map)
    if (infile.count(e.sample) == 0) c.absent.push_back(e.sample);
  for (size_t p = 0; p < popnames.size(); ++p) {
    if (members[p].empty()) {
      c.emptypops.push_back(popnames[p]);
      continue;
    }
    c.pops.push_back({});
    c.pops.back().name = popnames[p];
    c.pops.back().members = members[p];
  }
  // Past this point there is at least one kept sample, which the division by calls.size() in
  // dropreason depends on. filesamples[0] exists because the reader refuses a file without
  // samples.
  if (c.samples.empty())
    throw InputError(opt.popmap + ": none of the " + std::to_string(filesamples.size()) +
                     " samples of " + c.file + " is in the popmap (its first sample is " +
                     filesamples[0] + (map.empty() ? "; the popmap is empty)" : ")"));
}

// The first reason to drop the site, or -1 to keep it.
int dropreason(const VcfSite& site, const std::vector<Call>& calls, const VcfOptions& opt,
               const std::unordered_set<std::string>& kept,
               const std::map<std::string, long long>& lastkept) {
  const size_t m = site.alleles.size();
  if (m > static_cast<size_t>(kMaxLetters)) return kManyAlleles;
  if (opt.biallelic && m != 2) return kNotBiallelic;
  if (opt.maxmissing || opt.maf) {
    std::vector<long long> count(m, 0);
    long long missing = 0;
    for (const Call& g : calls) {
      if (g[0] < 0 || g[1] < 0) {
        ++missing;
        continue;
      }
      ++count[static_cast<size_t>(g[0])];
      ++count[static_cast<size_t>(g[1])];
    }
    const double n = static_cast<double>(calls.size());
    // The comparison is strict: with a limit of 0.25 and 8 samples, 2 missing calls pass and 3
    // drop the site.
    if (opt.maxmissing && static_cast<double>(missing) / n > *opt.maxmissing) return kTooMissing;
    // Everything but the commonest allele counts as minor. With 10 samples, 1 of them missing,
    // total is 18; counts of 15, 2 and 1 give 3 / 18, about 0.167. Without a full call the 0.0
    // avoids dividing by zero and fails any limit above 0.
    const long long total = 2 * (static_cast<long long>(calls.size()) - missing);
    const long long major = *std::max_element(count.begin(), count.end());
    const double maf =
        total == 0 ? 0.0 : static_cast<double>(total - major) / static_cast<double>(total);
    if (opt.maf && maf < *opt.maf) return kRare;
  }
  // Looks at kept sites only: a record whose earlier twin was dropped can still take the position.
  if (kept.count(site.name()) > 0) return kSamePosition;
  if (opt.thin > 0) {
    const auto last = lastkept.find(site.chrom);
    // A distance of exactly thin passes: with thin 50 and a site kept at 100, 149 is dropped and
    // 150 kept. This relies on positions not decreasing within a contig, which convertvcf checks
    // first.
    if (last != lastkept.end() && site.pos - last->second < opt.thin) return kThinned;
  }
  return -1;
}

// Adds the site's calls to every population.
void addsite(VcfConversion& c, const VcfSite& site, const std::vector<Call>& calls,
             const std::vector<std::string>* likelihoods) {
  const size_t m = site.alleles.size();
  // Alleles of the kept sites lie end to end in counts: sites of 2, 3 and 2 alleles start at 0, 2
  // and 5. Compute this before pushing the new site, as it reads the previous site's size from
  // sites.back().
  const size_t offset = c.offset.empty() ? 0 : c.offset.back() + c.sites.back().alleles.size();
  c.sites.push_back(site);
  c.offset.push_back(offset);
  for (VcfPopulation& pop : c.pops) {
    pop.counts.resize(offset + m, 0);
    // At the first kept site calls is still empty, and each member gets its line; later sites
    // append to it.
    if (pop.calls.empty()) {
      pop.calls.resize(pop.members.size());
      if (likelihoods != nullptr) pop.likelihoods.resize(pop.members.size());
    }
    for (size_t k = 0; k < pop.members.size(); ++k) {
      const size_t who = static_cast<size_t>(pop.members[k]);
      const Call& g = calls[who];
      std::string& line = pop.calls[k];
      if (!line.empty()) line += ' ';
      if (g[0] < 0 || g[1] < 0) {
        ++pop.missing;
        if (g[0] >= 0 || g[1] >= 0) ++pop.halfmissing;
        line += "?/?";
      } else {
        line += static_cast<char>('A' + g[0]);
        line += '/';
        line += static_cast<char>('A' + g[1]);
        ++pop.counts[offset + static_cast<size_t>(g[0])];
        ++pop.counts[offset + static_cast<size_t>(g[1])];
      }
      if (likelihoods != nullptr) {
        std::string& gl = pop.likelihoods[k];
        if (!gl.empty()) gl += ' ';
        // Added for missing calls as well, because a record may hold likelihoods without a call,
        // and the words must stay in step with the sites.
        gl += (*likelihoods)[who];
      }
    }
  }
}

// Reads maxmissing and maf without testing them: callers pass a reason only when it has dropped a
// site or reasonasked says its option is set, and either implies a value.
std::string reasontext(int reason, const VcfOptions& opt) {
  switch (reason) {
    case kManyAlleles:
      return "more than 26 alleles (letters stop at Z)";
    case kNotBiallelic:
      return "not two alleles (--biallelic)";
    case kTooMissing:
      return "more than a fraction " + number(*opt.maxmissing) +
             " of the samples without a full call (--max-missing=" + number(*opt.maxmissing) + ")";
    case kRare:
      return "minor allele frequency below " + number(*opt.maf) + " (--maf=" + number(*opt.maf) +
             ")";
    case kSamePosition:
      return "a second record at a position kept already";
    default:
      return "within " + std::to_string(opt.thin) +
             " bases of the site kept before it (--thin=" + std::to_string(opt.thin) + ")";
  }
}

// Picks the filters whose line appears in the summary even with nothing dropped. The letter limit
// and the repeated position are not options, so they give false and show only when they drop a
// site.
bool reasonasked(int reason, const VcfOptions& opt) {
  switch (reason) {
    case kNotBiallelic:
      return opt.biallelic;
    case kTooMissing:
      return opt.maxmissing.has_value();
    case kRare:
      return opt.maf.has_value();
    case kThinned:
      return opt.thin > 0;
    default:
      return false;
  }
}

std::string withname(const std::string& words, const std::string& name, bool names) {
  // A comment may hold at most 1999 characters in the genotype file.
  constexpr size_t kMaxName = 200;
  return names ? words + "  # " + name.substr(0, kMaxName) + "\n" : words + "\n";
}

}  // namespace

std::string vcfstem(const std::string& file) {
  const size_t slash = file.find_last_of('/');
  std::string name = slash == std::string::npos ? file : file.substr(slash + 1);
  // A name that is nothing but an extension, such as ".vcf", would be left empty, so it goes to
  // filestem instead. "data/lake.vcf.gz" gives "lake".
  for (const char* ext : {".vcf.gz", ".vcf.bgz", ".vcf", ".bcf"})
    if (endswith(name, ext) && name.size() > std::string(ext).size())
      return name.substr(0, name.size() - std::string(ext).size());
  return filestem(name);
}

VcfConversion convertvcf(const std::string& file, const VcfOptions& options) {
  VcfConversion c;
  c.file = file;
  c.options = options;
  VcfReader reader(file);
  c.format = reader.format();
  c.filesamples = static_cast<int>(reader.samples().size());
  assign(c, reader.samples(), options);
  {
    std::vector<int> columns;
    // Maps names back to file columns, since assign keeps only names. Selecting in the order of
    // c.samples makes calls[i] and words[i] belong to c.samples[i], which addsite relies on when
    // it indexes them with members.
    std::map<std::string, int> column;
    for (size_t i = 0; i < reader.samples().size(); ++i)
      column[reader.samples()[i]] = static_cast<int>(i);
    for (const std::string& s : c.samples)
      columns.push_back(column.at(s));
    reader.select(columns);
  }
  VcfSite site;
  std::vector<Call> calls;
  std::vector<std::string> words;
  std::unordered_set<std::string> kept;         // names of the loci kept
  std::map<std::string, long long> lastkept;    // contig -> position of its last site kept
  std::map<std::string, long long> lastseen;    // contig -> position of its last record
  std::map<std::string, std::string> lastsite;  // contig -> that record's place, for messages
  bool anycalls = false;
  while (reader.next(site, calls)) {
    ++c.records;
    anycalls = anycalls || reader.hascalls();
    // Runs on each record before the filters, so disorder among dropped sites is reported too.
    // Equal positions pass, and contigs may alternate because each is compared with its own last
    // record.
    if (options.thin > 0) {
      const auto seen = lastseen.find(site.chrom);
      if (seen != lastseen.end() && site.pos < seen->second)
        throw InputError(file + ", " +
                         (site.line > 0 ? "line " + std::to_string(site.line)
                                        : "record " + std::to_string(site.record)) +
                         ": the site " + site.name() + " comes after " + lastsite[site.chrom] +
                         "; --thin needs the sites of each contig in ascending order of "
                         "position (sort the file, for example with bcftools sort)");
      lastseen[site.chrom] = site.pos;
      lastsite[site.chrom] = site.name();
    }
    const int reason = dropreason(site, calls, options, kept, lastkept);
    if (reason >= 0) {
      ++c.dropped[static_cast<size_t>(reason)];
      continue;
    }
    // Recorded after the filters have passed the site; done earlier, the site would find its own
    // name in kept and be dropped.
    kept.insert(site.name());
    lastkept[site.chrom] = site.pos;
    if (options.likelihoods) {
      // Must come before the next call of reader.next, because it works on the last record read.
      // Dropped sites do not get here, so sources counts kept loci.
      const LikelihoodSource from = reader.likelihoods(calls, words);
      ++c.sources[static_cast<size_t>(from)];
    }
    addsite(c, site, calls, options.likelihoods ? &words : nullptr);
  }
  if (c.records == 0) throw InputError(file + ": the file holds no records (sites)");
  // A file without GT is accepted when --gl found PL or GL at a kept site; sources[0] and
  // sources[1] are the pl and gl entries of LikelihoodSource. Tested before the empty result, so
  // that a file without calls gets this message and not a list of filters.
  if (!anycalls && !(options.likelihoods && (c.sources[0] > 0 || c.sources[1] > 0)))
    throw InputError(file + ": no record holds a GT field (genotype calls)" +
                     std::string(options.likelihoods ? ", PL or GL" : ""));
  if (c.sites.empty()) {
    std::string why;
    for (int r = 0; r < kDropReasons; ++r)
      if (c.dropped[static_cast<size_t>(r)] > 0)
        why += "; " + std::to_string(c.dropped[static_cast<size_t>(r)]) + " with " +
               reasontext(r, options);
    throw InputError(file + ": no site is left of " + counted(c.records, "record", "records") +
                     why);
  }
  return c;
}

// pop.calls has a line per member because convertvcf refuses a result without sites, and addsite
// makes the lines at the first one. The locus names are written whatever names says.
std::string vcfgenotypetext(const VcfConversion& c, const VcfPopulation& pop, bool names) {
  std::string text;
  for (size_t k = 0; k < pop.members.size(); ++k)
    text += withname(pop.calls[k], c.samples[static_cast<size_t>(pop.members[k])], names);
  std::vector<std::string> loci;
  for (const VcfSite& site : c.sites)
    loci.push_back(site.name());
  return text + locusnamesline(loci);
}

// Needs a conversion made with likelihoods set; otherwise pop.likelihoods is empty and the index
// runs past its end.
std::string vcflikelihoodtext(const VcfConversion& c, const VcfPopulation& pop, bool names) {
  std::string text = "# varnow genotype likelihoods\n";
  for (size_t k = 0; k < pop.members.size(); ++k)
    text += withname(pop.likelihoods[k], c.samples[static_cast<size_t>(pop.members[k])], names);
  return text;
}

std::string vcfallelemaptext(const VcfConversion& c, const VcfPopulation& pop) {
  std::string text = "locus\tletter\tallele\tcount\n";
  for (size_t i = 0; i < c.sites.size(); ++i) {
    const VcfSite& s = c.sites[i];
    const std::string name = s.name();
    // Alleles with a count of 0 get a row too, so the letters of a locus run from A without a gap.
    for (size_t a = 0; a < s.alleles.size(); ++a)
      text += name + "\t" + static_cast<char>('A' + a) + "\t" + s.alleles[a] + "\t" +
              std::to_string(pop.counts[c.offset[i] + a]) + "\n";
  }
  return text;
}

std::string vcfsummarytext(const VcfConversion& c, const std::vector<std::string>& stems,
                           const std::string& outdir) {
  const VcfOptions& opt = c.options;
  std::ostringstream s;
  s << "read " << c.file << " (" << c.format << "): " << counted(c.filesamples, "sample", "samples")
    << ", " << counted(c.records, "site", "sites") << "\n";
  if (!opt.popmap.empty()) {
    s << "  popmap " << opt.popmap << ": "
      << counted(static_cast<long long>(c.pops.size()), "population", "populations")
      << " with samples in the file\n";
    if (!c.leftout.empty())
      s << "  " << counted(static_cast<long long>(c.leftout.size()), "sample", "samples")
        << " of the file not in the popmap, left out: " << some(c.leftout) << "\n";
    if (!c.absent.empty())
      s << "  " << counted(static_cast<long long>(c.absent.size()), "sample", "samples")
        << " of the popmap not in the file: " << some(c.absent) << "\n";
    if (!c.emptypops.empty())
      s << "  populations of the popmap without a sample in the file: " << some(c.emptypops)
        << "\n";
  }
  s << "  kept " << c.sites.size() << " of " << counted(c.records, "site", "sites");
  if (opt.maf || opt.maxmissing)
    s << " (filters over all "
      << counted(static_cast<long long>(c.samples.size()), "sample", "samples")
      << " kept, so every population has the same loci)";
  s << "\n";
  for (int r = 0; r < kDropReasons; ++r) {
    const long long n = c.dropped[static_cast<size_t>(r)];
    if (n > 0 || reasonasked(r, opt))
      s << "    dropped " << n << ": " << reasontext(r, opt) << "\n";
  }
  s << "  loci named CHROM:POS; varnow assumes unlinked loci"
    << (opt.thin > 0 ? " (thinned to one site per " + counted(opt.thin, "base", "bases") + ")"
                     : ": --thin=BP keeps one site per BP bases of a contig")
    << "\n";
  if (opt.likelihoods) {
    // In the order of LikelihoodSource, whose value is the index into sources; a change of the
    // enum must be made here too.
    static const char* kFrom[] = {"PL", "-10 GL", "certain calls (no PL or GL)", "no data"};
    s << "  likelihoods:";
    bool first = true;
    for (size_t k = 0; k < c.sources.size(); ++k) {
      if (c.sources[k] == 0) continue;
      s << (first ? " " : ", ") << kFrom[k] << " at " << counted(c.sources[k], "locus", "loci");
      first = false;
    }
    s << "\n";
  }
  const std::string dir = outdir.empty() || outdir.back() == '/' ? outdir : outdir + "/";
  for (size_t p = 0; p < c.pops.size(); ++p) {
    const VcfPopulation& pop = c.pops[p];
    const long long n =
        static_cast<long long>(pop.members.size()) * static_cast<long long>(c.sites.size());
    s << "population " << pop.name << ": "
      << counted(static_cast<long long>(pop.members.size()), "individual", "individuals") << ", "
      << counted(static_cast<long long>(c.sites.size()), "locus", "loci") << ", " << pop.missing
      << " of " << n << " locus genotypes missing (" << std::fixed << std::setprecision(1)
      << (n > 0 ? 100.0 * static_cast<double>(pop.missing) / static_cast<double>(n) : 0.0) << "%";
    s.unsetf(std::ios::fixed);
    if (pop.halfmissing > 0) s << "; " << pop.halfmissing << " had one allele known";
    s << ")\n  alleles per locus:";
    std::map<size_t, long long> tally;
    long long uncalled = 0;
    for (size_t i = 0; i < c.sites.size(); ++i) {
      // Counts the alleles the site lists, not those seen in this population, so the tally is the
      // same for each population. The map prints it in ascending order.
      ++tally[c.sites[i].alleles.size()];
      long long copies = 0;
      for (size_t a = 0; a < c.sites[i].alleles.size(); ++a)
        copies += pop.counts[c.offset[i] + a];
      // Counts hold full calls only, so a locus where each individual is missing or half-missing
      // sums to 0.
      if (copies == 0) ++uncalled;
    }
    bool first = true;
    for (const auto& t : tally) {
      s << (first ? " " : ", ") << t.first << " at " << counted(t.second, "locus", "loci");
      first = false;
    }
    s << "\n";
    if (uncalled > 0)
      s << "  " << counted(uncalled, "locus", "loci") << " missing in every individual\n";
    s << "  wrote " << dir << stems[p] << ".txt" << (opt.likelihoods ? ", " : " and ") << dir
      << stems[p] << ".alleles.tsv";
    if (opt.likelihoods) s << " and " << dir << stems[p] << ".gl";
    s << "\n";
  }
  return s.str();
}

}  // namespace convert
