// varnow-summary: posterior summaries, convergence diagnostics, sharing tables and a picture of
// one or more varnow runs. See --help.
#include <iostream>
#include <string>
#include <vector>

#include "summary/summaryapp.h"

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  return varnow::summary::summary_main(args, std::cout, std::cerr);
}
