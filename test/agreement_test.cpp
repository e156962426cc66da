// The lookup and the checker read the Devices format once, in shared code;
// this runs both on generated tables to catch any way they still disagree.

#include "agreement.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace {

TEST(AgreementTest, TheCheckerPredictsEveryLookup) {
  agreement_setup setup;
  setup.lookup = KOVA_DEVICES_PROGRAM;
  setup.checker = KOVA_CHECK_PROGRAM;
  std::size_t lookups = 0;
  for (std::uint32_t seed = 1; seed <= 500; ++seed) {
    const std::string table = generated_table(seed);
    SCOPED_TRACE("seed " + std::to_string(seed) + ", table [" + table + "]");
    EXPECT_EQ(disagreement(setup, table, &lookups), "");
  }
  // Most generated tables load, so that the entries the checker lists are
  // looked up; a generator that made only broken tables would test little.
  EXPECT_GT(lookups, 600U);
}

TEST(AgreementTest, WhyExplainsEveryLookupAsTheLookupAnswersIt) {
  agreement_setup setup;
  setup.lookup = KOVA_DEVICES_PROGRAM;
  setup.checker = KOVA_CHECK_PROGRAM;
  setup.why = true;
  setup.max_lookups = 4;
  std::size_t lookups = 0;
  for (std::uint32_t seed = 1; seed <= 250; ++seed) {
    const std::string table = generated_table(seed);
    SCOPED_TRACE("seed " + std::to_string(seed) + ", table [" + table + "]");
    EXPECT_EQ(disagreement(setup, table, &lookups), "");
  }
  EXPECT_GT(lookups, 250U);
}

// Names that look like options, which --why must take as names, as the
// lookup does: each entry looked up and explained, and the queries asked
// of every table.
TEST(AgreementTest, WhyTakesNamesThatLookLikeOptions) {
  agreement_setup setup;
  setup.lookup = KOVA_DEVICES_PROGRAM;
  setup.checker = KOVA_CHECK_PROGRAM;
  setup.why = true;
  setup.queries = {{"-A", "--"}, {"--", "--"}, {"--why", "-"}, {"-", "-l"}};
  const std::string tables[] = {
      "t1 alpha -p 1\nt2 -a -p 2\nt3 -- -p 3\nt4 -a -- 4\nt5 -q --help 5\n"
      "t6 - -l 6\nt7 --why - 7\n",
      "t1 -- -- 1\nt2 -- -- 2\nt3 -l -q 3\n",
      "t1 -a -p 1\nt2 -- --\n",
  };
  for (const std::string &table : tables) {
    SCOPED_TRACE("table [" + table + "]");
    EXPECT_EQ(disagreement(setup, table), "");
  }
}

}  // namespace
