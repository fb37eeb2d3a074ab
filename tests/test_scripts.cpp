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

// "id -u" answers $FAKE_UID; every other use of id is the real one's.
const char* kId = R"(#!/usr/bin/env bash
if [ "$1" = -u ]; then echo "${FAKE_UID:-1000}"; exit 0; fi
exec /usr/bin/id "$@"
)";

// Records its arguments in $SUDO_LOG; grants nothing unless $FAKE_SUDO is yes, and then runs the
// command after its options (and "env"'s settings) as itself.
const char* kSudo = R"(#!/usr/bin/env bash
echo "sudo $*" >> "$SUDO_LOG"
[ "${FAKE_SUDO:-no}" = yes ] || exit 1
while [ "${1#-}" != "$1" ]; do shift; done
[ "$1" = true ] && exit 0
exec "$@"
)";

// A copy of the project with scripts/test.sh and stand-ins for everything it runs; returns the
// project folder.
std::string standin_project(const testutil::TempDir& dir) {
  const std::string project = dir.file("project");
  fs::create_directories(project + "/scripts");
  fs::create_directories(project + "/build");
  fs::create_directories(dir.file("bin"));
  fs::copy_file(std::string(VARNOW_SOURCE_DIR) + "/scripts/test.sh", project + "/scripts/test.sh");
  testutil::writefile(project + "/scripts/deps.sh", "#!/usr/bin/env bash\nexit 0\n");
  testutil::writefile(project + "/scripts/fuzz.sh", "#!/usr/bin/env bash\necho fuzz smoke run\n");
  testutil::writefile(project + "/scripts/test-cluster.sh",
                      "#!/usr/bin/env bash\necho \"workflow on a cluster as $(id -u)\"\n");
  testutil::writefile(dir.file("bin/cmake"), kCmake);
  testutil::writefile(dir.file("bin/id"), kId);
  testutil::writefile(dir.file("bin/sudo"), kSudo);
  for (const char* file : {"bin/cmake", "bin/id", "bin/sudo", "project/scripts/deps.sh",
                           "project/scripts/fuzz.sh", "project/scripts/test-cluster.sh"})
    fs::permissions(dir.file(file), fs::perms::owner_all, fs::perm_options::add);
  return project;
}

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
    const std::string project = standin_project(dir);
    // What scripts/run-example.sh leaves behind.
    testutil::writefile(project + "/build/cache", "OFF\n");

    const std::string command = "CMAKE_LOG=" + testutil::shellquote(dir.file("cmake.log")) +
                                " SUDO_LOG=" + testutil::shellquote(dir.file("sudo.log")) +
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

// The cluster test needs root: as root the command runs it, as a user with sudo through sudo, and
// without either it says that it skips it and still passes; VARNOW_SKIP_CLUSTER=1 leaves it to the
// cluster script, which skips itself.
TEST(TestCommand, RunsTheClusterTestAsRootThroughSudoOrSkipsItSayingSo) {
  struct Case {
    const char* what;
    std::string environment;
    const char* said;  // on the output
    bool sudo;         // the cluster test went through sudo
  };
  const Case cases[] = {
      {"root", "FAKE_UID=0", "workflow on a cluster as 0", false},
      {"a user with sudo", "FAKE_UID=1000 FAKE_SUDO=yes",
       "running the cluster test as root through sudo", true},
      {"a user without sudo", "FAKE_UID=1000 FAKE_SUDO=no",
       "skipped the cluster test: it needs root or sudo", false},
      {"skipped by the variable", "FAKE_UID=1000 VARNOW_SKIP_CLUSTER=1", "workflow on a cluster",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testutil::TempDir dir;
    const std::string project = standin_project(dir);
    const std::string command = "CMAKE_LOG=" + testutil::shellquote(dir.file("cmake.log")) +
                                " SUDO_LOG=" + testutil::shellquote(dir.file("sudo.log")) +
                                " PATH=" + testutil::shellquote(dir.file("bin")) + ":\"$PATH\" " +
                                c.environment + " bash scripts/test.sh </dev/null";
    const testutil::RunResult r = testutil::run("/bin/sh", {"-c", command}, project);
    const std::string said = r.out + r.err;
    EXPECT_EQ(r.status, 0) << said;
    EXPECT_NE(said.find(c.said), std::string::npos) << said;
    EXPECT_NE(said.find("all tests passed"), std::string::npos) << said;
    const std::string sudo = testutil::readfile(dir.file("sudo.log"));
    EXPECT_EQ(sudo.find("scripts/test-cluster.sh") != std::string::npos, c.sudo) << sudo;
    if (c.sudo) {
      EXPECT_NE(said.find("workflow on a cluster"), std::string::npos) << said;
    }
  }
}
