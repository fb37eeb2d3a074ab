#include "data/sampleinput.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>

#include "core/errors.h"
#include "data/boundedtext.h"
#include "data/newio.h"

namespace {

// Added where reference genotypes disagree with the sample or fail their check, since a user may
// have given a frequency file together with varf.
const char* const kVarfHint =
    " (with \"varf\" the file of \"freq\" holds genotypes, not frequencies)";

// Most characters a frequency file may hold: far more than 30 loci of 256 alleles take, and a
// device without end, such as /dev/zero, must not fill the memory.
const std::size_t kMaxFrequencyFile = 64u << 20;

// The whole of in, within the bound, with every line end as one line feed (a carriage return
// alone, as old Mac files end their lines, or with a line feed).
std::string readbounded(std::istream& in, const std::string& file) {
  std::string text;
  std::vector<char> piece(1u << 16);
  while (in.read(piece.data(), static_cast<std::streamsize>(piece.size())) || in.gcount() > 0) {
    text.append(piece.data(), static_cast<std::size_t>(in.gcount()));
    if (text.size() > kMaxFrequencyFile) {
      throw std::domain_error(file + ": longer than " + std::to_string(kMaxFrequencyFile) +
                              " characters, far more than a frequency file holds\n");
    }
  }
  std::string lines;
  lines.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\r') {
      lines += text[i];
    } else if (i + 1 == text.size() || text[i + 1] != '\n') {
      lines += '\n';
    }
  }
  return lines;
}

// Runs read and returns its result; an input error it raises is raised again naming the file:
// where, ": ", the message, more and a line feed. A failed internal check passes unchanged.
template <class Read>
auto naming(const std::string& where, Read read, const std::string& more = "") -> decltype(read()) {
  try {
    return read();
  } catch (const std::exception& e) {
    throw std::domain_error(where + ": " + e.what() + more + "\n");
  }
}

// naming for a reader of bounded text: when the text ended at a bound, the bound is the error,
// whatever the reader made of the text cut short there.
template <class Read>
auto readwithin(const boundedtext& text, const std::string& where, Read read) -> decltype(read()) {
  const auto atbound = [&] { return std::domain_error(where + ": " + text.boundmessage() + "\n"); };
  try {
    auto result = naming(where, read);
    if (text.reached() != boundedtext::bound::none) throw atbound();
    return result;
  } catch (const std::domain_error&) {
    if (text.reached() != boundedtext::bound::none) throw atbound();
    throw;
  }
}

// An undecided form would come out as letters; the callers rule that out before they ask.
std::string formwords(alleleform f) {
  return f == alleleform::numbers ? "numbers" : "letters";
}

// A locus of more alleles than the peel tables take.
void checkallelecount(const popFreq& pf, const std::string& file, bool unseen) {
  for (int l = 0; l < pf.nloci(); ++l) {
    // An added unseen allele counts too: 256 alleles seen plus one make 257, which is refused.
    if (pf.alleles(l) > kMaxAlleles) {
      std::ostringstream msg;
      msg << file << ": locus " << l + 1 << " has " << pf.alleles(l) << " alleles"
          << (unseen ? " (with the unseen allele that variable frequencies add)" : "")
          << "; a locus can have at most " << kMaxAlleles << " alleles\n";
      throw std::domain_error(msg.str());
    }
  }
}

