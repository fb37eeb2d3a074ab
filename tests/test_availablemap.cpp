// Numbering of the attachment positions of a new lineage and the positions' descriptions.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "core/errors.h"
#include "forest/availableMap.h"
#include "forest/mpforest.h"
#include "forest/snode.h"

namespace {

// Every position in order, listed straight from the numbering: the new trees with their T-bit
// histories, then for each time g = 1 ... T each node of that time with each g-bit history.
std::vector<availInfo> enumerate(const std::vector<int>& sizes) {
  const int T = static_cast<int>(sizes.size());
  std::vector<availInfo> all;
  for (unsigned long h = 0; h < (1ul << T); ++h)
    all.emplace_back(T, -1, SelfingHistory(h));
  for (int g = 1; g <= T; ++g) {
    for (int w = 0; w < sizes[g - 1]; ++w) {
      for (unsigned long h = 0; h < (1ul << g); ++h)
        all.emplace_back(g, w, SelfingHistory(h));
    }
  }
  return all;
}

std::string show(const availInfo& a) {
  std::ostringstream o;
  o << "(" << a.generation() << ", " << a.which() << ", " << a.SelfHist().to_ulong() << ")";
  return o.str();
}

}  // namespace

TEST(AvailableMapWorked, GetAndPos) {
  struct Case {
    std::vector<int> sizes;  // nodes at times 1 ... T
    int pos;
    availInfo want;
  } cases[] = {
      {{0, 0, 0}, 5, availInfo(3, -1, 5)},  // empty forest: every position founds a tree
      {{3, 1}, 7, availInfo(1, 1, 1)},     {{3, 1}, 12, availInfo(2, 0, 2)},
      {{3, 1}, 3, availInfo(2, -1, 3)},    {{3, 1}, 13, availInfo(2, 0, 3)},  // the last position
      {{3, 1}, 4, availInfo(1, 0, 0)},                                        // the first join
      {{2, 0, 1}, 12, availInfo(3, 0, 0)},  // time 2 has no nodes and no block
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "position " << c.pos);
    const availableMap m(c.sizes);
    const availInfo a = m.at(c.pos);
    EXPECT_EQ(show(a), show(c.want));
    EXPECT_EQ(m.pos(a), c.pos);
  }
  // A new tree's position is its history; the generation is not read.
  EXPECT_EQ(availableMap(std::vector<int>{3, 1}).pos(availInfo(0, -1, 2)), 2);
  EXPECT_EQ(availableMap(std::vector<int>{0, 0, 0}).length(), 8);
  EXPECT_EQ(availableMap(std::vector<int>{3, 1}).length(), 14);
}

TEST(AvailableMapWorked, FromAnEmptyForest) {
  const mpforest f(3);
  const availableMap m(f);
  EXPECT_EQ(m.length(), 8);
  EXPECT_EQ(show(m.at(5)), show(availInfo(3, -1, 5)));
}

// A position that does not fit the map was recorded on another forest: a fault of the code. Each
// case lies just outside the map in one of the position's parts.
TEST(AvailableMap, PosOutsideTheMapIsAnInternalError) {
  struct Case {
    std::vector<int> sizes;
    availInfo a;
  } cases[] = {
      {{4}, availInfo(1, 4, 0)},         // node past the last at its time
      {{4}, availInfo(1, 5, 1)},         // beyond the map's end
      {{1, 1, 1}, availInfo(3, 1, 5)},   // node past the last at the last time
      {{1, 1, 1}, availInfo(2, 0, 4)},   // history longer than its generation
      {{1, 1, 1}, availInfo(3, -1, 8)},  // new tree with more than T history bits
      {{1, 1, 1}, availInfo(0, 0, 0)},   // no generation
      {{1, 1, 1}, availInfo(4, 0, 0)},   // generation beyond T
      {{0, 2}, availInfo(1, 0, 0)},      // a time without nodes
  };
  for (const Case& c : cases) {
    std::ostringstream trace;
    c.a.print(trace, "");
    SCOPED_TRACE(trace.str());
    const availableMap m(c.sizes);
    try {
      (void)m.pos(c.a);
      ADD_FAILURE() << "no exception";
    } catch (const internal_error& e) {
      EXPECT_NE(std::string(e.what()).find("(src/forest/availableMap.cpp:"), std::string::npos)
          << e.what();
    }
  }
}

// at and pos over every position of random maps, against the numbering listed directly.
TEST(AvailableMap, RoundTripOverEveryPosition) {
  rng gen(41);
  for (int rep = 0; rep < 60; ++rep) {
    const int T = 1 + rep % 10;
    std::vector<int> sizes(T);
    for (int& s : sizes)
      s = static_cast<int>(gen.rint(6));
    const std::vector<availInfo> all = enumerate(sizes);
    const availableMap m(sizes);
    ASSERT_EQ(m.length(), static_cast<int>(all.size()));
    for (int p = 0; p < m.length(); ++p) {
      const availInfo a = m.at(p);
      ASSERT_EQ(show(a), show(all[p])) << "T " << T << " position " << p;
      ASSERT_EQ(m.pos(a), p);
    }
  }
}

TEST(AvailInfoTest, StatusBitsAndReset) {
  // A 3-generation history 011: the sample (time 0) selfed, times 1 and 2 outcrossed.
  availInfo a(3, 2, SelfingHistory(3));
  EXPECT_FALSE(a.outcross(0, 3));
  EXPECT_TRUE(a.outcross(1, 3));
  EXPECT_TRUE(a.outcross(2, 3));
  a.reset();
  EXPECT_EQ(show(a), "(0, 0, 0)");
  a.generation(2);
  a.which(1);
  a.SelfHist(2ul);
  EXPECT_EQ(show(a), "(2, 1, 2)");
  EXPECT_TRUE(a.outcross(0, 2));
  EXPECT_FALSE(a.outcross(1, 2));
}
