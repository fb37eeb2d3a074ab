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

const char* const kValueBlanks = " \t\r\n\v\f";

namespace {

const char* const kBlanks = kValueBlanks;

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

void switchopt::read(const std::string& val) {
  // The registry dump lists a switch as true or false; both read back.
  const std::string t = trimmed(val, kBlanks);
  if (t == "true") {
    *x = true;
  } else if (t == "false") {
    *x = false;
  } else {
    throw value_exception(
        "not true or false: a switch is named alone to switch it on, or given true or false");
  }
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
  auto* option = new opt<std::string>(val, desc);
  option->blankok = *def == '\0';
  file(text, option);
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

// The option was named without a value: a switch is switched on, any other option refuses,
// naming itself (as where names it) and how to give it a value (as example shows).
void switchon(optBase* option, const std::string& where, const std::string& example) {
  try {
    option->switchval();
  } catch (const options_exception& e) {
    throw options_exception(where + ": " + e.what() + " (write " + example + ")");
  }
}

// One setting, "name", "name=value" or "name=" (a blank value), cut at '=' characters as
// Tokenise cuts it: a run of '=' is one cut and '=' at either end makes no piece.
struct settingtext {
  enum class kind { named, valued, noname, manyvalues } form;
  std::string name, value;
};

settingtext splitsetting(const std::string& text) {
  std::vector<std::string> pieces;
  Tokenise(text, pieces, "=");
  settingtext st{settingtext::kind::named, "", ""};
  if (pieces.size() > 2) {
    st.form = settingtext::kind::manyvalues;
    st.name = pieces[0];
  } else if (pieces.empty()) {
    st.form = settingtext::kind::noname;
  } else if (pieces.size() == 2) {
    st = {settingtext::kind::valued, pieces[0], pieces[1]};
  } else if (text.find('=') == std::string::npos) {
    st.name = pieces[0];
  } else if (trimmed(text, " \t").front() == '=') {
    // "= 5": a value without a name.
    st.form = settingtext::kind::noname;
    st.value = pieces[0];
  } else {
    st = {settingtext::kind::valued, pieces[0], ""};
  }
  return st;
}

// How a line written as on the command line ("--d data.txt", "--seed=5") reads in an options
// file ("d = data.txt", "seed = 5").
std::string asfileline(const std::string& line) {
  // Without a name the form is shown with one.
  const std::size_t name = line.find_first_not_of('-');
  if (name == std::string::npos) return "seed = 5";
  std::string t = line.substr(name);
  const std::size_t cut = t.find_first_of("= \t");
  if (cut == std::string::npos) return t;
  if (cut == 0) return "seed = 5";
  const std::string value = trimmed(t.substr(cut), "= \t");
  return t.substr(0, cut) + (value.empty() ? "" : " = " + value);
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
    const settingtext st = splitsetting(word.substr(2));
    if (st.form == settingtext::kind::manyvalues) {
      throw options_exception("option --" + st.name + ": expected only one '=' in options!\n");
    }
    if (st.form == settingtext::kind::noname)
      throw options_exception("option " + word + " has no name");
    optBase* option = lookup(st.name, "option --" + st.name + " not found");
    if (st.form == settingtext::kind::named) {
      switchon(option, "option --" + st.name, "--" + st.name + "=VALUE");
    } else {
      give(option, st.value, "option --" + st.name);
    }
    option->given = true;
  }
  return true;
}

namespace {

// Text in another encoding than plain text would read as option names that are not found: a file
// whose first byte begins a byte-order mark is refused, naming what it is.
void refuseencoding(std::streambuf* text, const char* filename) {
  const int first = text->sgetc();
  const char* what = nullptr;
  if (first == 0xEF) {
    what = "begins with a UTF-8 byte-order mark";
  } else if (first == 0xFF || first == 0xFE) {
    what = "begins with a UTF-16 byte-order mark: it is UTF-16 text";
  }
  if (what != nullptr) {
    throw options_exception(std::string("the options file ") + filename + " " + what +
                            "; save it as plain text (ASCII or UTF-8 without a byte-order mark)");
  }
}

// One line of an options file applied to the registry (lookup finds an option by name); where
// is "line N of FILE".
template <class Lookup>
void applyline(const std::string& text, const std::string& where, Lookup lookup) {
  const char* blanks = " \t";
  const std::string line = trimmed(text, blanks);
  if (line.empty() || line[0] == '#') return;
  std::vector<std::string> uncommented;
  Tokenise(line, uncommented, "#");
  if (uncommented.empty()) return;
  const std::string setting = trimmed(uncommented[0], blanks);
  if (setting[0] == '-') {
    throw options_exception(where + ": \"" + setting +
                            "\" is written as on the command line; an options file has one "
                            "name = value per line, as " +
                            asfileline(setting));
  }
  const settingtext st = splitsetting(setting);
  const std::string name = trimmed(st.name, blanks);
  if (st.form == settingtext::kind::manyvalues) {
    throw options_exception(where + ": option " + name +
                            ": expected only one '=' per line! (a value cannot hold '=')");
  }
  if (st.form == settingtext::kind::noname || name.empty()) {
    throw options_exception(where + ": the option has no name (\"" + setting +
                            "\"; a line is name = value, as seed = 5)");
  }
  optBase* option = lookup(name, where + ": option " + name + " not found (--help lists them)");
  if (st.form == settingtext::kind::named) {
    switchon(option, where + ": option " + name, name + " = VALUE");
  } else {
    give(option, trimmed(st.value, blanks), where + ": option " + name);
  }
  option->given = true;
}

}  // namespace

void options::readfromfile(const char* filename, bool mustexist) {
  // A folder opens like a file and reads as an empty one: it is never an options file, not even
  // in the place of the default one.
  std::error_code ec;
  if (std::filesystem::is_directory(filename, ec)) {
    throw options_exception(std::string("the options file ") + filename +
                            " is a folder, not a file");
  }
  std::ifstream in(filename);
  if (!in) {
    if (mustexist) {
      throw options_exception(std::string("cannot open the options file ") + filename + ": " +
                              std::strerror(errno));
    }
    std::cerr << "Input file " << filename << " not found.  "
              << "Now trying command line options\n";
    return;
  }
  std::streambuf* text = in.rdbuf();
  refuseencoding(text, filename);
  const int eof = std::char_traits<char>::eof();
  std::size_t total = 0;
  const auto count = [&] {
    if (++total > kMaxOptionsFile) {
      throw options_exception(std::string("the options file ") + filename + " is longer than " +
                              std::to_string(kMaxOptionsFile) +
                              " characters; an options file holds a few short lines");
    }
  };
  for (int lineno = 1;; ++lineno) {
    // The line up to its end (a line feed, a carriage return or both), read within the bounds: a
    // device without end, such as /dev/zero, must not fill the memory.
    const std::string where = "line " + std::to_string(lineno) + " of " + filename;
    std::string line;
    int ch = 0;
    bool any = false;
    while ((ch = text->sbumpc()) != eof) {
      any = true;
      count();
      if (ch == '\n') break;
      if (ch == '\r') {
        if (text->sgetc() == '\n') {
          text->sbumpc();
          count();
        }
        break;
      }
      // A message naming what follows a NUL byte would end at it.
      if (ch == '\0') {
        throw options_exception(where + " holds a NUL byte; an options file is text");
      }
      if (line.size() == kMaxOptionsLine) {
        throw options_exception(where + " is longer than " + std::to_string(kMaxOptionsLine) +
                                " characters; an options file holds short lines");
      }
      line += static_cast<char>(ch);
    }
    if (!any) break;
    applyline(line, where, [this](const std::string& name, const std::string& notfound) {
      return lookup(name, notfound);
    });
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
