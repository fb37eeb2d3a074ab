/*
 * Turns a PHASE-style text into a Dataset with a single population. Blank lines are dropped first,
 * the others keeping their line numbers for the messages; a cursor then moves over the rows,
 * through the two counts and the locus types, then one individual at a time. Counts and types are
 * checked before a genotype is read, because the allele reader indexes them by locus. Loci are
 * called L1, L2 and so on, as no names are taken from the text.
 */
#include "convert/phase.h"

#include <sstream>

namespace convert {

namespace {

struct Row {
  int number = 0;
  std::vector<std::string> w;
};

// Allows nine digits once leading zeros are dropped, so std::stoi stays within an int. Zero is
// refused, so both counts are at least 1.
int count(const Row& r, const std::string& file, const char* what) {
  if (r.w.size() != 1 || !isinteger(r.w[0]) || r.w[0][0] == '-' || canonical(r.w[0]) == "0" ||
      canonical(r.w[0]).size() > 9)
    throw InputError(file, r.number, 0,
                     std::string("expected the number of ") + what + " alone on the line");
  return std::stoi(r.w[0]);
}

// Holds references only, so the file name, token, types and locus names must outlive it; in
// readphase they are parameters and locals.
class AlleleReader {
 public:
  AlleleReader(const std::string& file, const std::string& missing, const std::string& types,
               const std::vector<std::string>& loci)
      : file_(file), missing_(missing), types_(types), loci_(loci) {}
  std::string operator()(const Row& r, size_t index, size_t locus) const {
    const std::string& w = r.w[index];
    // Compared before the type test, so a token such as NA passes at an M locus.
    if (w == missing_) return "";
    if (types_[locus] == 'M' && !isinteger(w))
      throw InputError(file_, r.number, static_cast<int>(index) + 1,
                       "locus " + loci_[locus] + " (type M): the allele \"" + w +
                           "\" is not a whole number (the missing token is \"" + missing_ +
                           "\"; name another with --missing)");
    // Makes spellings of one number equal: "0102" and "102" both give 102.
    return canonical(w);
  }

 private:
  const std::string& file_;
  const std::string& missing_;
  const std::string& types_;
  const std::vector<std::string>& loci_;
};

}  // namespace

Dataset readphase(const std::vector<Line>& lines, const std::string& file, const ReadOptions& opt) {
  std::vector<Row> rows;
  for (const Line& l : lines)
    if (!blank(l.text)) rows.push_back({l.number, words(l.text)});
  if (rows.size() < 3)
    throw InputError(file +
                     ": too short for a PHASE file (the number of individuals, the number "
                     "of loci and the locus types come first)");
  const int nind = count(rows[0], file, "individuals");
  const int nloci = count(rows[1], file, "loci");
  size_t next = 2;
  if (rows[next].w[0] == "P") ++next;
  if (next == rows.size()) throw InputError(file, rows.back().number, 0, "no locus types follow");
  const Row& typerow = rows[next++];
  std::string types;
  // "MMS" and "M M S" both give MMS.
  for (const std::string& w : typerow.w)
    types += w;
  const size_t bad = types.find_first_not_of("MS");
  // Past this test types holds exactly nloci letters, so AlleleReader can index it by locus.
  if (bad != std::string::npos || static_cast<int>(types.size()) != nloci) {
    std::ostringstream msg;
    msg << "expected one locus type, M or S, for each of the " << nloci << " loci, found \""
        << typerow.w[0] << (typerow.w.size() > 1 ? " ..." : "") << "\"";
    throw InputError(file, typerow.number, 0, msg.str());
  }
  Dataset d;
  for (int l = 0; l < nloci; ++l)
    d.loci.push_back("L" + std::to_string(l + 1));
  Population pop;
  pop.name = opt.popname.empty() ? filestem(file) : opt.popname;
  pop.line = rows[0].number;
  // Needs a variable of its own: AlleleReader keeps a reference, which would dangle if bound to
  // the temporary that value_or returns.
  const std::string missing = opt.missing.value_or("NA");
  const AlleleReader allele(file, missing, types, d.loci);
  const size_t n = static_cast<size_t>(nloci);
  while (next < rows.size()) {
    const Row& r = rows[next];
    if (static_cast<int>(pop.individuals.size()) == nind) {
      std::ostringstream msg;
      msg << "line " << rows[0].number << " gives " << nind
          << " individuals, but more lines follow the last of them";
      throw InputError(file, r.number, 0, msg.str());
    }
    Individual ind;
    ind.name = r.w[0];
    ind.line = r.number;
    // With at least one locus this form has three words or more, so it cannot be mistaken for a
    // name alone. The copies lie side by side: l = 1 takes words 3 and 4, counted from 0.
    if (r.w.size() == 2 * n + 1) {
      for (size_t l = 0; l < n; ++l)
        ind.genotype.push_back({allele(r, 1 + 2 * l, l), allele(r, 2 + 2 * l, l)});
      ++next;
    } else if (r.w.size() == 1) {
      if (next + 2 >= rows.size())
        throw InputError(file, r.number, 0,
                         "the individual \"" + ind.name + "\" lacks its two lines of alleles");
      const Row& a = rows[next + 1];
      const Row& b = rows[next + 2];
      for (const Row* h : {&a, &b})
        if (h->w.size() != n) {
          std::ostringstream msg;
          msg << "a line of alleles of individual \"" << ind.name << "\" has " << h->w.size()
              << " words where there are " << n << " loci";
          throw InputError(file, h->number, 0, msg.str());
        }
      for (size_t l = 0; l < n; ++l)
        ind.genotype.push_back({allele(a, l, l), allele(b, l, l)});
      // Steps over the name and both allele rows. With one locus those rows also hold a single
      // word, and only their position tells them from a name.
      next += 3;
    } else {
      std::ostringstream msg;
      msg << "expected a name and " << 2 * n << " alleles (two per locus), or a name alone, found "
          << r.w.size() << " words";
      throw InputError(file, r.number, 0, msg.str());
    }
    pop.individuals.push_back(ind);
  }
  // The loop refuses extra individuals, so a difference here means too few.
  if (static_cast<int>(pop.individuals.size()) != nind) {
    std::ostringstream msg;
    msg << "line " << rows[0].number << " gives " << nind << " individuals, but the file holds "
        << pop.individuals.size();
    throw InputError(file, lines.back().number, 0, msg.str());
  }
  d.pops.push_back(pop);
  return d;
}

}  // namespace convert
