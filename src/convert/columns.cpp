/*
 * Turns numbered text lines into a Dataset for the two column layouts. Each reader checks the
 * column options, splits the lines into rows, decides whether the first row holds locus names, and
 * then builds one Individual per row or pair of rows. A Grouper writes these into the Dataset's
 * populations as they come. The order matters: fields are indexed without bounds checks, so
 * checkcolumns and then checkwidth must have passed before a label, population or allele is
 * fetched. Any violation ends the read with an InputError, so no partial Dataset is returned.
 */
#include "convert/columns.h"

#include <algorithm>
#include <map>
#include <sstream>

namespace convert {

namespace {

// The number is that of the line in the file, not the row's position, because blank lines are
// dropped. The fields are indexed from 0, while the options and the messages count them from 1.
struct Row {
  int number = 0;
  std::vector<std::string> fields;
};

// Zero means that the column is absent, so two zeros do not clash. The second test can fail only
// when the lead columns are set explicitly: by default their number is the larger of the two
// columns, so both lie within it. With --lead-cols=1, a population column of 2 is refused, since
// it would also be read as a genotype.
void checkcolumns(const ReadOptions& opt) {
  const int lead = leadcolumns(opt);
  if (opt.labelcol < 0 || opt.popcol < 0 || opt.leadcols < -1)
    throw InputError("--label-col, --pop-col and --lead-cols take a column number from 1, or 0");
  if (opt.labelcol > lead || opt.popcol > lead)
    throw InputError("--label-col and --pop-col must lie among the --lead-cols first columns");
  if (opt.labelcol > 0 && opt.labelcol == opt.popcol)
    throw InputError("--label-col and --pop-col name the same column");
}

// Collects individuals into populations by name, in order of first appearance.
class Grouper {
 public:
  // Keeps references to the Dataset and the options, so both must outlive the Grouper. The name
  // for the case without a population column is settled once here.
  Grouper(Dataset& d, const ReadOptions& opt, const std::string& file) : d_(d), opt_(opt) {
    single_ = opt.popname.empty() ? filestem(file) : opt.popname;
  }
  // The column is counted from 1, hence the subtraction. The row must have passed checkwidth and
  // be wider than the lead columns.
  std::string popof(const Row& r) const {
    return opt_.popcol > 0 ? r.fields[opt_.popcol - 1] : single_;
  }
  std::string labelof(const Row& r) const {
    return opt_.labelcol > 0 ? r.fields[opt_.labelcol - 1] : "line " + std::to_string(r.number);
  }
  // The map holds positions in pops rather than pointers, because appending a population can move
  // the vector's elements. The size taken before the append is the new population's index. The
  // line is stored for a population's first individual only; later calls with the same name ignore
  // it.
  void add(const std::string& pop, int line, Individual ind) {
    auto it = index_.find(pop);
    if (it == index_.end()) {
      it = index_.emplace(pop, d_.pops.size()).first;
      Population p;
      p.name = pop;
      p.line = line;
      d_.pops.push_back(p);
    }
    d_.pops[it->second].individuals.push_back(std::move(ind));
  }

