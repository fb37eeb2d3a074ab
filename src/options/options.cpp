#include "options/options.h"

#include <fstream>
#include <iomanip>
#include <iostream>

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

optBase* options::lookup(const std::string& name, const std::string& notfound) const {
  auto found = optmap.find(name);
  if (found == optmap.end()) throw options_exception(notfound);
  return found->second;
}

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
      posOpt[cursor++]->read(word);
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
      option->read(pieces[1]);
    }
    option->given = true;
  }
  return true;
}

void options::readfromfile(const char* filename) {
  std::ifstream in(filename);
  if (!in) {
    std::cerr << "Input file " << filename << " not found.  "
              << "Now trying command line options\n";
    return;
  }
  const char* blanks = " \t";
  std::string line;
  int lineno = 0;
  while (std::getline(in, line)) {
    ++lineno;
    // A carriage return before the line feed belongs to the line end.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // A message naming what follows a NUL byte would end at it.
    if (line.find('\0') != std::string::npos) {
      throw options_exception("line " + std::to_string(lineno) + " of " + filename +
                              " holds a NUL byte; an options file is text");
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
      option->read(trimmed(pieces[1], blanks));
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
    if (entry.second->extra && !entry.second->given) continue;
    o << entry.first << " = ";
    entry.second->print(o, "", "");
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
