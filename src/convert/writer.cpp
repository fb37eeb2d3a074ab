/*
 * Renders coded populations as the texts of a genotype file, an allele map and a summary, and puts
 * finished texts on disk. filestems turns population names into distinct file names, which
 * summarytext expects in the order of its populations. writeall takes pairs of name and content
 * and works in two passes: it writes each content to a temporary file in the output folder, then
 * renames them all to their final names. A guard object removes what was made if either pass
 * throws.
 */
#include "convert/writer.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iomanip>
#include <set>
#include <sstream>

#include "data/samplenames.h"

namespace convert {

namespace fs = std::filesystem;

std::string safefilename(const std::string& name) {
  std::string s;
  for (char c : name) {
    const bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                      c == '-' || c == '_' || c == '.';
    // A slash, or each byte of a non-ASCII letter, becomes an underscore, so the result stays
    // within one folder. Different names can turn out equal; filestems resolves that.
    s += keep ? c : '_';
  }
  if (s.empty()) return "_";
  // A leading dot would make a hidden file, and "." or ".." would name a folder.
  if (s[0] == '.') s[0] = '_';
  return s;
}

std::vector<std::string> filestems(const std::vector<CodedPopulation>& pops) {
  std::vector<std::string> names;
  for (const CodedPopulation& p : pops)
    names.push_back(p.name);
  return filestems(names);
}

std::vector<std::string> filestems(const std::vector<std::string>& names) {
  std::vector<std::string> stems;
  std::set<std::string> taken;
  for (const std::string& name : names) {
    const std::string base = safefilename(name);
    std::string stem = base;
    // Compared in lower case because some file systems ignore case. The names Lake, lake, Lake
    // give Lake, lake_2, Lake_3: the number is raised until the stem is free, and goes on the
    // original base each time.
    for (int k = 2; taken.count(lower(stem)) > 0; ++k)
      stem = base + "_" + std::to_string(k);
    taken.insert(lower(stem));
    stems.push_back(stem);
  }
  return stems;
}

std::string genotypetext(const CodedPopulation& pop, bool names) {
  // A comment may hold at most 1999 characters in the genotype file.
  constexpr size_t kMaxName = 200;
  std::string text;
  for (size_t i = 0; i < pop.codes.size(); ++i) {
    std::string line;
    if (pop.numeric) {
      for (const LocusGenotype& g : pop.sizes[i]) {
        if (!line.empty()) line += ' ';
        // One empty allele makes the whole genotype missing, so a half-known one is not written.
        line += g[0].empty() || g[1].empty() ? "?/?" : g[0] + "/" + g[1];
      }
    } else {
      // Letter codes are copied as they stand, so a missing genotype must already hold its
      // characters here.
      for (const std::array<char, 2>& c : pop.codes[i]) {
        if (!line.empty()) line += ' ';
        line += c[0];
        line += '/';
        line += c[1];
      }
    }
    if (names) line += "  # " + pop.individuals[i].substr(0, kMaxName);
    text += line + "\n";
  }
  // The locus names after the data, where the genotype reader ignores them.
  if (!names) return text;
  std::vector<std::string> loci;
  for (const LocusCode& lc : pop.loci)
    loci.push_back(lc.name.substr(0, kMaxName));
  return text + locusnamesline(loci);
}

std::string allelemaptext(const CodedPopulation& pop) {
  if (pop.numeric) {
    std::string text = "locus\tallele\tcount\n";
    for (const LocusCode& lc : pop.loci)
      for (const AlleleCode& ac : lc.alleles)
        text += lc.name + "\t" + ac.allele + "\t" + std::to_string(ac.count) + "\n";
    return text;
  }
  std::string text = "locus\tletter\tallele\tcount\n";
  for (const LocusCode& lc : pop.loci)
    for (const AlleleCode& ac : lc.alleles)
      text +=
          lc.name + "\t" + ac.letter + "\t" + ac.allele + "\t" + std::to_string(ac.count) + "\n";
  return text;
}

namespace {

std::string counted(size_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

}  // namespace

std::string summarytext(const Dataset& d, const std::vector<CodedPopulation>& pops,
                        const std::vector<std::string>& stems, const std::string& outdir) {
  std::ostringstream s;
  s << "read " << d.file << " (" << d.format
    << "): " << counted(d.pops.size(), "population", "populations") << ", "
    << counted(static_cast<size_t>(d.individuals()), "individual", "individuals") << ", "
    << counted(d.loci.size(), "locus", "loci") << "\n";
  const std::string dir = outdir.empty() || outdir.back() == '/' ? outdir : outdir + "/";
  for (size_t p = 0; p < pops.size(); ++p) {
    const CodedPopulation& cp = pops[p];
    const long n = cp.genotypes();
    s << "population " << cp.name << ": " << counted(cp.codes.size(), "individual", "individuals")
      << ", " << counted(cp.loci.size(), "locus", "loci") << ", " << cp.missing << " of " << n
      << " locus genotypes missing (" << std::fixed << std::setprecision(1)
      << (n > 0 ? 100.0 * cp.missing / static_cast<double>(n) : 0.0) << "%";
    s.unsetf(std::ios::fixed);
    if (cp.halfmissing > 0) s << "; " << cp.halfmissing << " had one allele known";
    s << ")\n  alleles per locus:";
    for (const LocusCode& lc : cp.loci)
      s << " " << lc.name << " " << lc.alleles.size();
    s << "\n";
    if (!cp.manyalleles.empty()) {
      s << "  locus " << cp.manyalleles << " has " << cp.manycount
        << " alleles, more than the 26 letters: alleles written as their sizes\n";
    } else if (cp.numeric) {
      s << "  alleles written as their sizes\n";
    }
    for (const LocusCode& lc : cp.loci) {
      if (lc.alleles.empty()) s << "  locus " << lc.name << ": missing in every individual\n";
      // Pooled alleles share the last letter in use: with letters at 26 it is 'A' + 25, Z.
      if (lc.pooled > 0)
        s << "  locus " << lc.name << ": " << lc.pooled << " rarest alleles (" << lc.pooledcopies
          << " copies) pooled as " << static_cast<char>('A' + lc.letters - 1) << "\n";
    }
    s << "  wrote " << dir << stems[p] << ".txt and " << dir << stems[p] << ".alleles.tsv\n";
  }
  return s.str();
}

namespace {

// Removes what a failed writeall made.
class Cleanup {
 public:
  explicit Cleanup(const fs::path& dir, bool madedir) : dir_(dir), madedir_(madedir) {}
  // May run while an exception is on its way, so the removals take an error_code and do not throw.
  // A temporary already renamed is gone, which remove does not treat as an error. The files go
  // first, as a folder must be empty to be removed.
  ~Cleanup() {
    if (done_) return;
    std::error_code ec;
    for (const fs::path& p : paths_)
      fs::remove(p, ec);
    if (madedir_) fs::remove(dir_, ec);  // only when empty
  }
  void add(const fs::path& p) { paths_.push_back(p); }
  void done() { done_ = true; }

