#include "options/options.h"

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <iostream>

namespace {

// The blanks that may surround a value.
const char* const kBlanks = " \t\r\n\v\f";

// Why t, which formatted extraction does not read wholly as a double, is no value: NaN, an
// infinity and a number too large for a double read as numbers elsewhere and are named as such.
std::string notanumber(const std::string& t, const char* expected) {
  errno = 0;
  char* end = nullptr;
  const double x = std::strtod(t.c_str(), &end);
  if (end != t.c_str() && *end == '\0') {
    if (std::isnan(x)) return "not a number (NaN); every setting takes a finite value";
    if (std::isinf(x)) {
      return errno == ERANGE ? "too large for a number"
                             : "infinite; every setting takes a finite value";
    }
  }
  return std::string("not ") + expected;
}

// t is neither empty nor blank, and one word.
std::string oneword(const std::string& val) {
  const std::string t = trimmed(val, kBlanks);
  if (t.empty()) throw value_exception("blank");
  if (t.find_first_of(kBlanks) != std::string::npos) {
    throw value_exception("more than one word; a value cannot hold a blank");
  }
  return t;
}

}  // namespace

int convertint(const std::string& val) {
  const std::string t = oneword(val);
  {
    std::istringstream is(t);
    int v;
    if (is >> v && is.eof()) return v;
  }
  // The same whole number in another decimal form, such as 1e4 or 20.0.
  std::istringstream is(t);
  double d;
  if (!(is >> d && is.eof())) {
    const std::string why = notanumber(t, "a whole number");
    if (why == "too large for a number") {
      throw value_exception("outside the range of whole numbers, " + std::to_string(INT_MIN) +
                            " to " + std::to_string(INT_MAX));
    }
    throw value_exception(why);
  }
  // A fraction too small for a double reads as 0, and is no whole number either.
  errno = 0;
  std::strtod(t.c_str(), nullptr);
  if (d != std::floor(d) || errno == ERANGE) throw value_exception("not a whole number");
  if (d < INT_MIN || d > INT_MAX) {
    throw value_exception("outside the range of whole numbers, " + std::to_string(INT_MIN) +
                          " to " + std::to_string(INT_MAX));
  }
  return static_cast<int>(d);
}

double convertdouble(const std::string& val) {
  const std::string t = oneword(val);
  std::istringstream is(t);
  double d;
  if (!(is >> d && is.eof())) throw value_exception(notanumber(t, "a number"));
  if (!std::isfinite(d)) throw value_exception(notanumber(t, "a finite number"));
  return d;
}

std::string convertstring(const std::string& val) {
  // A text is a value of its own: a file name or a prior may hold blanks ("my data.txt",
  // "gamma(2, 100)"), and only the blanks at either end are no part of it.
  const std::string t = trimmed(val, kBlanks);
  if (t.empty()) throw value_exception("blank");
  return t;
}

std::ostream& optBase::printdesc(std::ostream& o) {
  o << description;
  return o;
}

std::ostream& switchopt::print(std::ostream& o, const char* before, const char* after) {
  o << before << (*x ? "true" : "false") << after;
  return o;
}

void switchopt::read(const std::string&) {
  throw options_exception("trying to read an option that is just a switch\n");
}

options::~options() {
  for (auto& entry : optmap)
    delete entry.second;
  for (optBase* p : posOpt)
    delete p;
}

void options::file(const char* text, optBase* option) {
  auto found = optmap.find(text);
  if (found != optmap.end()) {
    // A second registration under the same name replaces the first.
    delete found->second;
    found->second = option;
  } else {
    optmap[text] = option;
  }
}

void options::add(std::string* val, const char* text, const char* desc, const char* def) {
  file(text, new opt<std::string>(val, desc));
  *val = def;
}

void options::add(bool* val, const char* text, const char* desc) {
  file(text, new switchopt(val, desc));
  *val = false;
}

void options::add(std::string* val, const char* desc, const char* def) {
  std::ostringstream text;
  text << "Positional Option " << posOpt.size() + 1 << ": " << desc;
  const std::string full = text.str();
  posOpt.push_back(new opt<std::string>(val, full.c_str()));
  *val = def;
}

