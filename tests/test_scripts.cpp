// The test command, scripts/test.sh, run in a copy of the project (its other scripts stand-ins
// that do nothing) where a stand-in for cmake writes each build folder's list of tests as its
// settings ask (given on the command line, else kept from the folder's earlier configuration, as
// CMake's cache keeps them) and the real ctest runs them. After scripts/run-example.sh has
// configured build/ without the tests, the command must still build and run the whole suite, and
// it must fail when a pass runs no test.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/testutil.h"

namespace fs = std::filesystem;

namespace {

// Records its arguments in $CMAKE_LOG. Configuring (-B DIR) writes DIR/CTestTestfile.cmake: two
// tests, one labelled slow (none labelled slow with $NO_SLOW), when the tests are switched on;
// none when they are off or DIR is $NO_TESTS_IN.
const char* kCmake = R"(#!/usr/bin/env bash
echo "$*" >> "$CMAKE_LOG"
[ "$1" = "--build" ] && exit 0
dir="" tests="" prev=""
for a in "$@"; do
  [ "$prev" = "-B" ] && dir=$a
  case $a in -DVARNOW_TESTS=*) tests=${a#-DVARNOW_TESTS=} ;; esac
  prev=$a
done
mkdir -p "$dir"
[ -n "$tests" ] || tests=$(cat "$dir/cache" 2>/dev/null || echo ON)
echo "$tests" > "$dir/cache"
if [ "$tests" = ON ] && [ "$dir" != "${NO_TESTS_IN:-}" ]; then
  label=slow
  [ -n "${NO_SLOW:-}" ] && label=quick
  printf 'add_test(quick true)\nadd_test(long true)\nset_tests_properties(long PROPERTIES LABELS %s)\n' "$label" > "$dir/CTestTestfile.cmake"
else
  : > "$dir/CTestTestfile.cmake"
fi
)";

}  // namespace

TEST(TestCommand, RunsTheWholeSuiteAfterTheExampleAndFailsOnAPassWithoutTests) {
  struct Case {
    const char* what;
    std::string environment;
    bool passes;
  };
  const Case cases[] = {
      {"build/ configured without the tests by the example", "", true},
      {"a pass without tests", "NO_TESTS_IN=build-asan", false},
      {"an optimised pass without its slow tests", "NO_SLOW=1", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testutil::TempDir dir;
    const std::string project = dir.file("project");
    fs::create_directories(project + "/scripts");
    fs::create_directories(project + "/build");
    fs::create_directories(dir.file("bin"));
    fs::copy_file(std::string(VARNOW_SOURCE_DIR) + "/scripts/test.sh",
                  project + "/scripts/test.sh");
    testutil::writefile(project + "/scripts/deps.sh", "#!/usr/bin/env bash\nexit 0\n");
    testutil::writefile(project + "/scripts/fuzz.sh", "#!/usr/bin/env bash\necho fuzz smoke run\n");
    testutil::writefile(project + "/scripts/test-cluster.sh",
                        "#!/usr/bin/env bash\necho workflow on a cluster\n");
    testutil::writefile(dir.file("bin/cmake"), kCmake);
    for (const char* file : {"bin/cmake", "project/scripts/deps.sh", "project/scripts/fuzz.sh",
                             "project/scripts/test-cluster.sh"})
      fs::permissions(dir.file(file), fs::perms::owner_all, fs::perm_options::add);
    // What scripts/run-example.sh leaves behind.
    testutil::writefile(project + "/build/cache", "OFF\n");

    const std::string command = "CMAKE_LOG=" + testutil::shellquote(dir.file("cmake.log")) +
                                " PATH=" + testutil::shellquote(dir.file("bin")) + ":\"$PATH\" " +
                                c.environment + " bash scripts/test.sh";
    const testutil::RunResult r = testutil::run("/bin/sh", {"-c", command}, project);
    const std::string said = r.out + r.err;
    if (c.passes) {
      EXPECT_EQ(r.status, 0) << said;
      EXPECT_NE(said.find("all tests passed"), std::string::npos) << said;
      // Both passes ran tests: the optimised one all of them, the sanitizer one the quick one.
      EXPECT_NE(said.find("0 tests failed out of 2"), std::string::npos) << said;
      EXPECT_NE(said.find("0 tests failed out of 1"), std::string::npos) << said;
      const std::string log = testutil::readfile(dir.file("cmake.log"));
      EXPECT_NE(log.find("-B build -DCMAKE_BUILD_TYPE=Release -DVARNOW_SANITIZE=OFF "
                         "-DVARNOW_TESTS=ON"),
                std::string::npos)
          << log;
    } else {
      EXPECT_NE(r.status, 0) << said;
      EXPECT_EQ(said.find("all tests passed"), std::string::npos) << said;
    }
  }
}
