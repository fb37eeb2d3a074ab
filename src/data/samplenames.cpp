/*
 * Recovers the names that the genotype reader drops. The whole input is held in memory and gone
 * through twice: the genotype reader tells which line numbers hold individuals, and a plain split
 * into lines then gives the comments at those numbers. The locus names are sought only below the
 * last individual. The writer at the end forms a line that this search recognises.
 */
#include "data/samplenames.h"

#include <cctype>
#include <sstream>
#include <stdexcept>

#include "data/genotype.h"

namespace {

bool blank(char c) {
  // The cast matters where char is signed: std::isspace is undefined for negative values, which
  // bytes beyond ASCII would give.
  return std::isspace(static_cast<unsigned char>(c)) != 0;
}

std::string trim(const std::string& s) {
  std::size_t a = 0, b = s.size();
  while (a < b && blank(s[a]))
    ++a;
  while (b > a && blank(s[b - 1]))
    --b;
  return s.substr(a, b - a);
}

// The comment of a line as the genotype reader sees it: the text after a '#' that stands where a
// word could begin (words run to the next blank, so a '#' within one is part of it); whether the
// line holds words before it.
std::string comment(const std::string& line, bool* words) {
  *words = false;
  std::size_t i = 0;
  while (i < line.size()) {
    if (blank(line[i])) {
      ++i;
    } else if (line[i] == '#') {
      return line.substr(i + 1);
    } else {
      *words = true;
      // Runs to the end of the word, so "a#b # Ann" yields " Ann" and not "b # Ann".
      while (i < line.size() && !blank(line[i]))
        ++i;
    }
  }
  return "";
}

}  // namespace

samplenames readsamplenames(std::istream& in) {
  std::string text;
  char buf[1 << 16];
  // The last, partly filled read fails, but gcount() still counts its bytes; without that test the
  // tail would be lost.
  while (in.read(buf, sizeof buf) || in.gcount() > 0) {
    text.append(buf, static_cast<std::size_t>(in.gcount()));
    if (text.size() > kMaxNamesFile) {
      throw std::domain_error("the genotype file holds more than " + std::to_string(kMaxNamesFile) +
                              " bytes");
    }
  }
  samplenames names;
  std::istringstream data(text);
  readgenotypelines(data, [&](std::vector<std::string>&, int nloci, int lineno) {
    names.nloci = nloci;
    if (nloci > 0) names.lines.push_back(lineno);
  });
  std::vector<std::string> physical;
  std::istringstream split(text);
  for (std::string line; std::getline(split, line);)
    physical.push_back(line);
  for (int lineno : names.lines) {
    bool words = false;
    // Line numbers start at 1 and the vector at 0.
    const std::size_t at = static_cast<std::size_t>(lineno) - 1;
    const std::string name = at < physical.size() ? trim(comment(physical[at], &words)) : "";
    names.individuals.push_back(name.empty() ? std::to_string(lineno) : name);
  }
  // The locus names: the first comment line after the data that begins with the word.
  const std::size_t after = names.lines.empty() ? 0 : static_cast<std::size_t>(names.lines.back());
  for (std::size_t i = after; i < physical.size(); ++i) {
    bool words = false;
    const std::string c = trim(comment(physical[i], &words));
    if (words || c.compare(0, std::string(kLocusNamesWord).size(), kLocusNamesWord) != 0) continue;
    std::istringstream list(c.substr(std::string(kLocusNamesWord).size()));
    std::vector<std::string> loci;
    for (std::string name; list >> name;)
      loci.push_back(name);
    if (static_cast<int>(loci.size()) == names.nloci) {
      names.loci = loci;
    } else {
      names.locusnote = "line " + std::to_string(i + 1) + " names " + std::to_string(loci.size()) +
                        " loci, but the data have " + std::to_string(names.nloci) +
                        "; the loci are numbered instead";
    }
    // The first such line settles it, even when its count is wrong; then loci stays empty.
    break;
  }
  return names;
}

std::string locusnamesline(const std::vector<std::string>& names) {
  std::string line = std::string("# ") + kLocusNamesWord;
  for (std::size_t l = 0; l < names.size(); ++l) {
    // Trimming comes first, so a second name of blanks alone becomes "locus2", not underscores.
    std::string name = trim(names[l]);
    for (char& c : name) {
      if (blank(c)) c = '_';
    }
    line += " " + (name.empty() ? "locus" + std::to_string(l + 1) : name);
  }
  return line + "\n";
}