// Frequencies by name: the sample coded against the names of the frequency file.
void namedfrequencyset(sampleinput& r, genotypefile& data, const std::string& text,
                       const std::string& datafile, const std::string& freqfile) {
  namedfrequencies nf =
      naming("frequency file " + freqfile, [&] { return readnamedfrequencies(text); });
  // A file whose names fit either form follows the sample. If the sample is undecided as well, the
  // letters branches below are taken.
  if (nf.form == alleleform::undecided) nf.form = data.form;
  if (data.form != alleleform::undecided && nf.form != data.form) {
    throw std::domain_error("frequency file " + freqfile + ": its alleles are named by " +
                            formwords(nf.form) + ", but those of the genotype file " + datafile +
                            " are " + formwords(data.form) + " (from " + data.formfrom + ")\n");
  }
  const int nloci = data.nloci();
  if (nf.form == alleleform::numbers) {
    naming("genotype file " + datafile, [&] { readasnumbers(data); });
    // The loop below indexes nf.loci by the sample's loci, so the counts must agree first. With
    // letters this test is not made, which is why the later loop over the sample bounds l by both
    // counts.
    if (static_cast<int>(nf.loci.size()) != nloci) {
      std::ostringstream msg;
      msg << "genotype file " << datafile << ": individual 1 (line 1): the genotype data have "
          << nloci << " loci but the frequencies have " << nf.loci.size()
          << " (checked against the frequency file " << freqfile << ")\n";
      throw std::domain_error(msg.str());
    }
    // The file's sizes go in first and the sample's are added, so a size that is carried but not
    // named still gets a code and can be shown by name in the error below.
    std::vector<std::vector<long>> sizes(nloci);
    for (int l = 0; l < nloci; ++l) {
      for (const auto& e : nf.loci[l].named)
        sizes[l].push_back(e.first);
    }
    collectsizes(data, sizes);
    r.names = allelenames(sizes);
  }
  // Codes each named allele would have; -1 marks a code that no name gives.
  std::vector<std::vector<double>> p(nf.loci.size());
  // Keeps apart an allele listed with frequency 0 and one not listed, as both hold 0 in p.
  std::vector<std::vector<bool>> named(nf.loci.size());
  for (std::size_t l = 0; l < nf.loci.size(); ++l) {
    std::vector<std::pair<int, double>> coded;
    int alleles = 0;
    for (const auto& e : nf.loci[l].named) {
      const int code = nf.form == alleleform::numbers ? r.names.code(static_cast<int>(l), e.first)
                                                      : static_cast<int>(e.first);
      coded.emplace_back(code, e.second);
      // For letters the highest code sets the length: codes 0 and 3 give four entries, and 1 and 2
      // stay at 0 and unnamed.
      alleles = std::max(alleles, code + 1);
    }
    if (nf.form == alleleform::numbers) {
      // For numbers the length covers the sample's sizes too: two named sizes and a third only
      // carried give 3.
      alleles = static_cast<int>(r.names.sizes(static_cast<int>(l)).size());
    }
    if (alleles > kMaxAlleles) {
      std::ostringstream msg;
      msg << "frequency file " << freqfile << ": locus " << l + 1 << " has " << alleles
          << " alleles";
      if (nf.form == alleleform::numbers) msg << " (named here or carried in " << datafile << ")";
      msg << "; a locus can have at most " << kMaxAlleles << " alleles\n";
      throw std::domain_error(msg.str());
    }
    p[l].assign(alleles, 0.0);
    named[l].assign(alleles, false);
    for (const auto& c : coded) {
      p[l][c.first] = c.second;
      named[l][c.first] = true;
    }
  }
  r.sample =
      nf.form == alleleform::numbers ? numbergenotypes(data, r.names) : lettergenotypes(data);
  // Every allele of the sample must be named; an allele named with frequency 0 is refused later
  // with the other frequency checks.
  for (std::size_t i = 0; i < r.sample.size(); ++i) {
    const genotype& g = r.sample[i];
    for (int l = 0; l < nloci && l < static_cast<int>(nf.loci.size()); ++l) {
      for (int c = 0; c < 2; ++c) {
        const int code = g(l, c);
        // A negative code is a missing allele and needs no frequency. The size test must come
        // before named[l][code], as a letter in the sample may lie past the last one named.
        if (code < 0 || (code < static_cast<int>(named[l].size()) && named[l][code])) continue;
        std::ostringstream msg;
        msg << "genotype file " << datafile << ": individual " << i + 1 << " (line " << i + 1
            << "), locus " << l + 1 << ": allele " << r.names.name(l, code)
            << " has no frequency: line " << nf.loci[l].line << " of the frequency file "
            << freqfile << ", the line of locus " << l + 1 << ", does not name it\n";
        throw std::domain_error(msg.str());
      }
    }
  }
  r.freq = popFreq(p);
}

