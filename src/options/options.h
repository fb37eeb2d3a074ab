// Typed option registry: every run setting is a named option bound to a variable of the caller.
//
// The registry only converts text to the option's type and prints values; it knows nothing of
// what a setting means or which values are sensible. Options are filled from the command line and
// from an options file (readcommandline, readfromfile); every assignment is immediate, so the last
// source read wins.
#ifndef VARNOW_OPTIONS_OPTIONS_H
#define VARNOW_OPTIONS_OPTIONS_H

#include <map>
#include <ostream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

// The one error type of the option subsystem; what() returns the message unchanged.
class options_exception : public std::out_of_range {
 public:
  explicit options_exception(const std::string& message) : std::out_of_range(message) {}
};

// A value that an option cannot take. The message says what is wrong with the text; the registry,
// which knows the option's name and where the value came from, raises it again as an
// options_exception naming both.
class value_exception : public options_exception {
 public:
  using options_exception::options_exception;
};

// str without the characters of sepSet at either end.
std::string trimmed(const std::string& str, const char* sepSet);
// Appends every maximal run of str free of delimiter characters to tokens.
void Tokenise(const std::string& str, std::vector<std::string>& tokens,
              const std::string& delimiters);

// The blanks that may surround a value.
extern const char* const kValueBlanks;

// The conversions of opt<T>::read. The text, without blanks at either end, must be one value of
// the type: an int is an optional sign and decimal digits, or a decimal number that is exactly a
// whole number within the range of int (1e4 is 10000); a double is a finite decimal number; a
// string is the whole text (it may hold blanks, as a file name may).
// @throw value_exception for any other text, saying why (for a NaN or an infinite value, for a
//        whole number out of range, for a fraction where a whole number is wanted).
int convertint(const std::string& val);
double convertdouble(const std::string& val);
std::string convertstring(const std::string& val);
inline void convertvalue(const std::string& val, int& x) {
  x = convertint(val);
}
inline void convertvalue(const std::string& val, double& x) {
  x = convertdouble(val);
}
inline void convertvalue(const std::string& val, std::string& x) {
  x = convertstring(val);
}

// Abstract option. The operations are virtual in this order: destructor, print, printdesc,
// switchval, read.
class optBase {
 public:
  explicit optBase(const char* desc) : description(desc) {}
  virtual ~optBase() = default;
  // Writes before, the current value, after.
  virtual std::ostream& print(std::ostream& o, const char* before, const char* after) = 0;
  virtual std::ostream& printdesc(std::ostream& o);
  // The option was named without a value.
  virtual void switchval() = 0;
  // The option was given the text val.
  virtual void read(const std::string& val) = 0;

  std::string description;  // one-line description shown by the help text
  bool extra = false;       // listed apart in the help text and in the dump only when given
  bool given = false;       // named on the command line or in the options file
  bool listed = false;      // an extra listed in the dump although not given (options::listed)
  std::string note;         // written after the value in the dump, as a comment
  bool blankok = false;     // a blank value stands for the empty default (a file not given)
};

// A typed option for int, double or std::string. A text that converts wholly (convertint,
// convertdouble, convertstring) gives the value that formatted extraction gives; any other text
// raises a value_exception and leaves the variable as it was. A string option whose default is
// empty (blankok) reads a blank value as that default, as the registry dump writes it.
template <class T>
class opt : public optBase {
 public:
  opt(T* val, const char* desc) : optBase(desc), x(val) {}
  std::ostream& print(std::ostream& o, const char* before, const char* after) override {
    o << before << *x << after;
    return o;
  }
  void switchval() override {
    throw options_exception("trying to switch an option that expects a value");
  }
  void read(const std::string& val) override {
    T tmp{};  // a refused text never reaches *x
    if (!blankok || !trimmed(val, kValueBlanks).empty()) convertvalue(val, tmp);
    *x = tmp;
  }

