#include "core/errors.h"

namespace {

// The compiler names the file as it was given, often a path of the machine that built it.
std::string fromsrc(const char* file) {
  const std::string path(file);
  const std::string::size_type at = path.rfind("src/");
  return at == std::string::npos ? path : path.substr(at);
}

}  // namespace

internal_error::internal_error(const std::string& what, const char* file, int line)
    : what_(what + " (" + fromsrc(file) + ":" + std::to_string(line) + ")") {}

std::string internalerrormessage(const internal_error& e) {
  return std::string("internal error: ") + e.what() + "; please report this\n";
}
