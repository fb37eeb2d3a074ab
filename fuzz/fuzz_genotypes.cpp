// Arbitrary bytes as a genotype data file: the letter reader and the reader of either form
// either return genotypes that all have the loci of the first line, or raise their documented
// error; a numeric file's sizes code back to themselves; read through the bounded reader within
// its bounds, the file reads as with its line ends made LF.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <stdexcept>
#include <string>

#include "data/allelenames.h"
#include "data/boundedtext.h"
#include "data/genotype.h"

namespace {

// The file read whole, or the message of the error that refused it.
std::string readback(std::istream& in) {
  try {
    const genotypefile f = readgenotypefile(in);
    std::string out;
    for (const std::vector<std::string>& line : f.words) {
      for (const std::string& w : line)
        out += w + " ";
      out += "\n";
    }
    return out;
  } catch (const std::domain_error& e) {
    return std::string("! ") + e.what();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  // Through the bounded reader the file reads as its text with every CR LF and lone CR made LF,
  // unless a bound was met.
  {
    std::string lf;
    for (std::size_t i = 0; i < text.size(); ++i) {
      if (text[i] != '\r') {
        lf += text[i];
      } else if (i + 1 == text.size() || text[i + 1] != '\n') {
        lf += '\n';
      }
    }
    std::istringstream plain(lf);
    std::istringstream source(text);
    boundedtext bounded(source.rdbuf(), 2048, 32);
    std::istream in(&bounded);
    const std::string got = readback(in);
    if (bounded.reached() == boundedtext::bound::none && got != readback(plain)) std::abort();
  }
  try {
    std::istringstream in(text);
    const std::vector<genotype> d = readgenotypes(in);
    if (d.empty()) std::abort();
    for (const genotype& g : d) {
      if (g.nloci() != d[0].nloci()) std::abort();
    }
    const std::vector<int> counts = nalleles(d);
    if (counts.size() != d[0].nloci()) std::abort();
  } catch (const std::domain_error&) {
  }
  try {
    std::istringstream in(text);
    const genotypefile f = readgenotypefile(in);
    if (f.individuals() == 0) std::abort();
    if (f.form != alleleform::numbers) {
      if (lettergenotypes(f).size() != f.individuals()) std::abort();
      return 0;
    }
    if (f.sizes.size() != f.individuals()) std::abort();
    std::vector<std::vector<long>> sizes;
    collectsizes(f, sizes);
    const allelenames names(sizes);
    const std::vector<genotype> d = numbergenotypes(f, names);
    for (std::size_t i = 0; i < d.size(); ++i) {
      for (int l = 0; l < f.nloci(); ++l) {
        for (int c = 0; c < 2; ++c) {
          const long s = f.sizes[i][2 * l + c];
          const int code = d[i](l, c);
          if (s == kMissingSize ? code != -1 : names.sizes(l)[code] != s) std::abort();
        }
      }
    }
  } catch (const std::domain_error&) {
  }
  return 0;
}