void options::extra(const char* text, const char* heading) {
  lookup(text, std::string("option ") + text + " not found")->extra = true;
  extraheading = heading;
}

bool options::given(const char* text) const {
  return lookup(text, std::string("option ") + text + " not found")->given;
}

void options::listed(const char* text) {
  lookup(text, std::string("option ") + text + " not found")->listed = true;
}

void options::note(const char* text, const std::string& comment) {
  lookup(text, std::string("option ") + text + " not found")->note = comment;
}

optBase* options::lookup(const std::string& name, const std::string& notfound) const {
  auto found = optmap.find(name);
  if (found == optmap.end()) throw options_exception(notfound);
  return found->second;
}

namespace {

// Hands val to the option, naming the option (as where names it) and the text when the option
// cannot take it.
void give(optBase* option, const std::string& val, const std::string& where) {
  try {
    option->read(val);
  } catch (const value_exception& e) {
    throw options_exception(where + ": the value \"" + val + "\" is " + e.what());
  }
}

}  // namespace

bool options::readcommandline(int argc, char** argv) {
  // Help and version win over everything else on the line, so look for them first.
  for (int i = 1; i < argc; ++i) {
    const std::string word(argv[i]);
    if (word.size() < 2) continue;
    const std::string rest = word.substr(2);
    if (rest == "help") {
      printhelp(std::cout);
      std::cout.flush();
      return false;
    }
    if (rest == "version") {
      printversion(std::cout, "", argv[0]);
      std::cout.flush();
      return false;
    }
  }

  std::size_t cursor = 0;
  for (int j = 1; j < argc; ++j) {
    const std::string word(argv[j]);
    if (word.empty() || word[0] != '-') {
      if (cursor >= posOpt.size()) {
        throw options_exception("unexpected extra word " + word + " on the command line: only " +
                                std::to_string(posOpt.size()) +
                                " file name(s) can be given without an option name");
      }
      give(posOpt[cursor++], word, "the options file name");
      continue;
    }
    if (word.size() < 2 || word[1] != '-') {
      throw options_exception("Only using long style options\n" + word +
                              " not recognised, exiting");
    }
    std::vector<std::string> pieces;
    Tokenise(word.substr(2), pieces, "=");
    if (pieces.size() > 2) throw options_exception("expected only one '=' in options!\n");
    if (pieces.empty()) throw options_exception("option " + word + " has no name");
    optBase* option = lookup(pieces[0], "option --" + pieces[0] + " not found");
    if (pieces.size() == 1) {
      option->switchval();
    } else {
      give(option, pieces[1], "option --" + pieces[0]);
    }
    option->given = true;
  }
  return true;
}

void options::readfromfile(const char* filename, bool mustexist) {
  // A folder opens like a file and reads as an empty one.
  std::error_code ec;
  const bool folder = std::filesystem::is_directory(filename, ec);
  std::ifstream in;
  if (!folder) in.open(filename);
  if (folder || !in) {
    if (mustexist) {
      throw options_exception(folder ? std::string("the options file ") + filename +
                                           " is a folder, not a file"
                                     : std::string("cannot open the options file ") + filename +
                                           ": " + std::strerror(errno));
    }
    std::cerr << "Input file " << filename << " not found.  "
              << "Now trying command line options\n";
    return;
  }
  const char* blanks = " \t";
  std::streambuf* text = in.rdbuf();
  std::size_t total = 0;
  for (int lineno = 1;; ++lineno) {
    // The line up to its line feed, read within the bounds: a device without end, such as
    // /dev/zero, must not fill the memory.
    std::string line;
    int ch = 0;
    bool any = false;
    while ((ch = text->sbumpc()) != std::char_traits<char>::eof()) {
      any = true;
      if (++total > kMaxOptionsFile) {
        throw options_exception(std::string("the options file ") + filename + " is longer than " +
                                std::to_string(kMaxOptionsFile) +
                                " characters; an options file holds a few short lines");
      }
      if (ch == '\n') break;
      // A message naming what follows a NUL byte would end at it.
      if (ch == '\0') {
        throw options_exception("line " + std::to_string(lineno) + " of " + filename +
                                " holds a NUL byte; an options file is text");
      }
      // One character more than the bound, for the carriage return of a line end.
      if (line.size() > kMaxOptionsLine) break;
      line += static_cast<char>(ch);
    }
    if (!any) break;
    // A carriage return before the line feed belongs to the line end.
    if (ch == '\n' || ch == std::char_traits<char>::eof()) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
    }
    if (line.size() > kMaxOptionsLine) {
      throw options_exception("line " + std::to_string(lineno) + " of " + filename +
                              " is longer than " + std::to_string(kMaxOptionsLine) +
                              " characters; an options file holds short lines");
    }
    line = trimmed(line, blanks);
    if (line.empty() || line[0] == '#') continue;
    std::vector<std::string> uncommented;
    Tokenise(line, uncommented, "#");
    if (uncommented.empty()) continue;
    std::vector<std::string> pieces;
    Tokenise(uncommented[0], pieces, "=");
    if (pieces.size() > 2) throw options_exception("expected only one '=' per line!\n");
    const std::string name = pieces.empty() ? std::string() : trimmed(pieces[0], blanks);
    if (name.empty()) {
      throw options_exception("option on line " + std::to_string(lineno) + " of " + filename +
                              " has no name");
    }
    optBase* option = lookup(name, "option " + name + " not found");
    if (pieces.size() == 1) {
      option->switchval();
    } else {
      give(option, trimmed(pieces[1], blanks),
           "line " + std::to_string(lineno) + " of " + filename + ": option " + name);
    }
    option->given = true;
  }
}