 private:
  Dataset& d_;
  const ReadOptions& opt_;
  std::string single_;
  std::map<std::string, size_t> index_;
};

// With tabs, empty fields stay in place; with words, runs of blanks collapse and no field is ever
// empty.
std::vector<Row> rowsof(const std::vector<Line>& lines, bool tabs) {
  std::vector<Row> rows;
  for (const Line& l : lines)
    if (!blank(l.text)) rows.push_back({l.number, tabs ? tabfields(l.text) : words(l.text)});
  return rows;
}

// Guards the unchecked indexing that follows. The message names the line that set the width, and
// field 0 leaves the field out, since the whole row is at fault.
void checkwidth(const Row& r, size_t ncols, int firstline, const std::string& file,
                const char* what) {
  if (r.fields.size() == ncols) return;
  std::ostringstream msg;
  msg << "the line has " << r.fields.size() << " " << what << " where line " << firstline << " has "
      << ncols;
  throw InputError(file, r.number, 0, msg.str());
}

std::vector<std::string> defaultnames(size_t n) {
  std::vector<std::string> names;
  for (size_t i = 0; i < n; ++i)
    names.push_back("L" + std::to_string(i + 1));
  return names;
}

// A STRUCTURE allele: a whole number that is not negative, or the missing token (empty result).
std::string structureallele(const std::string& w, const std::string& missing,
                            const std::string& file, const Row& r, size_t column,
                            const std::string& locus) {
  const int field = static_cast<int>(column) + 1;
  // The missing token is compared first because it may itself be negative, as -9 is. Both sides
  // are in canonical form (the caller converts the token), so -09 also counts as missing.
  if (canonical(w) == missing) return "";
  if (!isinteger(w))
    throw InputError(file, r.number, field,
                     "locus " + locus + ": the allele \"" + w + "\" is not a whole number");
  if (w[0] == '-')
    throw InputError(file, r.number, field,
                     "locus " + locus + ": the allele \"" + w + "\" is negative (the missing " +
                         "token is \"" + missing + "\"; name another with --missing)");
  // The canonical form makes equal numbers equal strings: 0120 and +120 both become 120.
  return canonical(w);
}

}  // namespace

Dataset readstructure(const std::vector<Line>& lines, const std::string& file,
                      const ReadOptions& opt) {
  checkcolumns(opt);
  const size_t lead = static_cast<size_t>(leadcolumns(opt));
  const std::string missing = canonical(opt.missing.value_or("-9"));
  std::vector<Row> rows = rowsof(lines, false);
  if (rows.empty()) throw InputError(file + ": the file is empty");
  // A first row of another width is the names row only when it holds no number at all, so
  // that a short data row is reported rather than taken for names.
  const std::vector<std::string>& top = rows[0].fields;
  bool header = rows.size() >= 2 && top.size() != rows[1].fields.size() &&
                std::none_of(top.begin(), top.end(), isinteger);
  // One word that is not a whole number beyond the lead columns is enough, whatever the row's
  // width. Lead columns are not tested, as labels are often words in data rows too.
  for (size_t c = lead; c < top.size(); ++c)
    header = header || !isinteger(top[c]);
  const std::vector<Row> data(rows.begin() + (header ? 1 : 0), rows.end());
  if (data.empty()) throw InputError(file, rows[0].number, 0, "no individuals after this line");
  // The first data row sets the width, not the names row, which may rightly be shorter.
  const size_t ncols = data[0].fields.size();
  for (const Row& r : data)
    checkwidth(r, ncols, data[0].number, file, "columns");
  if (ncols <= lead) {
    std::ostringstream msg;
    msg << "the line has " << ncols << " columns and none is a genotype column after the " << lead
        << " lead columns (see --label-col, --pop-col, --lead-cols)";
    throw InputError(file, data[0].number, 0, msg.str());
  }
  const size_t gcols = ncols - lead;
  Dataset d;
  Grouper group(d, opt, file);
  int rowsper = opt.rows;
  if (rowsper == 0) {
    if (opt.labelcol == 0)
      throw InputError(file +
                       ": without a label column, one row or two rows per individual cannot be "
                       "told apart; give --rows=1 or --rows=2");
    // A single data row counts as one row per individual. For more, only the first two labels
    // decide: A, A gives 2 and A, B gives 1. Later pairs are checked in the loop below.
    rowsper = data.size() >= 2 && group.labelof(data[0]) == group.labelof(data[1]) ? 2 : 1;
  }
  if (rowsper != 1 && rowsper != 2) throw InputError("--rows takes 1 or 2");
  if (rowsper == 1 && gcols % 2 != 0) {
    std::ostringstream msg;
    msg << "one row per individual needs two columns per locus, but there are " << gcols
        << " genotype columns after the " << lead << " lead columns (two rows per individual: "
        << "--rows=2; other lead columns: --lead-cols)";
    throw InputError(file, data[0].number, 0, msg.str());
  }
  // Without this test the last pair would reach past the end of data.
  if (rowsper == 2 && data.size() % 2 != 0)
    throw InputError(file, data.back().number, 0,
                     "with two rows per individual the last individual has only one row");
  const size_t nloci = rowsper == 1 ? gcols / 2 : gcols;
  d.loci = defaultnames(nloci);
  if (header) {
    const std::vector<std::string>& h = rows[0].fields;
    const size_t n = h.size();
    // Taking names from the end drops those of the lead columns when they are present.
    if (n == nloci || n == lead + nloci) {
      d.loci.assign(h.end() - static_cast<long>(nloci), h.end());
    } else if (rowsper == 1 && (n == 2 * nloci || n == lead + 2 * nloci)) {
      // With a name for each genotype column, the first of each pair is taken. For 3 loci, 1 lead
      // column and 7 words, these are h[1], h[3] and h[5].
      for (size_t l = 0; l < nloci; ++l)
        d.loci[l] = h[n - 2 * nloci + 2 * l];
    } else {
      std::ostringstream msg;
      msg << "taken for the row of locus names, but it has " << n << " words where there are "
          << nloci << " loci";
      throw InputError(file, rows[0].number, 0, msg.str());
    }
  }
  for (size_t i = 0; i < data.size(); i += static_cast<size_t>(rowsper)) {
    const Row& r0 = data[i];
    // With one row per individual this is r0 again; with two it is the next row.
    const Row& r1 = data[i + static_cast<size_t>(rowsper) - 1];
    Individual ind;
    ind.name = group.labelof(r0);
    ind.line = r0.number;
    if (rowsper == 2) {
      if (opt.labelcol > 0 && group.labelof(r1) != ind.name)
        throw InputError(file, r1.number, opt.labelcol,
                         "the second row of individual \"" + ind.name + "\" has the label \"" +
                             group.labelof(r1) + "\" (two rows per individual)");
      if (opt.popcol > 0 && group.popof(r1) != group.popof(r0))
        throw InputError(file, r1.number, opt.popcol,
                         "the second row of individual \"" + ind.name +
                             "\" has another population, \"" + group.popof(r1) + "\"");
    }
    for (size_t l = 0; l < nloci; ++l) {
      // With 2 lead columns, locus 1 (the second) lies in columns 4 and 5 of one row, or in column
      // 3 of both rows, counting from 0.
      const size_t c0 = rowsper == 1 ? lead + 2 * l : lead + l;
      const size_t c1 = rowsper == 1 ? c0 + 1 : c0;
      ind.genotype.push_back({structureallele(r0.fields[c0], missing, file, r0, c0, d.loci[l]),
                              structureallele(r1.fields[c1], missing, file, r1, c1, d.loci[l])});
    }
    group.add(group.popof(r0), r0.number, std::move(ind));
  }
  return d;
}

Dataset readtable(const std::vector<Line>& lines, const std::string& file, const ReadOptions& opt) {
  checkcolumns(opt);
  const size_t lead = static_cast<size_t>(leadcolumns(opt));
  const std::string missing = opt.missing.value_or("NA");
  // The lines come from splitlines, which drops blank lines at the end, so a list that is not
  // empty ends in a line with text and rows[0] exists.
  if (lines.empty()) throw InputError(file + ": the file is empty");
  const bool tabs = lines[0].text.find('\t') != std::string::npos;
  const std::vector<Row> rows = rowsof(lines, tabs);
  bool header = true;
  for (size_t c = lead; c < rows[0].fields.size(); ++c)
    header = header && rows[0].fields[c].find('/') == std::string::npos;
  const std::vector<Row> data(rows.begin() + (header ? 1 : 0), rows.end());
  if (data.empty()) throw InputError(file, rows[0].number, 0, "no individuals after this line");
  // The names row sets the width here when there is one, so every column must have its place in
  // it, even if its name is empty.
  const Row& first = header ? rows[0] : data[0];
  const size_t ncols = first.fields.size();
  const char* what = tabs ? "tab-separated fields" : "fields";
  for (const Row& r : data)
    checkwidth(r, ncols, first.number, file, what);
  if (ncols <= lead) {
    std::ostringstream msg;
    msg << "the line has " << ncols << " fields and none is a genotype after the " << lead
        << " lead columns (see --label-col, --pop-col, --lead-cols)";
    throw InputError(file, first.number, 0, msg.str());
  }
  Dataset d;
  d.loci = defaultnames(ncols - lead);
  // A column with an empty name keeps its default: with 2 lead columns, the fourth column becomes
  // L2.
  if (header)
    for (size_t c = lead; c < ncols; ++c)
      if (!rows[0].fields[c].empty()) d.loci[c - lead] = rows[0].fields[c];
  Grouper group(d, opt, file);
  for (const Row& r : data) {
    // Empty fields arise only in tab-separated input.
    if (opt.labelcol > 0 && r.fields[opt.labelcol - 1].empty())
      throw InputError(file, r.number, opt.labelcol, "the individual's label is empty");
    if (opt.popcol > 0 && r.fields[opt.popcol - 1].empty())
      throw InputError(file, r.number, opt.popcol, "the population is empty");
    Individual ind;
    ind.name = group.labelof(r);
    ind.line = r.number;
    for (size_t c = lead; c < ncols; ++c) {
      const std::string& f = r.fields[c];
      LocusGenotype g;
      // An empty field or a lone missing token leaves g as constructed, with neither allele set.
      if (!f.empty() && f != missing) {
        const size_t slash = f.find('/');
        if (slash == std::string::npos || f.find('/', slash + 1) != std::string::npos)
          throw InputError(
              file, r.number, static_cast<int>(c) + 1,
              "locus " + d.loci[c - lead] + ": expected \"allele/allele\", found \"" + f + "\"");
        for (int k = 0; k < 2; ++k) {
          // Each half is judged alone, so "12/" keeps 12 and leaves the second allele unset.
          // Blanks around the slash are allowed. The missing token is compared as written, before
          // canonical is applied.
          const std::string half = trim(k == 0 ? f.substr(0, slash) : f.substr(slash + 1));
          if (!half.empty() && half != missing) g[k] = canonical(half);
        }
      }
      ind.genotype.push_back(g);
    }
    group.add(group.popof(r), r.number, std::move(ind));
  }
  return d;
}

}  // namespace convert
