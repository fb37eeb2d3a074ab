/*
 * Filters a source stream buffer chunk by chunk, making its line ends uniform and counting bytes
 * and lines against two bounds. underflow does the work whenever the reader has used up buffer_; a
 * bound met there looks like the end of the input, so the reader has to ask reached() to tell the
 * two apart.
 */
#include "data/boundedtext.h"

#include <algorithm>
#include <cstring>

boundedtext::boundedtext(std::streambuf* source, std::uintmax_t maxbytes, std::size_t maxlines)
    : source_(source), maxbytes_(maxbytes), maxlines_(maxlines) {
  setg(buffer_, buffer_, buffer_);
}

std::string boundedtext::boundmessage() const {
  if (reached_ == bound::bytes) {
    return "longer than " + std::to_string(maxbytes_) + " bytes (" +
           std::to_string(maxbytes_ >> 20) + " MiB), the most a data file may hold";
  }
  if (reached_ == bound::lines) {
    return "more than " + std::to_string(maxlines_) +
           " lines, the most a genotype file may hold (one individual a line)";
  }
  return "";
}

boundedtext::int_type boundedtext::underflow() {
  if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
  // The last characters handed on stay before the read position, so that they can be put back.
  const std::size_t keep =
      std::min<std::size_t>(kPutback, static_cast<std::size_t>(gptr() - eback()));
  std::memmove(buffer_, gptr() - keep, keep);
  char* out = buffer_ + keep;
  // A chunk can yield nothing, as when it holds just the line feed of a pair split between chunks;
  // reading on avoids a false end of input.
  while (out == buffer_ + keep && reached_ == bound::none) {
    const std::streamsize got = source_->sgetn(raw_, sizeof raw_);
    if (got <= 0) break;
    std::size_t n = static_cast<std::size_t>(got);
    if (bytes_ + n > maxbytes_) {
      n = static_cast<std::size_t>(maxbytes_ - bytes_);
      reached_ = bound::bytes;
    }
    bytes_ += n;
    for (std::size_t i = 0; i < n; ++i) {
      const char c = raw_[i];
      const bool cr = aftercr_;
      aftercr_ = c == '\r';
      if (c == '\n' && cr) continue;  // the line feed of a carriage return and line feed
      if (c == '\n' || c == '\r') {
        if (++lines_ > maxlines_) {
          reached_ = bound::lines;
          break;
        }
        *out++ = '\n';
        // Without a progress function the remainder is not computed, so every_ may stay zero; with
        // one it must not be.
        if (progress_ && lines_ % every_ == 0) progress_(lines_);
        continue;
      }
      *out++ = c;
    }
  }
  setg(buffer_, buffer_ + keep, out);
  if (gptr() == egptr()) return traits_type::eof();
  return traits_type::to_int_type(*gptr());
}