// Fixed frequencies from the frequency file: by position (letters) or by name.
void fixedfrequencyset(sampleinput& r, genotypefile& data, std::istream& freqin,
                       const std::string& datafile, const std::string& freqfile) {
  const std::string text = readbounded(freqin, "frequency file " + freqfile);
  if (namesalleles(text)) return namedfrequencyset(r, data, text, datafile, freqfile);
  std::istringstream freq(text);
  r.freq = naming("frequency file " + freqfile, [&] { return popFreq(freq); });
  naming("frequency file " + freqfile, [&] { checkfrequencies(r.freq); });
  // Positions name the sizes only through their order, and an allele missing from the sample
  // would shift every later one.
  if (data.form == alleleform::numbers) {
    throw std::domain_error("frequency file " + freqfile +
                            ": it gives frequencies by position, but the alleles of the genotype "
                            "file " +
                            datafile + " are numbers (from " + data.formfrom +
                            "); name them, one locus per line, as 172:0.31 180:0.69\n");
  }
  r.sample = lettergenotypes(data);
}

// Variable frequencies starting from reference genotypes and the sample together.
// observed: the observations of a genotype likelihood file, or null.
void referencefrequencyset(sampleinput& r, genotypefile& data, std::istream& freqfilein,
                           const std::string& datafile, const std::string& freqfile,
                           const std::vector<genotype>* observed, bool datastart) {
  boundedtext reftext(freqfilein.rdbuf(), kMaxDataFile, kMaxDataLines);
  std::istream freqin(&reftext);
  genotypefile ref = readwithin(reftext, "reference genotype file " + freqfile,
                                [&] { return readgenotypefile(freqin); });
  if (ref.nloci() != data.nloci()) {
    std::ostringstream msg;
    msg << "reference genotype file " << freqfile << " has " << ref.nloci()
        << " loci but the genotype file " << datafile << " has " << data.nloci() << kVarfHint
        << "\n";
    throw std::domain_error(msg.str());
  }
  if (ref.form != alleleform::undecided && data.form != alleleform::undecided &&
      ref.form != data.form) {
    throw std::domain_error("reference genotype file " + freqfile + ": its alleles are " +
                            formwords(ref.form) + " (from " + ref.formfrom +
                            "), but those of the genotype file " + datafile + " are " +
                            formwords(data.form) + " (from " + data.formfrom + ")\n");
  }
  std::vector<genotype> combined;
  if (ref.form == alleleform::numbers || data.form == alleleform::numbers) {
    naming("reference genotype file " + freqfile, [&] { readasnumbers(ref); });
    naming("genotype file " + datafile, [&] { readasnumbers(data); });
    std::vector<std::vector<long>> sizes;
    collectsizes(ref, sizes);
    collectsizes(data, sizes);
    r.names = allelenames(sizes);
    combined = numbergenotypes(ref, r.names);
    r.sample = numbergenotypes(data, r.names);
  } else {
    combined = lettergenotypes(ref);
    r.sample = lettergenotypes(data);
  }
  const std::size_t nref = combined.size();
  combined.insert(combined.end(), r.sample.begin(), r.sample.end());
  if (observed != nullptr) combined.insert(combined.end(), observed->begin(), observed->end());
  r.freq = popFreq(combined, false);
  if (r.names.numeric()) {
    checkallelecount(
        r.freq, "reference genotype file " + freqfile + " and genotype file " + datafile, false);
  }
  naming(
      "reference genotype file " + freqfile,
      [&] {
        checkgenotypes(std::vector<genotype>(combined.begin(), combined.begin() + nref), r.freq,
                       r.names);
      },
      kVarfHint);
  if (datastart) {
    // The reference genotypes and the sample's observations (with likelihoods, those of the
    // likelihood file, not the calls they replace).
    std::vector<genotype> counted(combined.begin(), combined.begin() + nref);
    const std::vector<genotype>& sample = observed != nullptr ? *observed : r.sample;
    counted.insert(counted.end(), sample.begin(), sample.end());
    r.freq = estimatedfrequencies(r.freq, counted);
  }
}

// The observations of the genotype likelihood file glfile for the letter genotype file datafile.
likelihoodfile readlikelihoodfile(const genotypefile& data, const std::string& datafile,
                                  const std::string& glfile) {
  const std::string what = "genotype likelihood file " + glfile;
  if (data.form == alleleform::numbers) {
    throw std::domain_error(what + ": the alleles of the genotype file " + datafile +
                            " are numbers (from " + data.formfrom +
                            "), but genotype likelihoods name alleles A, B, C, ... by their "
                            "place in each locus: give the letter genotype file written with "
                            "the likelihoods (varnow-convert --gl writes both)\n");
  }
  std::ifstream in(glfile);
  if (!in) {
    throw std::domain_error("cannot open the " + what + ": " + std::strerror(errno) + "\n");
  }
  std::ifstream again(datafile);
  const std::vector<std::string> names = genotypenames(again, data.individuals());
  return naming(what, [&] { return readlikelihoods(in, data.individuals(), data.nloci(), names); });
}

}  // namespace

