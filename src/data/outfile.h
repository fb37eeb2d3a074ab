// Output files of the programs: every write checked, and the check that an output is none of the
// inputs, made before anything is opened for writing.
//
// A write that fails (a full disk, a quota, a device such as /dev/full) raises write_error, whose
// message is "cannot write <file>: <reason>"; the programs report it as "error: " and that
// message and end with status 1, so a run that lost output never reports success.
#ifndef VARNOW_DATA_OUTFILE_H
#define VARNOW_DATA_OUTFILE_H

#include <sys/types.h>

#include <stdexcept>
#include <string>
#include <vector>

// "cannot write <file>: <reason>", the reason from the system's error number.
class write_error : public std::runtime_error {
 public:
  write_error(const std::string& file, int errnum);
  // The system's error number of the failed write.
  int errnum() const { return errnum_; }

 private:
  int errnum_;
};

// A file a program reads or writes, with what it is to the program: {"the genotype file",
// "data.txt"}.
struct namedfile {
  std::string what;
  std::string name;
};

// Whether writing the file named output would write over the input. When both exist they are
// compared by device and inode (so links and other spellings of one path are caught), and only a
// regular file counts: a device such as /dev/null or /dev/full loses nothing when it is read and
// written. When the input does not exist the two names are compared as paths, so that an output
// made first is not then read as the input.
bool samefile(const std::string& output, const std::string& input);

// The first output that would write over an input, as the message "the samples file data.txt is
// the genotype file ./data.txt: writing it would destroy the input", or empty when there is none.
// An input with an empty name is no file.
std::string overwritesinput(const std::vector<namedfile>& outputs,
                            const std::vector<namedfile>& inputs);

// Whether a stem or prefix of output file names names a folder instead, whatever is on the disk:
// it is empty, ends in '/', or its last part is "." or "..". The files made from it would be
// hidden files in that folder (".log"), and its samples file the folder itself.
bool namesfolder(const std::string& stem);

// Flushes standard output.
// @throw write_error naming "standard output" when it cannot be written.
void flushstdout();

// An output file written through its descriptor, with no buffer of its own: each write() reaches
// the system at once and whole, so a process stopped between writes leaves whole writes only. A
// write that fails is cut back off the file (where the file can be cut: not a device), so no part
// of a line stays behind, and raises write_error.
class outfile {
 public:
  outfile() = default;
  ~outfile();
  outfile(const outfile&) = delete;
  outfile& operator=(const outfile&) = delete;

  // Opens name for writing, creating it when missing; emptied unless keep is set (keep: lock it
  // first, then empty it). False when it cannot be opened, with errno saying why.
  bool open(const std::string& name, bool keep = false);
  bool is_open() const { return fd_ >= 0; }
  const std::string& name() const { return name_; }

  // Takes an exclusive lock on the file (flock) without waiting; held until the file is closed
  // or the process ends. False when another process holds it; true also where the file system
  // has no locks, the file then unlocked.
  bool trylock();

  // Empties the file.
  // @throw write_error
  void empty();

  // Writes all of text after what was written before.
  // @throw write_error, the file cut back to its length before the call.
  void write(const std::string& text);

  // Bytes written since the file was emptied.
  off_t length() const { return length_; }

  // Cuts the file back to length bytes (a length it had before), where the file can be cut.
  void cutback(off_t length) noexcept;

  // Closes the file; the system may report a delayed write error here.
  // @throw write_error
  void close();

 private:
  int fd_ = -1;
  std::string name_;
  off_t length_ = 0;
};

#endif
