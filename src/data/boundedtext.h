// A text input read through bounds and with its line ends made one: the genotype files, which may
// come from a pipe or a device (--d=<(...)) and so have no size to check before reading.
#ifndef VARNOW_DATA_BOUNDEDTEXT_H
#define VARNOW_DATA_BOUNDEDTEXT_H

#include <cstdint>
#include <functional>
#include <streambuf>
#include <string>
#include <utility>

// Most bytes a genotype or frequency file may hold: far beyond any sample the sampler can take,
// and a bound on the memory that a wrong file can fill.
const std::uintmax_t kMaxDataFile = 256u << 20;
// Most lines a genotype file may hold: ten times the largest samples the sampler has been set up
// with, and a bound on the memory of an input without end (a line of a few bytes is an
// individual of a few hundred bytes once read).
const std::size_t kMaxDataLines = 1000000;

// Reads the text of another stream buffer and hands it on with every line end as one line feed:
// a carriage return and a line feed, or a carriage return alone (old Mac files), become a line
// feed. The reading stops as at the end of the input, with reached() saying which, once more than
// maxbytes bytes have been read or more than maxlines lines handed on; a reader that then stops
// early is to report the bound instead of what it found (boundmessage).
class boundedtext : public std::streambuf {
 public:
  enum class bound { none, bytes, lines };

  boundedtext(std::streambuf* source, std::uintmax_t maxbytes, std::size_t maxlines);
  boundedtext(const boundedtext&) = delete;
  boundedtext& operator=(const boundedtext&) = delete;

  // progress(lines) is called each time another `every` lines have been handed on.
  void onprogress(std::function<void(std::size_t)> progress, std::size_t every) {
    progress_ = std::move(progress);
    every_ = every;
  }

  bound reached() const { return reached_; }
  // "longer than 268435456 bytes (256 MiB), ..." or "more than 1000000 lines, ..."; empty while
  // no bound was reached.
  std::string boundmessage() const;

 protected:
  int_type underflow() override;

 private:
  static constexpr std::size_t kPutback = 8;  // characters kept before the read position for unget

  std::streambuf* source_;
  std::uintmax_t maxbytes_, bytes_ = 0;
  std::size_t maxlines_, lines_ = 0;
  bool aftercr_ = false;  // the last byte read was a carriage return
  bound reached_ = bound::none;
  std::function<void(std::size_t)> progress_;
  std::size_t every_ = 0;
  char raw_[1 << 16];
  char buffer_[kPutback + sizeof raw_];
};

#endif