sampleinput readsampleinput(const std::string& datafile, const std::string& freqfile, bool varf,
                            const std::function<void(std::size_t)>& progress,
                            const std::string& glfile, bool datastart) {
  sampleinput r;
  std::ifstream datafilein(datafile);
  r.dataopened = datafilein.is_open();
  r.dataerrno = errno;
  boundedtext datatext(datafilein.rdbuf(), kMaxDataFile, kMaxDataLines);
  if (progress) datatext.onprogress(progress, 1u << 16);
  std::istream datain(&datatext);
  genotypefile data =
      readwithin(datatext, "genotype file " + datafile, [&] { return readgenotypefile(datain); });
  if (r.dataopened) {
    // Each individual is one line from the first on, and the line that ended them follows.
    const long passed = data.nloci() > 0 ? linesbeforeword(datain) : -1;
    if (datatext.reached() != boundedtext::bound::none) {
      throw std::domain_error("genotype file " + datafile + ": " + datatext.boundmessage() + "\n");
    }
    if (passed >= 0) r.moreafter = data.individuals() + 2 + static_cast<std::size_t>(passed);
  }
  datafilein.close();
  // A genotype file that could not be opened, or holds no locus, is refused later.
  likelihoodfile gl;
  const bool likelihoods = !glfile.empty() && r.dataopened && data.nloci() > 0;
  if (likelihoods) gl = readlikelihoodfile(data, datafile, glfile);
  const std::vector<genotype>* observed = likelihoods ? &gl.observations : nullptr;

  if (!freqfile.empty()) {
    std::ifstream freqin(freqfile);
    if (!freqin) {
      r.refused = sampleinput::refusal::nofrequencyfile;
      return r;
    }
    if (varf) {
      referencefrequencyset(r, data, freqin, datafile, freqfile, observed, datastart);
    } else {
      fixedfrequencyset(r, data, freqin, datafile, freqfile);
    }
    r.variable = varf;
  } else if (varf) {
    if (data.form == alleleform::numbers) {
      std::vector<std::vector<long>> sizes;
      collectsizes(data, sizes);
      r.names = allelenames(sizes);
      r.sample = numbergenotypes(data, r.names);
    } else {
      r.sample = lettergenotypes(data);
    }
    if (observed == nullptr) {
      r.freq = popFreq(r.sample, true);
    } else {
      std::vector<genotype> all = r.sample;
      all.insert(all.end(), observed->begin(), observed->end());
      r.freq = popFreq(all, true);
    }
    if (r.names.numeric()) checkallelecount(r.freq, "genotype file " + datafile, true);
    if (datastart)
      r.freq = estimatedfrequencies(r.freq, observed != nullptr ? *observed : r.sample);
    r.variable = true;
  } else {
    r.refused = sampleinput::refusal::nofrequencies;
  }
  if (likelihoods && r.refused == sampleinput::refusal::none) {
    if (r.names.numeric()) {
      throw std::domain_error("genotype likelihood file " + glfile +
                              ": genotype likelihoods name alleles by letters, but the alleles "
                              "of the run are numbers (from the " +
                              (varf ? "reference genotype file " : "frequency file ") + freqfile +
                              "); give letters there too\n");
    }
    r.calls = std::move(r.sample);
    r.sample = std::move(gl.observations);
    r.likelihoods = gl.counts;
  }
  return r;
}

void writefrequencies(std::ostream& o, const popFreq& pf, const allelenames& names) {
  if (!names.numeric()) {
    o << pf;
    return;
  }
  for (int l = 0; l < pf.nloci(); ++l) {
    // A stream per line keeps the precision of 6 from changing the settings of o.
    std::ostringstream line;
    line.precision(6);
    // Runs over the alleles of pf, not over the known sizes, so an added unseen allele is printed
    // as well.
    for (int a = 0; a < pf.alleles(l); ++a)
      line << (a > 0 ? " " : "") << names.name(l, a) << ":" << pf(l, a);
    o << line.str() << "\n";
  }
}