 private:
  fs::path dir_;
  bool madedir_;
  bool done_ = false;
  std::vector<fs::path> paths_;
};

std::string errnotext() {
  return std::strerror(errno);
}

}  // namespace

void writeall(const std::string& outdir,
              const std::vector<std::pair<std::string, std::string>>& files) {
  const fs::path dir(outdir.empty() ? "." : outdir);
  std::error_code ec;
  bool madedir = false;
  if (!fs::is_directory(dir, ec)) {
    // True only when this call made the folder, so that the guard leaves alone one that was there
    // before.
    madedir = fs::create_directories(dir, ec);
    if (ec || !fs::is_directory(dir))
      throw InputError(dir.string() + ": cannot make the output folder" +
                       (ec ? ": " + ec.message() : std::string()));
  }
  Cleanup cleanup(dir, madedir);
  std::vector<fs::path> temps;
  for (const auto& f : files) {
    // Lies in the target folder so that the later rename stays on one file system, where it
    // replaces the target in one step.
    std::string pattern = (dir / ".varnow-convert-XXXXXX").string();
    // mkstemp writes the chosen name over the X characters, so it needs a writable,
    // null-terminated buffer.
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    const int fd = mkstemp(buf.data());
    if (fd < 0) throw InputError("cannot write " + (dir / f.first).string() + ": " + errnotext());
    temps.emplace_back(buf.data());
    cleanup.add(temps.back());
    const char* p = f.second.data();
    size_t left = f.second.size();
    while (left > 0) {
      // write may take fewer bytes than asked, so the loop moves on by w; an interrupted call is
      // repeated.
      const ssize_t w = ::write(fd, p, left);
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) {
        // Saved before close, which can change errno.
        const std::string why = errnotext();
        ::close(fd);
        throw InputError("cannot write " + (dir / f.first).string() + ": " + why);
      }
      p += w;
      left -= static_cast<size_t>(w);
    }
    // Some file systems report a failed write only at close.
    if (::close(fd) != 0)
      throw InputError("cannot write " + (dir / f.first).string() + ": " + errnotext());
    // mkstemp makes the file private; give it the permissions of an ordinary new file.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    // With a umask of 022 this gives 0644.
    fs::permissions(temps.back(), static_cast<fs::perms>(0666 & ~mask), ec);
  }
  // Starts once all contents are written, so a full disk is met before a target is touched.
  for (size_t i = 0; i < files.size(); ++i) {
    const fs::path target = dir / files[i].first;
    if (std::rename(temps[i].c_str(), target.c_str()) != 0)
      throw InputError("cannot write " + target.string() + ": " + errnotext());
    // The guard now knows the final name too, so a later failed rename removes this file as well.
    cleanup.add(target);
  }
  cleanup.done();
}

}  // namespace convert
