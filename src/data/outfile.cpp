#include "data/outfile.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>

namespace fs = std::filesystem;

write_error::write_error(const std::string& file, int errnum)
    : std::runtime_error("cannot write " + file + ": " + std::strerror(errnum != 0 ? errnum : EIO)),
      errnum_(errnum != 0 ? errnum : EIO) {}

namespace {

// The path with "." and ".." and linked folders resolved as far as it exists.
fs::path resolved(const std::string& name) {
  std::error_code ec;
  fs::path p = fs::weakly_canonical(fs::absolute(name, ec), ec);
  if (ec) p = fs::absolute(name, ec).lexically_normal();
  return p;
}

}  // namespace

bool samefile(const std::string& output, const std::string& input) {
  if (output.empty() || input.empty()) return false;
  struct stat in {};
  if (::stat(input.c_str(), &in) != 0) return resolved(output) == resolved(input);
  struct stat out {};
  if (::stat(output.c_str(), &out) != 0) return false;
  return S_ISREG(in.st_mode) && in.st_dev == out.st_dev && in.st_ino == out.st_ino;
}

std::string overwritesinput(const std::vector<namedfile>& outputs,
                            const std::vector<namedfile>& inputs) {
  for (const namedfile& out : outputs) {
    for (const namedfile& in : inputs) {
      if (samefile(out.name, in.name)) {
        return out.what + " " + out.name + " is " + in.what + " " + in.name +
               ": writing it would destroy the input";
      }
    }
  }
  return "";
}

void flushstdout() {
  // A stream that failed before has left the reason of its failed write in errno.
  if (std::cout) {
    errno = 0;
    std::cout.flush();
  }
  if (!std::cout || std::fflush(stdout) != 0 || std::ferror(stdout)) {
    throw write_error("standard output", errno);
  }
}

outfile::~outfile() {
  if (fd_ >= 0) ::close(fd_);
}

bool outfile::open(const std::string& name, bool keep) {
  if (fd_ >= 0) ::close(fd_);
  name_ = name;
  length_ = 0;
  fd_ = ::open(name.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | (keep ? 0 : O_TRUNC), 0666);
  return fd_ >= 0;
}

bool outfile::trylock() {
  while (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK) return false;
    // A file system without locks (some network file systems): the file goes unlocked.
    if (errno != EINTR) return true;
  }
  return true;
}

void outfile::empty() {
  struct stat st {};
  // A device such as /dev/null cannot be cut, and needs not be.
  if (::fstat(fd_, &st) == 0 && S_ISREG(st.st_mode) && ::ftruncate(fd_, 0) != 0) {
    throw write_error(name_, errno);
  }
  ::lseek(fd_, 0, SEEK_SET);
  length_ = 0;
}

void outfile::write(const std::string& text) {
  const off_t before = length_;
  const char* p = text.data();
  std::size_t left = text.size();
  while (left > 0) {
    const ssize_t w = ::write(fd_, p, left);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) {
      // A write that makes no progress and gives no reason: the device is full.
      const int why = w < 0 ? errno : ENOSPC;
      cutback(before);
      throw write_error(name_, why);
    }
    p += w;
    left -= static_cast<std::size_t>(w);
    length_ += w;
  }
}

void outfile::cutback(off_t length) noexcept {
  if (fd_ < 0) return;
  struct stat st {};
  if (::fstat(fd_, &st) == 0 && S_ISREG(st.st_mode) && ::ftruncate(fd_, length) == 0) {
    ::lseek(fd_, length, SEEK_SET);
  }
  length_ = length;
}

void outfile::close() {
  if (fd_ < 0) return;
  const int fd = fd_;
  fd_ = -1;
  if (::close(fd) != 0 && errno != EINTR) throw write_error(name_, errno);
}

bool namesfolder(const std::string& stem) {
  if (stem.empty() || stem.back() == '/') return true;
  const std::string last = stem.substr(stem.rfind('/') + 1);
  return last == "." || last == "..";
}
