// Arbitrary bytes as an options file: reading either sets options or raises the registry's
// error; nothing else escapes. A text read has no blank at either end, and a number is finite.
#include <unistd.h>

#include <cctype>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "options/options.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string path = "/tmp/varnow-fuzz-options-" + std::to_string(getpid());
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  options opts("fuzz", "0");
  int seed;
  double tune;
  std::string stem;
  bool flag;
  opts.add(&seed, "seed", "an int", 1);
  opts.add(&tune, "tune", "a double", 0.5);
  opts.add(&stem, "stem", "a string", "res");
  opts.add(&flag, "varf", "a switch");
  try {
    opts.readfromfile(path.c_str());
  } catch (const options_exception&) {
  }
  if (!stem.empty() && (std::isspace(static_cast<unsigned char>(stem.front())) ||
                        std::isspace(static_cast<unsigned char>(stem.back())))) {
    std::abort();
  }
  if (!std::isfinite(tune)) std::abort();
  return 0;
}
