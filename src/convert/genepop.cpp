/*
 * Turns the lines of a GENEPOP text into a Dataset in one forward pass. One index runs first over
 * the locus names up to the first "Pop" line, then over the population and individual lines, the
 * second loop starting on that same "Pop" line. Individuals go into the population opened last.
 * The first genotype fixes the digit width for the rest, and the first malformed line ends the
 * reading with an InputError, so no partial table is returned.
 */
#include "convert/genepop.h"

#include <cctype>
#include <sstream>

namespace convert {

namespace {

// The comma test keeps an individual called Pop apart: "Pop North" opens a population, "pop ,
// 0102" does not.
bool ispopline(const std::string& text) {
  const std::vector<std::string> w = words(text);
  return !w.empty() && lower(w[0]) == "pop" && text.find(',') == std::string::npos;
}

// Joins the words after the first with single blanks; index counts from 1 and serves only when
// there are none, so a bare second "Pop" line gives pop2.
std::string popname(const std::string& text, int index) {
  std::vector<std::string> w = words(text);
  std::string name;
  for (size_t i = 1; i < w.size(); ++i)
    name += (i > 1 ? " " : "") + w[i];
  if (!name.empty()) return name;
  return "pop" + std::to_string(index);
}

// True for an empty text too; the caller's length test rejects that. The cast is needed because
// isdigit is undefined for negative char values.
bool alldigits(const std::string& w) {
  for (char c : w)
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
  return true;
}

// One allele of a genotype: its digits without leading zeros, or empty when all are zeros.
std::string allele(const std::string& digits) {
  const std::string c = canonical(digits);
  return c == "0" ? std::string() : c;
}

}  // namespace

Dataset readgenepop(const std::vector<Line>& lines, const std::string& file) {
  Dataset d;
  if (lines.empty()) throw InputError(file + ": the file is empty");
  size_t i = 1;  // line 1 is the title
  for (; i < lines.size() && !ispopline(lines[i].text); ++i) {
    std::stringstream names(lines[i].text);
    std::string name;
    while (std::getline(names, name, ',')) {
      name = trim(name);
      if (!name.empty()) d.loci.push_back(name);
    }
  }
  if (i == lines.size())
    throw InputError(file, lines.back().number, 0,
                     "no \"Pop\" line: a GENEPOP file has a title line, the locus names, then "
                     "\"Pop\" before each population");
  if (d.loci.empty())
    throw InputError(file, lines[i].number, 0,
                     "no locus names between the title line and the first \"Pop\" line");
  const size_t nloci = d.loci.size();
  size_t width = 0;  // digits per genotype, 4 or 6, fixed by the first genotype
  // i still stands on the first "Pop" line, so a population exists before an individual is stored
  // and d.pops.back() is valid below.
  for (; i < lines.size(); ++i) {
    const Line& line = lines[i];
    if (blank(line.text)) continue;
    if (ispopline(line.text)) {
      // Looks back at the population just ended; the last one has no successor and is checked
      // after the loop.
      if (!d.pops.empty() && d.pops.back().individuals.empty())
        throw InputError(file, d.pops.back().line, 0,
                         "population \"" + d.pops.back().name + "\" has no individuals");
      Population p;
      p.name = popname(line.text, static_cast<int>(d.pops.size()) + 1);
      p.line = line.number;
      d.pops.push_back(p);
      continue;
    }
    const size_t comma = line.text.find(',');
    if (comma == std::string::npos)
      throw InputError(file, line.number, 0,
                       "expected an individual (\"name , genotypes\") or a \"Pop\" line, found \"" +
                           trim(line.text) + "\"");
    Individual ind;
    ind.name = trim(line.text.substr(0, comma));
    ind.line = line.number;
    const std::vector<std::string> g = words(line.text.substr(comma + 1));
    if (g.size() != nloci) {
      std::ostringstream msg;
      msg << "individual \"" << ind.name << "\" has " << g.size() << " genotypes where there are "
          << nloci << " loci";
      throw InputError(file, line.number, 0, msg.str());
    }
    for (size_t l = 0; l < nloci; ++l) {
      const int field = static_cast<int>(l) + 2;
      const std::string& w = g[l];
      if (!alldigits(w) || (w.size() != 4 && w.size() != 6))
        throw InputError(file, line.number, field,
                         "locus " + d.loci[l] + ": the genotype \"" + w +
                             "\" is not four or six digits (two or three per allele, as 0102 or "
                             "102104)");
      // Set only after the length test, so width is 4 or 6 and halves evenly.
      if (width == 0) width = w.size();
      if (w.size() != width)
        throw InputError(file, line.number, field,
                         "locus " + d.loci[l] + ": the genotype \"" + w + "\" has " +
                             std::to_string(w.size()) + " digits where the file's first has " +
                             std::to_string(width));
      // With width 6, "102000" splits into "102" and "000", giving allele 102 and a missing one.
      const size_t half = width / 2;
      ind.genotype.push_back({allele(w.substr(0, half)), allele(w.substr(half))});
    }
    d.pops.back().individuals.push_back(ind);
  }
  if (d.pops.back().individuals.empty())
    throw InputError(file, d.pops.back().line, 0,
                     "population \"" + d.pops.back().name + "\" has no individuals");
  return d;
}

}  // namespace convert