void options::printhelp(std::ostream& o) {
  o << std::left;
  o << "Usage:\nfilename ";
  for (std::size_t i = 0; i < posOpt.size(); ++i)
    o << "<positionOption" << i + 1 << "> ";
  o << "<Other Options>\n\n" << description << "\n";
  for (std::size_t i = 0; i < posOpt.size(); ++i) {
    std::ostringstream text;
    text << " positionOption" << i + 1 << " ";
    posOpt[i]->print(text, "(", ")");
    o << std::setw(26) << text.str() << " ";
    posOpt[i]->printdesc(o);
    o << "\n";
  }
  o << std::setw(26) << "  --help"
    << " produce help message "
    << "\n";
  o << std::setw(26) << "  --version"
    << " version number"
    << "\n";
  bool extras = false;
  for (int pass = 0; pass < 2; ++pass) {
    if (pass == 1) {
      if (!extras) break;
      o << "\n" << extraheading << "\n";
    }
    for (auto& entry : optmap) {
      extras = extras || entry.second->extra;
      if (entry.second->extra != (pass == 1)) continue;
      std::ostringstream text;
      text << "  --" << entry.first << " ";
      entry.second->print(text, "(", ")");
      o << std::setw(26) << text.str() << " ";
      entry.second->printdesc(o);
      o << "\n";
    }
  }
}

void options::printversion(std::ostream& o, const char* prefix, const char* progname) const {
  // __DATE__ is "Mmm dd yyyy" with the day padded by a blank, __TIME__ is "hh:mm:ss".
  o << prefix << progname << " version " << version << "  (compiled on " << __DATE__ << " at "
    << __TIME__ << ")\n";
}

std::ostream& operator<<(std::ostream& o, const options& opt) {
  opt.printversion(o, "#", "");
  for (auto& entry : opt.optmap) {
    if (entry.second->extra && !entry.second->given && !entry.second->listed) continue;
    o << entry.first << " = ";
    entry.second->print(o, "", "");
    if (!entry.second->note.empty()) o << "  # " << entry.second->note;
    o << "\n";
  }
  return o;
}

std::string trimmed(const std::string& str, const char* sepSet) {
  const std::string::size_type first = str.find_first_not_of(sepSet);
  if (first == std::string::npos) return std::string();
  const std::string::size_type last = str.find_last_not_of(sepSet);
  return str.substr(first, last - first + 1);
}

void Tokenise(const std::string& str, std::vector<std::string>& tokens,
              const std::string& delimiters) {
  std::string::size_type start = str.find_first_not_of(delimiters);
  while (start != std::string::npos) {
    std::string::size_type end = str.find_first_of(delimiters, start);
    tokens.push_back(str.substr(start, end == std::string::npos ? end : end - start));
    start = end == std::string::npos ? end : str.find_first_not_of(delimiters, end);
  }
}
