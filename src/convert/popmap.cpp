/*
 * Reads a table of samples and their populations into a list in file order, and stops with an
 * error at the first line that does not hold two nonempty fields or that repeats a sample.
 */
#include "convert/popmap.h"

#include <map>

#include "convert/formats.h"

namespace convert {

std::vector<PopMapEntry> readpopmap(const std::string& file) {
  std::vector<PopMapEntry> entries;
  std::map<std::string, int> seen;  // sample -> its line
  for (const Line& line : splitlines(readtext(file), file, true)) {
    const std::string text = trim(line.text);
    if (text.empty() || text[0] == '#') continue;
    const bool tabs = text.find('\t') != std::string::npos;
    const std::vector<std::string> f = tabs ? tabfields(text) : words(text);
    if (f.size() != 2 || f[0].empty() || f[1].empty())
      throw InputError(file, line.number, 0,
                       "expected two " + std::string(tabs ? "tab-separated " : "") +
                           "columns, the sample and its population, but the line holds " +
                           std::to_string(f.size()) + (f.size() == 1 ? " field" : " fields") +
                           (tabs && f.size() == 2 ? " of which one is empty" : ""));
    const auto [at, fresh] = seen.emplace(f[0], line.number);
    if (!fresh)
      throw InputError(
          file, line.number, 1,
          "the sample " + f[0] + " is listed already on line " + std::to_string(at->second));
    entries.push_back({f[0], f[1], line.number});
  }
  return entries;
}

}  // namespace convert