  T* x;  // the caller's variable; never owned
};

// A boolean switch: off unless named on the command line or in the options file. Named alone it
// is switched on; given a value, that value is true or false, as the registry dump lists it.
class switchopt : public optBase {
 public:
  switchopt(bool* val, const char* desc) : optBase(desc), x(val) {}
  std::ostream& print(std::ostream& o, const char* before, const char* after) override;
  void switchval() override { *x = true; }
  void read(const std::string& val) override;

  bool* x;  // the caller's flag; never owned
};

// The registry. Named options are listed in ascending byte-wise order of their names; positional
// options have no name and are kept in registration order.
class options {
 public:
  options(const char* desc, const char* vers) : description(desc), version(vers) {}
  ~options();
  options(const options&) = delete;
  options& operator=(const options&) = delete;

  // Typed option (int or double); the default is written into *val.
  template <class T>
  void add(T* val, const char* text, const char* desc, const T& def) {
    file(text, new opt<T>(val, desc));
    *val = def;
  }
  void add(std::string* val, const char* text, const char* desc, const char* def);
  // Switch; *val becomes false.
  void add(bool* val, const char* text, const char* desc);
  // An option of a kind of the caller's own, which the registry owns from now on.
  void add(const char* text, optBase* option) { file(text, option); }
  // Positional option, described as "Positional Option <k>: desc".
  void add(std::string* val, const char* desc, const char* def);
  // Marks the named option as an extra: the help text lists the extras after the others, under
  // the heading `heading`, and the registry dump lists an extra only when it was given, so that
  // the dump of a run that gives none is the same as without them.
  void extra(const char* text, const char* heading);
  // Whether the named option was given on the command line or in the options file.
  bool given(const char* text) const;
  // The named extra is listed in the dump although not given: the run uses a value of it that
  // the log should show.
  void listed(const char* text);
  // The dump writes "  # comment" after the named option's value (a comment, so that the dump
  // still reads as an options file): what the value meant to the run, as "not used".
  void note(const char* text, const std::string& comment);

  // Reads the words of the command line (argv[0] is the program's name). A word whose text after
  // its first two characters is "help" or "version", anywhere on the line, wins: that text is
  // written to standard output, nothing else is read, and the result is false (the caller stops
  // there). Otherwise every word is applied in order and the result is true.
  // @throw options_exception for a word that cannot be applied.
  bool readcommandline(int argc, char** argv);
  // Reads the options file filename. A file that cannot be opened is reported on standard error
  // and otherwise ignored, unless mustexist is set (the user named it): then it is an error. A
  // folder in its place is always an error. A line ends at a line feed, a carriage return, or both
  // together. Every message names the file, the line and the option.
  // @throw options_exception for a line that cannot be applied, a line longer than
  //        kMaxOptionsLine characters, a file longer than kMaxOptionsFile characters, or a file
  //        in another encoding than plain text (a byte-order mark, a NUL byte).
  void readfromfile(const char* filename, bool mustexist = false);
  void printhelp(std::ostream& o);
  void printversion(std::ostream& o, const char* prefix, const char* progname) const;

  friend std::ostream& operator<<(std::ostream& o, const options& opt);

 private:
  void file(const char* text, optBase* option);
  optBase* lookup(const std::string& name, const std::string& notfound) const;

  std::map<std::string, optBase*> optmap;  // named options, by name
  std::vector<optBase*> posOpt;            // positional options, in registration order
  std::string description;                 // heading of the help text
  std::string version;                     // version text
  std::string extraheading;                // heading of the extras in the help text
};

std::ostream& operator<<(std::ostream& o, const options& opt);

// Bounds of an options file, which holds a few dozen short lines: anything longer is not one (a
// device such as /dev/zero would otherwise be read into memory without end).
const std::size_t kMaxOptionsLine = 65536;
const std::size_t kMaxOptionsFile = 1u << 20;

#endif
